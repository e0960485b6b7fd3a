// Transfers that the test drives by hand, and the files and receivers the
// send-queue tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "base/unicode.h"
#include "i18n/catalog.h"
#include "sendqueue/queue.h"
#include "support/temp_folder.h"

namespace ambrix::sendqueue::testing {

// One started transfer as the test sees it.
struct FakeState {
    netlan::Device device;
    std::string path;
    bool active = true;
    i18n::Message status;
    std::uint64_t sent = 0;  // data bytes reported sent
    int cancels = 0;
    int closes = 0;

    bool connectionFailed = false;
    bool unconfirmed = false;
    std::shared_ptr<std::vector<std::string>> calls;  // "cancel <path>", "close <path>"

    void succeed() { end(i18n::msg("send.done", "name", path, "size", i18n::Bytes{1})); }
    void fail(std::string text) { end(i18n::msg("send.error", "error", makeError(std::move(text)))); }
    // The connection failed: refused, reset or closed before the reply, as a
    // receiver with no room for it does.
    void refuse() {
        fail("connection reset by peer");
        connectionFailed = true;
    }
    // The whole stream was written, then the connection ended without a
    // reply: the receiver may have saved the file.
    void endUnconfirmed() {
        fail("EOF");
        connectionFailed = true;
        unconfirmed = true;
    }
    void end(i18n::Message final) {
        active = false;
        status = std::move(final);
    }
};

// Behaves like netlan::Sender: Cancel ends an active transfer with
// send.cancelled and leaves a finished one alone; Close cancels.
class FakeTransfer final : public Transfer {
public:
    explicit FakeTransfer(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}
    void cancel() override {
        ++state_->cancels;
        state_->calls->push_back("cancel " + state_->path);
        stop();
    }
    void close() override {
        ++state_->closes;
        state_->calls->push_back("close " + state_->path);
        stop();
    }
    netlan::SenderState snapshot() const override {
        return {state_->active, state_->status, state_->sent, state_->connectionFailed, state_->unconfirmed};
    }

private:
    void stop() {
        if (state_->active) state_->end(i18n::msg("send.cancelled"));
    }
    std::shared_ptr<FakeState> state_;
};

// Makes FakeTransfers and remembers each, in the order started.
class FakeSenders {
public:
    SenderFactory factory() {
        return [started = started_, calls = calls_, onStart = onStart_](
                   const netlan::Device& device, const std::string& path) -> std::unique_ptr<Transfer> {
            auto state = std::make_shared<FakeState>();
            state->device = device;
            state->path = path;
            state->status = i18n::msg("send.connecting", "name", device.name);
            state->calls = calls;
            started->push_back(state);
            if (*onStart) (*onStart)(*state);
            return std::make_unique<FakeTransfer>(state);
        };
    }
    // Runs for each transfer as it starts, as its task would (finish it at
    // once, raise a wake); factories made earlier follow it too.
    void setOnStart(std::function<void(FakeState&)> hook) { *onStart_ = std::move(hook); }
    std::size_t count() const { return started_->size(); }
    // The transfers still running, in the order they started.
    std::vector<FakeState*> active() const {
        std::vector<FakeState*> running;
        for (const std::shared_ptr<FakeState>& state : *started_) {
            if (state->active) running.push_back(state.get());
        }
        return running;
    }
    // The paths of the running transfers, in the order they started.
    std::vector<std::string> activePaths() const {
        std::vector<std::string> paths;
        for (FakeState* state : active()) paths.push_back(state->path);
        return paths;
    }
    FakeState& last() { return *started_->back(); }
    FakeState& at(std::size_t i) { return *started_->at(i); }
    const std::vector<std::string>& calls() const { return *calls_; }

private:
    std::shared_ptr<std::vector<std::shared_ptr<FakeState>>> started_ =
        std::make_shared<std::vector<std::shared_ptr<FakeState>>>();
    std::shared_ptr<std::vector<std::string>> calls_ = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::function<void(FakeState&)>> onStart_ =
        std::make_shared<std::function<void(FakeState&)>>();
};

// prefix + n + suffix. Built with append: GCC 12 warns falsely (-Wrestrict) on
// "literal" + std::to_string(n) at -O3.
inline std::string numbered(std::string_view prefix, int n, std::string_view suffix = "") {
    return std::string(prefix).append(std::to_string(n)).append(suffix);
}

inline netlan::Device receiver(const std::string& name, int n = 1) {
    netlan::Device device;
    device.id = "id-" + name;
    device.name = name;
    device.ip = numbered("192.0.2.", 100 + n);
    device.port = 39000 + n;
    device.localIp = "192.0.2.1";
    device.interfaceIndex = n;
    device.interfaceName = numbered("eth", n);
    device.key = quote(device.id) + "@" + device.ip + numbered("/", n, "/192.0.2.1");
    return device;
}

inline std::string english(const i18n::Message& message) { return i18n::builtinEnglish().render(message); }

// A point of the injected steady clock.
inline SteadyClock::time_point at(SteadyClock::duration offset) { return SteadyClock::time_point{} + std::chrono::hours(1) + offset; }

// Empty files in a fresh folder, named by their canonical paths.
class TestFiles {
public:
    std::string make(const std::string& name) {
        std::string path = pathToUtf8((folder_.path() / pathFromUtf8(name)).lexically_normal());
        std::filesystem::create_directories(pathFromUtf8(path).parent_path());
        std::ofstream create(pathFromUtf8(path), std::ios::binary);
        EXPECT_TRUE(create) << path;
        return path;
    }
    // A file of `size` bytes (sparse where the system allows).
    std::string make(const std::string& name, std::uintmax_t size) {
        std::string path = make(name);
        std::filesystem::resize_file(pathFromUtf8(path), size);
        return path;
    }
    std::vector<std::string> make(int count, const std::string& prefix) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) paths.push_back(make(prefix + numbered("", i, ".txt")));
        return paths;
    }
    // `count` files named f0.txt, f1.txt and on, numbered on across calls.
    std::vector<std::string> make(int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            // Built by appending: GCC 12 warns falsely (-Wrestrict) on "f" + std::string.
            std::string name = "f";
            name += std::to_string(made_++);
            name += ".txt";
            paths.push_back(make(name));
        }
        return paths;
    }

private:
    testsupport::TempFolder folder_{"ambrix-sendqueue-"};
    int made_ = 0;
};

}  // namespace ambrix::sendqueue::testing
