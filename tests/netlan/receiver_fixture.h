// Helpers for the receiver tests: a private receive folder, a sender that sends
// one file over TCP, a discovery client, status polling and a route source the
// test controls.
#pragma once

#include <gtest/gtest.h>

#include "fake_routes.h"
#include "support/environment.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/crypto.h"
#include "base/io.h"
#include "base/path.h"
#include "i18n/message.h"
#include "netlan/receiver.h"
#include "netlan/tcp.h"
#include "storage/folder.h"
#include "wire/protocol.h"

namespace ambrix::netlan::receiver_testing {

namespace fs = std::filesystem;

inline constexpr IPv4 kLoopback{127, 0, 0, 1};
inline constexpr IPv4 kAmbrix0{198, 51, 100, 1};
inline constexpr IPv4 kAmbrix1{203, 0, 113, 1};
// Not the real discovery port, so that the tests never meet another receiver.
inline constexpr std::uint16_t kTestDiscoveryPort = 39481;
inline constexpr char kId[] = "receiver-test-id";
inline constexpr char kName[] = "Corvenna Test PC \xC3\xBC";

using testsupport::haveTestNetwork;

// Short durations for every receiver in the tests.
inline ReceiverOptions fastOptions() {
    ReceiverOptions options;
    options.retryDelay = std::chrono::milliseconds(100);
    options.routeRefresh = std::chrono::milliseconds(200);
    options.stopWait = std::chrono::seconds(3);
    options.discoveryReadTimeout = std::chrono::milliseconds(100);
    options.discoveryPort = kTestDiscoveryPort;
    options.transfer.idle = std::chrono::seconds(10);
    // The test clients ask many times a second, as no real scanner does; the
    // budget itself is tested with a clock of its own.
    options.answerLimits.perSource = {1000, std::chrono::milliseconds(1)};
    options.answerLimits.onLink = {1000, std::chrono::milliseconds(1)};
    options.answerLimits.elsewhere = {1000, std::chrono::milliseconds(1)};
    // Wine calls every network public; the tests that want public networks
    // give their own.
    options.publicNetworks = std::make_shared<PublicNetworks>([] { return Result<std::set<int>>(std::set<int>()); }, false);
    return options;
}

using testsupport::eventually;

// An argument of a message as text ("" when absent).
inline std::string argText(const i18n::Message& message, const std::string& name) {
    if (!message.args) return "";
    auto it = message.args->find(name);
    if (it == message.args->end()) return "";
    const i18n::Value::Storage& value = it->second.storage();
    if (auto* text = std::get_if<std::string>(&value)) return *text;
    if (auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
    if (auto* number = std::get_if<std::uint64_t>(&value)) return std::to_string(*number);
    if (auto* error = std::get_if<Error>(&value)) return error->text();
    return "<other>";
}

inline std::string describe(const ReceiverState& state) {
    std::ostringstream out;
    out << "Active=" << state.active << " Status=" << state.status.key;
    if (state.status.args) {
        for (const auto& [name, value] : *state.status.args) out << " " << name << "=" << argText(state.status, name);
    }
    out << " Progress=" << state.progress.key << " Port=" << state.port;
    return out.str();
}

// Waits until the status key is `key`; the last state seen either way.
inline ReceiverState waitForStatus(const Receiver& receiver, const std::string& key,
                                   SteadyClock::duration limit = std::chrono::seconds(10)) {
    ReceiverState state;
    eventually(
        [&] {
            state = receiver.snapshot();
            return state.status.key == key;
        },
        limit);
    return state;
}

// A folder of its own under the system's temporary folder, removed afterwards.
class TempFolder : public testsupport::TempFolder {
public:
    TempFolder() : testsupport::TempFolder("ambrix-receiver-") {}
    const fs::path& dir() const { return testsupport::TempFolder::path(); }
    std::string path() const { return text(); }
};

// Names of the entries of a folder.
inline std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) out.insert(pathToUtf8(entry.path().filename()));
    return out;
}

inline std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

inline std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline Result<std::shared_ptr<TcpConnection>> dial(const Endpoint& to) {
    Result<std::shared_ptr<TcpConnection>> connection = dialTCP(Context(), to, std::nullopt, nullptr, std::chrono::seconds(5));
    if (connection) {
        (*connection)->setReadDeadline(SteadyClock::now() + std::chrono::seconds(10));
        (*connection)->setWriteDeadline(SteadyClock::now() + std::chrono::seconds(10));
    }
    return connection;
}

// Sends one file as a phone would; the reply's name, or the failure.
inline Result<std::string> sendFile(const Endpoint& to, std::string_view name, std::string_view content) {
    Result<std::shared_ptr<TcpConnection>> connection = dial(to);
    if (!connection) return connection.error();
    MemoryReader data(content);
    wire::WriteFileResult written = wire::writeFile(**connection, name, data);
    if (written.err) return written.err;
    Result<std::string> reply = wire::readReply(**connection);
    (*connection)->close();
    return reply;
}

// A discovery client: a UDP socket that asks and reads announcements. Reads
// are bounded by a wake-up datagram that a second socket sends to the asker
// when time is up, not by a socket read timeout (Wine ignores that one for
// the packet-information reads).
class Asker {
public:
    // On `local` (port 0): on a test adapter's address, pinned to it.
    explicit Asker(const ScanRoute& local) {
        Result<UdpSocketPtr> opened = openBoundUDP(Context(), local);
        Result<UdpSocketPtr> waker = listenUDP(Context(), Endpoint{local.localIp, 0}, nullptr);
        if (!opened || !waker) {
            ADD_FAILURE() << (opened ? waker.error().text() : opened.error().text());
            return;
        }
        Result<Endpoint> address = (*opened)->localAddress();
        if (!address) {
            ADD_FAILURE() << address.error().text();
            return;
        }
        socket_ = *opened;
        waker_ = *waker;
        address_ = *address;
    }
    ~Asker() {
        if (socket_) socket_->close();
        if (waker_) waker_->close();
    }
    bool ok() const { return socket_ != nullptr; }

    // Sends `datagram` to `to`.
    void send(std::span<const std::uint8_t> datagram, const Endpoint& to) {
        ASSERT_FALSE(sendDatagram(*socket_, datagram, to));
    }
    // The next datagram within `limit`, with its sender; nothing on time-out.
    std::optional<std::pair<std::vector<std::uint8_t>, Endpoint>> receive(std::chrono::milliseconds limit) {
        const std::string wake = "wake " + std::to_string(++wakes_);
        Signal received;
        std::thread waker([&] {
            if (!received.waitFor(limit)) (void)sendDatagram(*waker_, asBytes(wake), address_);
        });
        std::optional<std::pair<std::vector<std::uint8_t>, Endpoint>> out;
        for (;;) {
            std::vector<std::uint8_t> buffer(2048);
            Result<DiscoveryPacket> packet = readDiscoveryPacket(*socket_, buffer);
            if (!packet) {
                ADD_FAILURE() << packet.error().text();
                break;
            }
            buffer.resize(packet->size);
            std::string text(buffer.begin(), buffer.end());
            if (text == wake) break;             // time is up
            if (text.starts_with("wake ")) continue;  // an earlier call's, late
            out = std::make_pair(std::move(buffer), packet->from);
            break;
        }
        received.fire();
        waker.join();
        return out;
    }
    // Asks once and waits up to `limit` for an announcement.
    std::optional<wire::Announcement> askOnce(const Endpoint& to, std::chrono::milliseconds limit = std::chrono::milliseconds(500),
                                              Endpoint* from = nullptr) {
        send(wire::request(), to);
        SteadyClock::time_point deadline = SteadyClock::now() + limit;
        while (SteadyClock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            auto reply = receive(std::max(left, std::chrono::milliseconds(1)));
            if (!reply) return std::nullopt;
            Result<wire::Announcement> decoded = wire::decodeAnnouncement(reply->first);
            if (!decoded) continue;
            if (from) *from = reply->second;
            return *decoded;
        }
        return std::nullopt;
    }
    // Asks again and again until an announcement satisfies `wanted` (or any
    // announcement, when no test is given); the last one received.
    std::optional<wire::Announcement> askUntil(const Endpoint& to,
                                               const std::function<bool(const wire::Announcement&)>& wanted = {},
                                               SteadyClock::duration limit = std::chrono::seconds(10), Endpoint* from = nullptr) {
        std::optional<wire::Announcement> last;
        SteadyClock::time_point deadline = SteadyClock::now() + limit;
        while (SteadyClock::now() < deadline) {
            std::optional<wire::Announcement> got = askOnce(to, std::chrono::milliseconds(300), from);
            if (got) {
                last = got;
                if (!wanted || wanted(*got)) return got;
            }
        }
        return last;
    }

private:
    UdpSocketPtr socket_;
    UdpSocketPtr waker_;
    Endpoint address_;
    int wakes_ = 0;
};

// The route of a test adapter, as the system lists it.
inline ScanRoute adapterRoute(const IPv4& localIP) {
    RoutesResult found = interfaceRoutes();
    for (const ScanRoute& route : found.routes) {
        if (route.localIp == localIP) return route;
    }
    ADD_FAILURE() << "no route for " << formatIPv4(localIP);
    return {};
}

// A loopback "route": index 0, so nothing is pinned.
inline ScanRoute loopbackRoute(std::string name = "loop") {
    ScanRoute route;
    route.name = std::move(name);
    route.localIp = kLoopback;
    route.mask = {255, 0, 0, 0};
    route.targets = {kLimitedBroadcast};
    return route;
}

// A running receiver on a private folder, with the test options.
struct RunningReceiver {
    TempFolder folder;
    std::unique_ptr<Receiver> receiver;

    explicit RunningReceiver(ReceiverOptions options = fastOptions()) {
        Result<storage::PreparedFolder> prepared = storage::prepareFolder(folder.path());
        if (!prepared) {
            ADD_FAILURE() << prepared.error().text();
            return;
        }
        Result<std::unique_ptr<Receiver>> created = Receiver::newReceiver(kId, kName, *prepared, std::move(options));
        if (!created) {
            ADD_FAILURE() << created.error().text();
            return;
        }
        receiver = std::move(created).value();
    }
    bool ok() const { return receiver != nullptr; }
    // The state once the receiver shows `key`.
    ReceiverState waitFor(const std::string& key) {
        ReceiverState state = waitForStatus(*receiver, key);
        EXPECT_EQ(state.status.key, key) << describe(state);
        return state;
    }
    Endpoint fallback() const { return Endpoint{kLoopback, static_cast<std::uint16_t>(receiver->snapshot().port)}; }
};

}  // namespace ambrix::netlan::receiver_testing
