// Incoming transfers end to end over loopback TCP: a real listener served by
// acceptConnections, senders that dial it and write the transfer stream, and
// the receive folder and progress line inspected afterwards.
#include "support/eventually.h"
#include "netlan/incoming.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/path.h"
#include "i18n/catalog.h"
#include "i18n/message.h"
#include "netlan/tcp.h"
#include "wire/protocol.h"

namespace ambrix::netlan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr IPv4 kLoopback{127, 0, 0, 1};
// Bound of everything that should happen "promptly".
constexpr auto kPrompt = 5s;

// A fresh folder with a look at what it holds.
class TempFolder : public testsupport::TempFolder {
public:
    TempFolder() : testsupport::TempFolder("ambrix-incoming-") {}

    bool has(std::string_view name) const { return fs::exists(path() / pathFromUtf8(name)); }
    // Every file in the folder with its content.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const fs::directory_entry& entry : fs::directory_iterator(path())) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            out[pathToUtf8(entry.path().filename())] = content.str();
        }
        return out;
    }
};

// Hands out the given pieces one per read, so that each becomes one chunk.
class PiecesReader final : public Reader {
public:
    explicit PiecesReader(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    IoResult read(std::span<std::uint8_t> buffer) override {
        if (next_ == pieces_.size()) return {0, errEOF()};
        const std::string& piece = pieces_[next_++];
        EXPECT_LE(piece.size(), buffer.size());
        std::copy(piece.begin(), piece.end(), buffer.begin());
        return {piece.size(), Error()};
    }

private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
};

// The bytes a sender writes for `name` with one chunk per piece.
std::string transferStream(std::string_view name, std::vector<std::string> pieces) {
    MemoryWriter out;
    PiecesReader data(std::move(pieces));
    wire::WriteFileResult written = wire::writeFile(out, name, data);
    EXPECT_FALSE(written.err) << written.err.text();
    return out.str();
}

// "AMBX", 01 and the name: an empty transfer without its end marker and digest.
std::string headerOf(std::string_view name) {
    std::string empty = transferStream(name, {});
    return empty.substr(0, empty.size() - 4 - 32);
}

// A stream whose header carries `rawName` exactly as given (an ASCII name),
// bypassing the sender's own clean-up of the name.
std::string rawStream(std::string_view rawName, std::vector<std::string> pieces) {
    std::string body = transferStream("x", std::move(pieces)).substr(headerOf("x").size());
    std::string header = "AMBX";
    header += '\x01';
    header += static_cast<char>(rawName.size() >> 8);
    header += static_cast<char>(rawName.size() & 0xff);
    header += rawName;
    return header + body;
}

std::string chunkLength(std::uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

std::string pattern(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 17) % 251);
    return out;
}

// Polls `condition` until it holds or the prompt bound passes.
bool eventually(const std::function<bool()>& condition) { return testsupport::eventually(condition, kPrompt, 5ms); }

// Runs `call` on another thread and closes `connection` if it has not
// returned within kPrompt, so that a missing timeout fails the test instead of
// hanging it.
template <class Call>
auto guarded(StreamConnection& connection, Call call) {
    auto future = std::async(std::launch::async, call);
    if (future.wait_for(kPrompt) != std::future_status::ready) {
        ADD_FAILURE() << "still blocked after 5 s; closing the connection";
        connection.close();
    }
    return future.get();
}

// The text a failure reply carried, "ok: <name>" for success, or "no reply: ..."
// when the stream ended without one.
std::string replyText(const Result<std::string>& reply) {
    if (reply.ok()) return "ok: " + *reply;
    const i18n::LocalError* local = i18n::findLocalError(reply.error());
    if (local == nullptr || local->message.key != "error.remote") return "no reply: " + reply.error().text();
    return *local->message.args->at("message").text();
}

std::string argText(const i18n::Message& message, const std::string& name) {
    if (!message.args || !message.args->contains(name)) return "<missing " + name + ">";
    const std::string* text = message.args->at(name).text();
    return text ? *text : "<not a text>";
}

std::int64_t argBytes(const i18n::Message& message, const std::string& name) {
    if (!message.args || !message.args->contains(name)) return -1;
    const auto* size = std::get_if<i18n::Bytes>(&message.args->at(name).storage());
    return size ? size->count : -2;
}

std::string argErrorKey(const i18n::Message& message) {
    if (!message.args || !message.args->contains("error")) return "<missing error>";
    const auto* error = std::get_if<Error>(&message.args->at("error").storage());
    return error ? std::string(i18n::errorKey(*error)) : "<not an error>";
}

// Forwards to a real listener and counts the accepts begun, so that a test can
// tell when the loop has passed its cancellation check and waits for the next
// connection. Errors handed to failNext are returned first, one per accept,
// as the system's accept would.
class WatchedListener final : public StreamListener {
public:
    explicit WatchedListener(StreamListener& inner) : inner_(inner) {}
    Result<StreamConnectionPtr> accept() override {
        calls_.fetch_add(1);
        {
            std::lock_guard lock(mu_);
            if (!failures_.empty()) {
                Error next = failures_.front();
                failures_.erase(failures_.begin());
                return next;
            }
        }
        return inner_.accept();
    }
    void close() override { inner_.close(); }
    std::uint16_t port() const override { return inner_.port(); }
    int calls() const { return calls_.load(); }
    // Takes effect from the accept after the one under way.
    void failNext(std::vector<Error> failures) {
        std::lock_guard lock(mu_);
        failures_ = std::move(failures);
    }

private:
    StreamListener& inner_;
    std::atomic<int> calls_{0};
    std::mutex mu_;
    std::vector<Error> failures_;  // guarded by mu_
};

// accept's errors as this system reports them.
Error failedAccept(long code) { return operationError("accept", "", code); }

#ifdef _WIN32
// WSAECONNRESET, WSAECONNABORTED, WSAENOTCONN (Wine's), WSAENETRESET,
// WSAETIMEDOUT, WSAEHOSTUNREACH, WSAENETUNREACH, WSAEHOSTDOWN.
constexpr long kConnectionFailures[] = {10054, 10053, 10057, 10052, 10060, 10065, 10051, 10064};
constexpr long kResourceFailures[] = {10024, 10055};  // WSAEMFILE, WSAENOBUFS
constexpr long kListenerFailure = 10038;               // WSAENOTSOCK
#else
constexpr long kConnectionFailures[] = {ECONNABORTED, ECONNRESET, ENOTCONN,     ETIMEDOUT,    EPROTO,
                                        EPERM,        ENETDOWN,   ENOPROTOOPT,  EHOSTDOWN,    ENONET,
                                        EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH};
constexpr long kResourceFailures[] = {EMFILE, ENFILE, ENOBUFS, ENOMEM};
constexpr long kListenerFailure = EBADF;
#endif

class Incoming : public ::testing::Test {
protected:
    void SetUp() override { start(quickTiming()); }

    // The receiver's durations, but for a short linger after a failure reply,
    // which most tests do not wait for.
    static TransferTiming quickTiming() {
        TransferTiming timing;
        timing.failureLinger = 100ms;
        return timing;
    }

    void TearDown() override {
        stopAccepting();
        for (const auto& sender : senders_) sender->close();
        (void)host_->deactivate(i18n::msg("receive.off"));  // closes what is still handled
        EXPECT_TRUE(host_->workers().waitZero(10s));
    }

    // A fresh host with `timing`, active, receiving into the folder, and the
    // accept loop serving a new listener.
    void start(TransferTiming timing) {
        host_ = std::make_shared<TransferHost>(timing, true, gate_);
        host_->activate(i18n::msg("receive.on"), i18n::Message());
        host_->setFolder(folder_.text());
        Result<TcpListenerPtr> opened = listenTCP(Context(), {kLoopback, 0}, {});
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        listener_ = *opened;
        watched_ = std::make_unique<WatchedListener>(*listener_);
        scope_ = std::make_unique<CancelScope>(Context());
        acceptorDone_ = Signal();
        acceptor_ = std::thread([this] {
            acceptError_ = acceptConnections(host_, scope_->context(), *watched_);
            acceptorDone_.fire();
        });
    }
    // Before the test's first connection: the same with other durations.
    void restartWith(TransferTiming timing) {
        stopAccepting();
        start(timing);
    }

    void stopAccepting() {
        if (!acceptor_.joinable()) return;
        scope_->cancel();
        listener_->close();
        EXPECT_TRUE(acceptorDone_.waitFor(kPrompt)) << "acceptConnections did not return";
        acceptor_.join();
    }

    // A sender's connection; its reads and writes fail rather than hang.
    std::shared_ptr<TcpConnection> dial(std::optional<IPv4> from = std::nullopt) {
        std::optional<Endpoint> local;
        if (from) local = Endpoint{*from, 0};
        Result<std::shared_ptr<TcpConnection>> dialed =
            dialTCP(Context(), {kLoopback, listener_->port()}, local, {}, kPrompt);
        if (!dialed) {
            ADD_FAILURE() << dialed.error().text();
            return nullptr;
        }
        std::shared_ptr<TcpConnection> connection = *dialed;
        connection->setReadDeadline(SteadyClock::now() + 10s);
        connection->setWriteDeadline(SteadyClock::now() + 10s);
        senders_.push_back(connection);
        return connection;
    }

    // Sends `bytes` and reads the reply.
    Result<std::string> exchange(TcpConnection& connection, std::string_view bytes) {
        Error err = writeAll(connection, asBytes(bytes));
        if (err) return err;
        return wire::readReply(connection);
    }

    // A whole transfer the way the sending side does it.
    Result<std::string> send(std::string_view name, std::string_view content) {
        std::shared_ptr<TcpConnection> connection = dial();
        if (!connection) return makeError("no connection");
        BufferedWriter out(*connection, 65536);
        MemoryReader data(content);
        wire::WriteFileResult written = wire::writeFile(out, name, data);
        if (written.err) return written.err;
        if (Error err = out.flush()) return err;
        return wire::readReply(*connection);
    }

    // Takes every slot with a connection that has sent `opening(i)`, the
    // first of them `firstQuietFor` before the others; returns once all of
    // them are handled.
    std::vector<std::shared_ptr<TcpConnection>> holdEverySlot(
        const std::function<std::string(std::size_t)>& opening,
        std::chrono::milliseconds firstQuietFor = std::chrono::milliseconds(0)) {
        std::vector<std::shared_ptr<TcpConnection>> held;
        for (std::size_t i = 0; i < kMaxConnections; ++i) {
            std::shared_ptr<TcpConnection> connection = dial();
            if (!connection) return {};
            EXPECT_FALSE(writeAll(*connection, asBytes(opening(i))));
            held.push_back(connection);
            if (i == 0) std::this_thread::sleep_for(firstQuietFor);
        }
        EXPECT_TRUE(eventually([&] { return running() == static_cast<int>(kMaxConnections); })) << running();
        return held;
    }

    bool settled() { return host_->workers().waitZero(kPrompt); }

    i18n::Message progress() { return host_->state().progress; }

    int running() { return host_->workers().count(); }

    TempFolder folder_;
    AskingGatePtr gate_;  // the gate of the next start; none: everyone is let in
    TransferHostPtr host_;
    TcpListenerPtr listener_;
    std::unique_ptr<WatchedListener> watched_;
    std::unique_ptr<CancelScope> scope_;
    std::thread acceptor_;
    Signal acceptorDone_;
    Error acceptError_;
    std::vector<std::shared_ptr<TcpConnection>> senders_;
};

// A connection reset or aborted before it was taken, or a system short of
// descriptors for a moment, never ends the loop: the next sender is served.
// Only a failure of the listener itself ends it, with that error.
TEST_F(Incoming, AcceptFailuresOfOneConnectionKeepTheListenerServing) {
    std::vector<Error> failures;
    for (long code : kConnectionFailures) failures.push_back(failedAccept(code));
    for (long code : kResourceFailures) failures.push_back(failedAccept(code));
    for (const Error& failure : failures) {
        EXPECT_NE(acceptFailureOf(failure), AcceptFailure::listener) << failure.text();
    }
    watched_->failNext(failures);
    // The loop waits in the real accept already: a first sender wakes it,
    // and the injected failures come before the second one.
    EXPECT_EQ(replyText(send("first.txt", "1")), "ok: first.txt");
    EXPECT_EQ(replyText(send("second.txt", "2")), "ok: second.txt");
    ASSERT_TRUE(settled());
    EXPECT_FALSE(acceptorDone_.fired()) << acceptError_.text();
    EXPECT_EQ(folder_.files(), (std::map<std::string, std::string>{{"first.txt", "1"}, {"second.txt", "2"}}));

    const Error broken = failedAccept(kListenerFailure);
    EXPECT_EQ(acceptFailureOf(broken), AcceptFailure::listener);
    watched_->failNext({broken});
    EXPECT_EQ(replyText(send("third.txt", "3")), "ok: third.txt");
    ASSERT_TRUE(acceptorDone_.waitFor(kPrompt)) << "a failed listener was served on";
    EXPECT_TRUE(acceptError_.is(broken)) << acceptError_.text();
    EXPECT_EQ(acceptFailureOf(errClosed()), AcceptFailure::listener);
}

TEST_F(Incoming, FileArrivesWithItsContentAndTheReplyNamesIt) {
    std::string content = pattern(200'000, 1);  // several chunks
    Result<std::string> reply = send("notes.txt", content);
    EXPECT_EQ(replyText(reply), "ok: notes.txt");
    ASSERT_TRUE(settled());
    std::map<std::string, std::string> files = folder_.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, "notes.txt");
    EXPECT_TRUE(files.begin()->second == content) << "content differs";

    i18n::Message shown = progress();
    EXPECT_EQ(shown.key, "receive.saved");
    EXPECT_EQ(argText(shown, "name"), "notes.txt");
    EXPECT_EQ(argBytes(shown, "size"), 200'000);
}

TEST_F(Incoming, NamesAreMadeSafeForWindows) {
    struct Case {
        std::string sent;
        std::string saved;
    };
    const Case cases[] = {
        {"CON.txt", "file_CON.txt"},
        {"report.", "report"},
        {"../../evil.txt", "file.._.._evil.txt"},
        {"C:\\Windows\\x.dll", "C__Windows_x.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        std::shared_ptr<TcpConnection> connection = dial();
        ASSERT_TRUE(connection);
        EXPECT_EQ(replyText(exchange(*connection, rawStream(c.sent, {"data of " + c.sent}))), "ok: " + c.saved);
    }
    ASSERT_TRUE(settled());
    std::map<std::string, std::string> files = folder_.files();
    ASSERT_EQ(files.size(), std::size(cases));
    for (const Case& c : cases) EXPECT_EQ(files[c.saved], "data of " + c.sent) << c.saved;
}

// A shortcut or shell file is saved under an inert name; the sender's reply
// names it, and the status line says why the name changed.
TEST_F(Incoming, ShellFilesAreSavedInertAndTheLineSaysWhy) {
    EXPECT_EQ(replyText(send("Payroll.URL ", "[InternetShortcut]\r\nURL=file://203.0.113.9/x\r\n")),
              "ok: Payroll.URL.txt");
    ASSERT_TRUE(settled());
    EXPECT_EQ(folder_.files().count("Payroll.URL.txt"), 1u);
    i18n::Message shown = progress();
    EXPECT_EQ(shown.key, "receive.saved_inert");
    EXPECT_EQ(argText(shown, "name"), "Payroll.URL.txt");
    const std::string english = i18n::builtinEnglish().render(shown);
    EXPECT_NE(english.find("“.txt” added"), std::string::npos) << english;

    EXPECT_EQ(replyText(send("notes.url.txt", "plain")), "ok: notes.url.txt");
    ASSERT_TRUE(settled());
    EXPECT_EQ(progress().key, "receive.saved") << "an inert name sent as such changes nothing";
}

TEST_F(Incoming, TwoSendersOfOneNameGetTwoFiles) {
    std::string first = pattern(3000, 1);
    std::string second = pattern(2000, 2);
    std::string firstStream = transferStream("photo.jpg", {first.substr(0, 1000), first.substr(1000)});
    std::size_t split = headerOf("photo.jpg").size() + 4 + 1000;

    // The first sender has its file created and then waits mid-body. A file
    // gets its name when it is complete: the second sender's comes first.
    std::shared_ptr<TcpConnection> early = dial();
    ASSERT_TRUE(early);
    ASSERT_FALSE(writeAll(*early, asBytes(std::string_view(firstStream).substr(0, split))));
    ASSERT_TRUE(eventually([&] { return progress().key == "receive.progress"; }));

    EXPECT_EQ(replyText(send("photo.jpg", second)), "ok: photo.jpg");
    EXPECT_EQ(replyText(exchange(*early, std::string_view(firstStream).substr(split))), "ok: photo (1).jpg");

    ASSERT_TRUE(settled());
    std::map<std::string, std::string> files = folder_.files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files["photo.jpg"] == second);
    EXPECT_TRUE(files["photo (1).jpg"] == first);
}

// A transfer that fails removes only its own file, never one that another
// sender saved under the name meanwhile.
TEST_F(Incoming, FailedTransferLeavesAnotherSendersFileAlone) {
    std::string stream = transferStream("victim.bin", {pattern(1000, 1), pattern(1000, 2)});
    std::size_t split = headerOf("victim.bin").size() + 4 + 1000;
    std::shared_ptr<TcpConnection> early = dial();
    ASSERT_TRUE(early);
    ASSERT_FALSE(writeAll(*early, asBytes(std::string_view(stream).substr(0, split))));
    ASSERT_TRUE(eventually([&] { return progress().key == "receive.progress"; }));

    EXPECT_EQ(replyText(send("victim.bin", "confirmed")), "ok: victim.bin");
    early->close();  // the first transfer breaks off
    ASSERT_TRUE(settled());
    EXPECT_EQ(folder_.files(), (std::map<std::string, std::string>{{"victim.bin", "confirmed"}}));
}

// A failure's reply tells the peer what went wrong, but not where the
// receive folder is (its path names the user's account).
TEST_F(Incoming, FailureReplyLeavesTheFolderPathOut) {
    const std::string missing = (fs::path(folder_.text()) / "gone").string();
    host_->setFolder(missing);
    std::string reply = replyText(send("a.txt", "data"));
    EXPECT_EQ(reply.find(folder_.text()), std::string::npos) << reply;
    EXPECT_EQ(reply, "The receiver could not save the file.") << "plain words, not the system's";
    ASSERT_TRUE(settled());
    const i18n::Message shown = progress();
    EXPECT_EQ(shown.key, "receive.file_error");
    ASSERT_TRUE(shown.args && shown.args->contains("error"));
    const auto* local = std::get_if<Error>(&shown.args->at("error").storage());
    ASSERT_NE(local, nullptr);
    EXPECT_NE(local->text().find(missing), std::string::npos) << "the local line keeps the whole error";
}

// A sender that is still sending when its transfer fails (here: the file
// cannot be created) gets the reason, not a reset, once its write fails: the
// receiver reads and drops what still comes for a moment before it closes.
TEST_F(Incoming, SenderStillSendingAtAFailureGetsTheReason) {
    TransferTiming timing = quickTiming();
    timing.failureLinger = 500ms;
    restartWith(timing);
    host_->setFolder((fs::path(folder_.text()) / "gone").string());
    std::shared_ptr<TcpConnection> connection = dial();
    ASSERT_TRUE(connection);
    // Chunks until the write fails, which it does once the receiver closed.
    const std::string chunk = chunkLength(65536) + pattern(65536, 7);
    SteadyClock::time_point start = SteadyClock::now();
    Error failed;
    failed = writeAll(*connection, asBytes(headerOf("a.bin") + chunk));
    while (!failed && SteadyClock::now() - start < 10s) failed = writeAll(*connection, asBytes(chunk));
    ASSERT_TRUE(failed) << "the receiver never closed";
    EXPECT_GE(SteadyClock::now() - start, timing.failureLinger / 2) << "closed without lingering";
    connection->setReadDeadline(SteadyClock::now() + kPrompt);
    EXPECT_EQ(replyText(wire::readReply(*connection)), "The receiver could not save the file.");
    ASSERT_TRUE(settled());
}

// Every file that ends, saved or failed once it was named, is counted and
// logged with its name, path and sender, in the order they ended; a stream
// that never named a file is no file. A watcher reads on from the serial it
// took last.
TEST_F(Incoming, EndedFilesAreLoggedWithTheirSenderForEachWatcherToReadOn) {
    EXPECT_EQ(replyText(send("first.txt", "1")), "ok: first.txt");
    std::string corrupted = transferStream("broken.bin", {pattern(5000, 3)});
    corrupted.back() = static_cast<char>(corrupted.back() ^ 0x01);
    std::shared_ptr<TcpConnection> connection = dial();
    ASSERT_TRUE(connection);
    EXPECT_EQ(replyText(exchange(*connection, corrupted)), i18n::builtinEnglish().t("error.hash"));
    std::string unnamed = corrupted;
    unnamed[3] = 'Y';
    connection = dial();
    ASSERT_TRUE(connection);
    EXPECT_EQ(replyText(exchange(*connection, unnamed)), i18n::builtinEnglish().t("error.protocol"));
    ASSERT_TRUE(settled());

    ReceiverState state = host_->state();
    EXPECT_EQ(state.saved, 1u);
    EXPECT_EQ(state.failed, 1u) << "a stream without a name counts as no file";
    OutcomesSince ended = host_->outcomesSince(0);
    EXPECT_EQ(ended.missed, 0u);
    ASSERT_EQ(ended.files.size(), 2u);
    const FileOutcome& saved = ended.files[0];
    EXPECT_EQ(saved.serial, 1u);
    EXPECT_TRUE(saved.saved);
    EXPECT_EQ(saved.name, "first.txt");
    EXPECT_EQ(saved.path, ::ambrix::fs::join(folder_.text(), "first.txt"));
    EXPECT_EQ(saved.peer, "127.0.0.1");
    EXPECT_FALSE(saved.error);
    const FileOutcome& failed = ended.files[1];
    EXPECT_EQ(failed.serial, 2u);
    EXPECT_FALSE(failed.saved);
    EXPECT_EQ(failed.name, "broken.bin");
    EXPECT_TRUE(failed.path.empty());
    EXPECT_EQ(failed.peer, "127.0.0.1");
    EXPECT_EQ(i18n::errorKey(failed.error), "error.hash");

    for (int i = 0; i < 20; ++i) EXPECT_EQ(replyText(send("more.txt", "x")).substr(0, 4), "ok: ");
    ASSERT_TRUE(settled());
    EXPECT_EQ(host_->state().saved, 21u);
    ended = host_->outcomesSince(2);
    EXPECT_EQ(ended.missed, 0u);
    ASSERT_EQ(ended.files.size(), 20u) << "every file that ended since the last read";
    EXPECT_EQ(ended.files.front().serial, 3u);
    EXPECT_EQ(ended.files.back().serial, 22u);
    EXPECT_TRUE(host_->outcomesSince(22).files.empty());
}

TEST_F(Incoming, BadStreamsGetTheEnglishErrorAndLeaveNoFile) {
    std::string good = transferStream("bad.bin", {pattern(5000, 3)});
    std::string corrupted = good;
    corrupted.back() = static_cast<char>(corrupted.back() ^ 0x01);
    std::string wrongMagic = good;
    wrongMagic[3] = 'Y';
    std::string wrongVersion = good;
    wrongVersion[4] = 0x02;
    std::string oversized = headerOf("bad.bin") + chunkLength(65537) + pattern(100, 4);

    struct Case {
        std::string label;
        std::string bytes;
        std::string key;
    };
    const Case cases[] = {
        {"digest", corrupted, "error.hash"},
        {"magic", wrongMagic, "error.protocol"},
        {"version", wrongVersion, "error.protocol"},
        {"chunk", oversized, "error.chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::shared_ptr<TcpConnection> connection = dial();
        ASSERT_TRUE(connection);
        EXPECT_EQ(replyText(exchange(*connection, c.bytes)), i18n::builtinEnglish().t(c.key));
        ASSERT_TRUE(settled());
        EXPECT_TRUE(folder_.files().empty());
        i18n::Message shown = progress();
        EXPECT_EQ(shown.key, "receive.file_error");
        EXPECT_EQ(argErrorKey(shown), c.key);
    }
}

TEST_F(Incoming, StalledSenderGetsAFailureReplyAndThePartialFileGoes) {
    TransferTiming timing = quickTiming();
    timing.idle = 300ms;
    restartWith(timing);
    std::string stream = transferStream("stall.bin", {pattern(4000, 5), pattern(4000, 6)});
    std::size_t split = headerOf("stall.bin").size() + 4 + 4000 + 4 + 1000;  // inside the second chunk
    std::shared_ptr<TcpConnection> connection = dial();
    ASSERT_TRUE(connection);
    SteadyClock::time_point start = SteadyClock::now();
    ASSERT_FALSE(writeAll(*connection, asBytes(std::string_view(stream).substr(0, split))));
    ASSERT_TRUE(eventually([&] { return progress().key == "receive.progress"; }));

    Result<std::string> reply = guarded(*connection, [&] { return wire::readReply(*connection); });
    EXPECT_EQ(replyText(reply), "The file did not arrive whole.");
    EXPECT_LT(std::chrono::duration<double>(SteadyClock::now() - start).count(), 5.0);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(folder_.files().empty());
    EXPECT_EQ(progress().key, "receive.file_error");
}

TEST_F(Incoming, ProgressShowsTheRunningTotal) {
    TransferTiming timing = quickTiming();
    timing.progressEvery = 0ms;  // every chunk publishes
    restartWith(timing);
    std::string stream = transferStream("big.bin", {pattern(1000, 7), pattern(500, 8)});
    std::size_t firstChunkEnd = headerOf("big.bin").size() + 4 + 1000;
    std::size_t secondChunkEnd = firstChunkEnd + 4 + 500;
    std::shared_ptr<TcpConnection> connection = dial();
    ASSERT_TRUE(connection);
    auto shows = [&](std::int64_t size) {
        return eventually([&] {
            i18n::Message shown = progress();
            return shown.key == "receive.progress" && argText(shown, "name") == "big.bin" &&
                   argBytes(shown, "size") == size;
        });
    };
    ASSERT_FALSE(writeAll(*connection, asBytes(std::string_view(stream).substr(0, firstChunkEnd))));
    EXPECT_TRUE(shows(1000));
    auto counts = [&] {
        const ReceiverState state = host_->state();
        return std::pair{state.incoming, state.saved};
    };
    EXPECT_EQ(counts(), (std::pair<int, std::uint64_t>{1, 0})) << "a file coming in is not counted";
    ASSERT_FALSE(
        writeAll(*connection, asBytes(std::string_view(stream).substr(firstChunkEnd, secondChunkEnd - firstChunkEnd))));
    EXPECT_TRUE(shows(1500));
    EXPECT_EQ(replyText(exchange(*connection, std::string_view(stream).substr(secondChunkEnd))), "ok: big.bin");
    ASSERT_TRUE(settled());
    EXPECT_EQ(progress().key, "receive.saved");
    EXPECT_EQ(counts(), (std::pair<int, std::uint64_t>{0, 1}));
}

TEST_F(Incoming, ConnectionBeyondTheLimitWaitsForASlot) {
    TransferTiming timing = quickTiming();
    timing.displaceIdle = 1h;  // nobody is displaced here
    restartWith(timing);
    struct Sender {
        std::shared_ptr<TcpConnection> connection;
        std::string name;
        std::string content;
        std::string stream;
        std::size_t split = 0;
    };
    std::vector<Sender> held(kMaxConnections);
    for (std::size_t i = 0; i < held.size(); ++i) {
        Sender& s = held[i];
        s.name = std::string("f").append(std::to_string(i)).append(".bin");
        s.content = pattern(1500, static_cast<unsigned>(i));
        s.stream = transferStream(s.name, {s.content.substr(0, 1000), s.content.substr(1000)});
        s.split = headerOf(s.name).size() + 4 + 600;  // inside the first chunk
        s.connection = dial();
        ASSERT_TRUE(s.connection);
        ASSERT_FALSE(writeAll(*s.connection, asBytes(std::string_view(s.stream).substr(0, s.split))));
    }
    ASSERT_TRUE(eventually([&] { return host_->workers().count() == static_cast<int>(kMaxConnections); }));

    // The 65th is accepted but waits: its whole transfer sits unread.
    std::shared_ptr<TcpConnection> extra = dial();
    ASSERT_TRUE(extra);
    ASSERT_FALSE(writeAll(*extra, asBytes(transferStream("extra.txt", {"extra"}))));
    ASSERT_TRUE(eventually([&] { return running() == static_cast<int>(kMaxConnections) + 1; })) << running();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(folder_.has("extra.txt"));

    for (Sender& s : held) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(replyText(exchange(*s.connection, std::string_view(s.stream).substr(s.split))), "ok: " + s.name);
    }
    // A slot freed: the waiting one goes through.
    extra->setReadDeadline(SteadyClock::now() + kPrompt);
    EXPECT_EQ(replyText(guarded(*extra, [&] { return wire::readReply(*extra); })), "ok: extra.txt");
    ASSERT_TRUE(settled());
    std::map<std::string, std::string> files = folder_.files();
    EXPECT_EQ(files.size(), kMaxConnections + 1);
    for (const Sender& s : held) EXPECT_TRUE(files[s.name] == s.content) << s.name;
}

// Busy connections are never displaced: a newcomer that finds all 64 slots
// busy waits a little longer than the quiet limit and is then closed unanswered.
TEST_F(Incoming, NewcomerFindingEverySlotBusyIsClosedAfterItsWait) {
    TransferTiming timing = quickTiming();
    timing.displaceIdle = 300ms;
    restartWith(timing);
    std::vector<std::shared_ptr<TcpConnection>> busy =
        holdEverySlot([](std::size_t i) { return headerOf("busy" + std::to_string(i)) + chunkLength(60000); });
    ASSERT_EQ(busy.size(), kMaxConnections);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {  // a byte on every connection every 30 ms
        while (!stop) {
            for (const auto& connection : busy) (void)writeAll(*connection, asBytes(std::string_view("x")));
            std::this_thread::sleep_for(30ms);
        }
    });
    ASSERT_TRUE(eventually([&] { return running() == static_cast<int>(kMaxConnections); })) << running();

    SteadyClock::time_point start = SteadyClock::now();
    std::shared_ptr<TcpConnection> newcomer = dial();
    ASSERT_TRUE(newcomer);
    ASSERT_FALSE(writeAll(*newcomer, asBytes(transferStream("new.txt", {"new"}))));
    newcomer->setReadDeadline(SteadyClock::now() + kPrompt);
    std::uint8_t byte = 0;
    IoResult refused = guarded(*newcomer, [&] { return newcomer->read({&byte, 1}); });
    const auto waited = SteadyClock::now() - start;
    stop = true;
    trickle.join();
    EXPECT_EQ(refused.n, 0u) << "the newcomer got a reply";
    EXPECT_FALSE(refused.err.is(errTimeout())) << "the newcomer was kept open";
    EXPECT_GE(waited, 1200ms);  // the quiet limit and the margin
    EXPECT_FALSE(folder_.has("new.txt"));
    // No busy one was displaced: each is still open, waiting for more.
    for (const auto& connection : busy) {
        std::uint8_t none = 0;
        connection->setReadDeadline(SteadyClock::now() + 20ms);
        EXPECT_TRUE(connection->read({&none, 1}).err.is(errTimeout())) << "a busy connection was closed";
    }
}

TEST_F(Incoming, FolderIsTakenAtAcceptTime) {
    TempFolder other;
    // Accepted, but not a byte sent yet, when the folder changes.
    std::shared_ptr<TcpConnection> early = dial();
    ASSERT_TRUE(early);
    ASSERT_TRUE(eventually([&] { return running() == 1; }));
    host_->setFolder(other.text());
    EXPECT_EQ(replyText(send("late.txt", "late")), "ok: late.txt");
    EXPECT_EQ(replyText(exchange(*early, transferStream("early.txt", {"early"}))), "ok: early.txt");
    ASSERT_TRUE(settled());
    EXPECT_EQ(folder_.files(), (std::map<std::string, std::string>{{"early.txt", "early"}}));
    EXPECT_EQ(other.files(), (std::map<std::string, std::string>{{"late.txt", "late"}}));
}

TEST_F(Incoming, InactiveReceiverPublishesNothing) {
    host_->deactivate(i18n::msg("receive.off"));
    EXPECT_EQ(replyText(send("quiet.txt", "quiet")), "ok: quiet.txt");
    std::shared_ptr<TcpConnection> connection = dial();
    ASSERT_TRUE(connection);
    std::string corrupted = transferStream("broken.txt", {"broken"});
    corrupted.back() = static_cast<char>(corrupted.back() ^ 0x80);
    EXPECT_EQ(replyText(exchange(*connection, corrupted)), i18n::builtinEnglish().t("error.hash"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(folder_.files(), (std::map<std::string, std::string>{{"quiet.txt", "quiet"}}));
    EXPECT_EQ(progress().key, "");
}

TEST_F(Incoming, CancelAndCloseEndTheAcceptLoop) {
    scope_->cancel();
    listener_->close();
    ASSERT_TRUE(acceptorDone_.waitFor(kPrompt));
    EXPECT_TRUE(acceptError_.is(errCanceled())) << acceptError_.text();
}

TEST_F(Incoming, ClosedListenerEndsTheLoopWithItsError) {
    listener_->close();
    ASSERT_TRUE(acceptorDone_.waitFor(kPrompt));
    EXPECT_TRUE(acceptError_.is(errClosed())) << acceptError_.text();
}

TEST_F(Incoming, ConnectionAfterCancelIsClosedAndTheListenerStaysOpen) {
    // One transfer first, then the loop's next accept: it has checked for
    // cancellation and can only learn of it from the next connection.
    EXPECT_EQ(replyText(send("first.txt", "first")), "ok: first.txt");
    ASSERT_TRUE(settled());
    ASSERT_TRUE(eventually([&] { return watched_->calls() == 2; }));
    scope_->cancel();
    // The loop is still blocked in accept; the next connection wakes it.
    std::shared_ptr<TcpConnection> late = dial();
    ASSERT_TRUE(late);
    ASSERT_FALSE(writeAll(*late, asBytes(transferStream("late.txt", {"late"}))));
    late->setReadDeadline(SteadyClock::now() + kPrompt);
    std::uint8_t byte = 0;
    IoResult refused = guarded(*late, [&] { return late->read({&byte, 1}); });
    EXPECT_EQ(refused.n, 0u) << "the connection got a reply";
    EXPECT_FALSE(refused.err.is(errTimeout())) << "the connection was kept open";
    ASSERT_TRUE(acceptorDone_.waitFor(kPrompt));
    EXPECT_TRUE(acceptError_.is(errCanceled())) << acceptError_.text();
    EXPECT_EQ(running(), 0);
    EXPECT_EQ(folder_.files(), (std::map<std::string, std::string>{{"first.txt", "first"}}));
    // acceptConnections never closes the listener: it still takes connections.
    Result<std::shared_ptr<TcpConnection>> again =
        dialTCP(Context(), {kLoopback, listener_->port()}, std::nullopt, {}, kPrompt);
    EXPECT_TRUE(again.ok()) << again.error().text();
}

// --- Slow senders -------------------------------------------------------------

TEST(RateBudgetTest, BreaksWhenTheBytesOfTheLastWindowFallShort) {
    using std::chrono::milliseconds;
    auto near = [](SteadyClock::duration got, SteadyClock::duration wanted) {
        return std::chrono::abs(got - wanted) <= 2ms;
    };
    {
        SCOPED_TRACE("silent from the start: broken when the grace ends");
        RateBudget budget(30s, 60s, 1024);
        EXPECT_TRUE(near(budget.breaksAt(0s), 30s));
        EXPECT_TRUE(budget.holdsAt(29s));
        EXPECT_FALSE(budget.holdsAt(30s));
    }
    {
        SCOPED_TRACE("one byte every 100 s");
        RateBudget budget(30s, 60s, 1024);
        budget.heard(100ms, 1);
        EXPECT_TRUE(near(budget.breaksAt(100ms), 30s));
    }
    {
        SCOPED_TRACE("a burst for 10 s, then silence: broken when the burst has left the window");
        RateBudget budget(30s, 60s, 1024);
        for (int second = 1; second <= 10; ++second) budget.heard(std::chrono::seconds(second), 100 * 1024);
        EXPECT_TRUE(near(budget.breaksAt(10s), 70s));
    }
    {
        SCOPED_TRACE("a steady sender at twice the pace always has a minute ahead");
        RateBudget budget(30s, 60s, 1024);
        for (int tenth = 1; tenth <= 3000; ++tenth) {
            const SteadyClock::duration now = milliseconds(100 * tenth);
            budget.heard(now, 205);
            ASSERT_GT(budget.breaksAt(now), now + 1s) << tenth;
        }
        // Silent from 300 s on: 60 s later the window is empty, and half of
        // it is enough before that.
        // Marks are kept per second of waiting, so within a second.
        EXPECT_LE(std::chrono::abs(budget.breaksAt(300s) - 330s), 1s) << budget.breaksAt(300s).count();
    }
    {
        SCOPED_TRACE("no minimum rate: never broken");
        RateBudget budget(30s, 60s, 0);
        EXPECT_EQ(budget.breaksAt(0s), SteadyClock::duration::max());
    }
}

// A sender that trickles bytes to keep its connection is cut, with a reason;
// the partial file goes.
TEST_F(Incoming, TricklingSenderIsCutOnceItFallsBehindThePace) {
    TransferTiming timing = quickTiming();
    timing.rateGrace = 300ms;
    timing.rateWindow = 600ms;
    timing.minRate = 10000;
    restartWith(timing);
    std::string stream = transferStream("slow.bin", {pattern(4000, 1)});
    std::size_t header = headerOf("slow.bin").size();
    std::shared_ptr<TcpConnection> connection = dial();
    ASSERT_TRUE(connection);
    SteadyClock::time_point start = SteadyClock::now();
    ASSERT_FALSE(writeAll(*connection, asBytes(std::string_view(stream).substr(0, header + 4))));
    // 10 bytes every 20 ms: 500 bytes a second, a twentieth of the pace.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (std::size_t at = header + 4; at + 10 < stream.size() && !stop; at += 10) {
            if (writeAll(*connection, asBytes(std::string_view(stream).substr(at, 10)))) return;
            std::this_thread::sleep_for(20ms);
        }
    });
    Result<std::string> reply = guarded(*connection, [&] { return wire::readReply(*connection); });
    stop = true;
    trickle.join();
    EXPECT_EQ(replyText(reply), i18n::builtinEnglish().formatError(i18n::newError(
                                    "error.sender_too_slow", "size", i18n::Bytes{10000})));
    EXPECT_LT(SteadyClock::now() - start, 2s);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(folder_.files().empty());
    EXPECT_EQ(argErrorKey(progress()), "error.sender_too_slow");
}

// A sender that keeps the pace is never cut, however long it takes.
TEST_F(Incoming, SenderKeepingThePaceIsNeverCut) {
    TransferTiming timing = quickTiming();
    timing.rateGrace = 100ms;
    timing.rateWindow = 200ms;
    timing.minRate = 4000;
    restartWith(timing);
    // 1.5 s at 20,000 bytes a second: many windows. The bytes go on a
    // schedule, so that a sleep that a busy machine stretches is made up for
    // at once rather than lowering the rate.
    std::string content = pattern(30000, 2);
    std::string stream = transferStream("steady.bin", {content});
    std::shared_ptr<TcpConnection> connection = dial();
    ASSERT_TRUE(connection);
    constexpr double kBytesPerSecond = 20000;
    const SteadyClock::time_point start = SteadyClock::now();
    for (std::size_t at = 0; at < stream.size();) {
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
        const auto due = std::min(stream.size(), static_cast<std::size_t>(elapsed * kBytesPerSecond) + 200);
        if (due > at) {
            ASSERT_FALSE(writeAll(*connection, asBytes(std::string_view(stream).substr(at, due - at))));
            at = due;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(replyText(wire::readReply(*connection)), "ok: steady.bin");
    ASSERT_TRUE(settled());
    EXPECT_TRUE(folder_.files()["steady.bin"] == content);
}

// With every slot taken by connections that wait for their senders, a new
// sender displaces the one that has been quiet longest once it has been quiet
// for displaceIdle; until then the newcomer waits.
TEST_F(Incoming, NewSenderDisplacesTheLongestQuietConnectionWhenAllSlotsAreTaken) {
    TransferTiming timing = quickTiming();
    timing.displaceIdle = 1500ms;
    restartWith(timing);
    // The first is quiet longest.
    std::vector<std::shared_ptr<TcpConnection>> held =
        holdEverySlot([](std::size_t i) { return headerOf("held" + std::to_string(i)); }, 300ms);
    ASSERT_EQ(held.size(), kMaxConnections);

    SteadyClock::time_point start = SteadyClock::now();
    EXPECT_EQ(replyText(send("new.txt", "new")), "ok: new.txt");
    EXPECT_LT(SteadyClock::now() - start, 1500ms + kPrompt);
    // The first held connection made the room; it ends without a reply.
    std::uint8_t byte = 0;
    held[0]->setReadDeadline(SteadyClock::now() + kPrompt);
    IoResult first = guarded(*held[0], [&] { return held[0]->read({&byte, 1}); });
    EXPECT_EQ(first.n, 0u);
    EXPECT_FALSE(first.err.is(errTimeout())) << "the quietest connection was not displaced";
    // The others still finish.
    for (std::size_t i = 1; i < held.size(); ++i) {
        std::string name = "held" + std::to_string(i);
        std::string rest = transferStream(name, {"x"}).substr(headerOf(name).size());
        EXPECT_EQ(replyText(exchange(*held[i], rest)), "ok: " + name);
    }
    ASSERT_TRUE(settled());
    EXPECT_EQ(folder_.files().size(), kMaxConnections);  // 63 held ones and the newcomer
    EXPECT_EQ(folder_.files()["new.txt"], "new");
}

// Every slot held by connections that sent a header and stalled, from one
// address or from one address each: a sender from another address gets a
// slot without waiting for any of them to go quiet (here, never): one held
// connection gives way, at once when one address holds them all, else once
// its trial has shown its pace. The one that gave way says why.
TEST_F(Incoming, StalledConnectionsGiveWayToASenderFromAnotherAddress) {
    struct Holders {
        const char* what;
        int addresses;
    };
    for (const Holders holders : {Holders{"one address", 1}, Holders{"an address each", 64}}) {
        SCOPED_TRACE(holders.what);
        TransferTiming timing = quickTiming();
        timing.displaceIdle = 1h;  // nobody gives way for being quiet
        restartWith(timing);
        std::vector<std::shared_ptr<TcpConnection>> held;
        for (std::size_t i = 0; i < kMaxConnections; ++i) {
            const IPv4 from{127, 0, 1, static_cast<std::uint8_t>(i % static_cast<std::size_t>(holders.addresses) + 2)};
            std::shared_ptr<TcpConnection> connection = dial(from);
            ASSERT_TRUE(connection);
            ASSERT_FALSE(writeAll(*connection, asBytes(headerOf("held" + std::to_string(i)))));
            held.push_back(connection);
        }
        ASSERT_TRUE(eventually([&] { return running() == static_cast<int>(kMaxConnections); })) << running();

        const std::string name = "new-" + std::to_string(holders.addresses) + ".txt";
        EXPECT_EQ(replyText(send(name, "new")), "ok: " + name);
        EXPECT_EQ(folder_.files()[name], "new");
        // The one that gave way logs its end on its own task, which may come
        // after the newcomer's reply.
        auto gaveWay = [&] {
            const std::vector<FileOutcome> ended = host_->outcomesSince(0).files;
            return std::count_if(ended.begin(), ended.end(), [](const FileOutcome& outcome) {
                return i18n::errorKey(outcome.error) == "error.sender_gave_way";
            });
        };
        EXPECT_TRUE(eventually([&] { return gaveWay() > 0; }));
        EXPECT_EQ(gaveWay(), 1);
        for (const auto& connection : held) connection->close();
        ASSERT_TRUE(settled());
    }
}

// A stranger's file waits at the gate after its name: nothing is created
// before the answer; declined, the sender gets the reply and nothing is
// left; accepted, it arrives. A trusted device sends unasked.
TEST_F(Incoming, AStrangersFileWaitsForTheAnswerAndADeclinedOneLeavesNothing) {
    gate_ = std::make_shared<AskingGate>(ReceivePolicy::ask, std::vector<TrustedSender>{},
                                         [](const std::string&) { return std::string(); });
    restartWith(quickTiming());
    auto sendAsked = [&](const std::string& name, Answer answer) {
        std::shared_ptr<TcpConnection> connection = dial();
        auto reply = std::async(std::launch::async, [&, connection] {
            // More than the socket buffers hold: the sender waits on a full socket.
            std::vector<std::string> pieces;
            for (unsigned i = 0; i < 40; ++i) pieces.push_back(pattern(60'000, i));
            return exchange(*connection, transferStream(name, pieces));
        });
        EXPECT_TRUE(eventually([&] { return gate_->requests().size() == 1; }));
        EXPECT_TRUE(folder_.files().empty());
        EXPECT_EQ(host_->state().incoming, 0) << "created before the answer";
        EXPECT_EQ(gate_->requests().front().names, std::vector<std::string>{name});
        gate_->answer(gate_->requests().front().id, answer);
        return replyText(guarded(*connection, [&] { return reply.get(); }));
    };

    EXPECT_EQ(sendAsked("secret.txt", Answer::decline), "The receiver declined the files.");
    ASSERT_TRUE(settled());
    EXPECT_TRUE(folder_.files().empty());
    EXPECT_EQ(progress().key, "receive.declined");
    EXPECT_EQ(argText(progress(), "name"), "secret.txt");
    EXPECT_EQ(host_->state().failed, 0u) << "a declined file is no failed one";

    // The decline covers the sender's next file: declined unasked.
    EXPECT_EQ(replyText(send("again.txt", "x")), "The receiver declined the files.");

    gate_->setPolicy(ReceivePolicy::ask, {});
    TearDown();
    gate_ = std::make_shared<AskingGate>(ReceivePolicy::ask, std::vector<TrustedSender>{},
                                         [](const std::string&) { return std::string(); });
    start(quickTiming());
    EXPECT_EQ(sendAsked("photo.jpg", Answer::accept), "ok: photo.jpg");
    ASSERT_TRUE(settled());
    EXPECT_EQ(folder_.files().size(), 1u);

    gate_->setPolicy(ReceivePolicy::trusted, {{"127.0.0.1", ""}});
    EXPECT_EQ(replyText(send("trusted.txt", "t")), "ok: trusted.txt");
    EXPECT_TRUE(gate_->requests().empty());
}

// Stopping the receiver declines what waits at the gate at once.
TEST_F(Incoming, StoppingDeclinesConnectionsWaitingForAnAnswer) {
    gate_ = std::make_shared<AskingGate>(ReceivePolicy::ask, std::vector<TrustedSender>{},
                                         [](const std::string&) { return std::string(); });
    restartWith(quickTiming());
    std::shared_ptr<TcpConnection> connection = dial();
    ASSERT_FALSE(writeAll(*connection, asBytes(headerOf("a.txt"))));
    ASSERT_TRUE(eventually([&] { return gate_->requests().size() == 1; }));
    (void)host_->deactivate(i18n::msg("receive.off"));
    EXPECT_TRUE(settled());
    EXPECT_TRUE(gate_->requests().empty());
    EXPECT_TRUE(folder_.files().empty());
}

// The reserve of free space: a volume already within it takes no file (the
// sender is told, nothing is created), one that a file's data would cross
// stops it and keeps nothing, and the receiver goes on serving.
TEST_F(Incoming, FilesNeverTakeTheReserveOfFreeSpace) {
    constexpr std::uint64_t kTotal = 100 << 20;  // a reserve of 5 MiB
    auto available = std::make_shared<std::atomic<std::uint64_t>>(0);
    host_->setSpaceLookup([available](const std::string&) {
        return Result<ambrix::fs::VolumeSpace>(ambrix::fs::VolumeSpace{.available = available->load(), .total = kTotal});
    });
    const std::string diskFull = "The receiver\u2019s disk is almost full.";

    available->store((5 << 20) - 1);
    EXPECT_EQ(replyText(send("refused.bin", "x")), diskFull);
    ASSERT_TRUE(settled());
    EXPECT_EQ(argErrorKey(progress()), "receive.reply_disk_full");

    available->store((5 << 20) + 100'000);
    std::vector<std::string> pieces;
    for (unsigned i = 0; i < 5; ++i) pieces.push_back(pattern(60'000, i));
    std::shared_ptr<TcpConnection> connection = dial();
    EXPECT_EQ(replyText(guarded(*connection, [&] { return exchange(*connection, transferStream("big.bin", pieces)); })),
              diskFull);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(folder_.files().empty());
    EXPECT_EQ(host_->state().failed, 2u);

    available->store(1ull << 40);
    EXPECT_EQ(replyText(send("small.txt", "fits")), "ok: small.txt");
}

}  // namespace
}  // namespace ambrix::netlan
