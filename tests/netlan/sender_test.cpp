// The file sender against a real receiver on the loopback adapter, and against
// fake peers that misbehave on purpose.
#include "netlan/sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/hash_pipeline.h"
#include "base/tasks.h"
#include "i18n/catalog.h"
#include "i18n/language.h"
#include "receiver_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace ambrix::netlan {

using namespace std::chrono_literals;
namespace {

using namespace receiver_testing;

// Not the real discovery port, nor the receiver tests' one.
constexpr std::uint16_t kSenderTestDiscoveryPort = 39491;

// The real receivers of these tests are built from this, so that only the discovery port differs
// from the fixture's fast options.
ReceiverOptions receiverOptions() {
    ReceiverOptions options = fastOptions();
    options.discoveryPort = kSenderTestDiscoveryPort;
    return options;
}

// The connect and idle limits (5 s and 10 s) stay below the 20 s that waitFinal allows, so a
// sender that runs into one of them still ends while the test is watching. Tests that need a limit
// to strike, or not to strike, set their own.
SenderOptions fastSenderOptions() {
    SenderOptions options;
    options.connectTimeout = 5s;
    options.idle = 10s;
    // No pause between progress updates: the tests that wait for send.progress_known or read the
    // sent count depend on seeing them early.
    options.progressEvery = 0ms;
    return options;
}

// The name is what StartsConnectingWithTheDeviceName looks for in the status. The port parameter
// has 16 bits, so a test that wants a port out of range must set target.port afterwards.
SendTarget loopbackTarget(std::uint16_t port) {
    SendTarget target;
    target.name = "Phone";
    target.ip = "127.0.0.1";
    target.port = port;
    return target;
}

// For failure messages and for comparing two whole statuses: an inactive sender gives "Active=0
// send.done name=..." with each argument after the key, so a changed argument shows as well as a
// changed key.
std::string statusText(const SenderState& state) {
    std::string out = "Active=" + std::to_string(state.active) + " " + state.status.key;
    if (state.status.args) {
        for (const auto& [name, value] : *state.status.args) out += " " + name + "=" + argText(state.status, name);
    }
    return out;
}

// The final state, once the sender is no longer active (or the last seen).
SenderState waitFinal(const Sender& sender, SteadyClock::duration limit = 20s) {
    SenderState state;
    // The result of the wait is dropped on purpose: after the limit the last snapshot is returned
    // still active, and the caller's check of the key then fails with a readable status.
    eventually(
        [&] {
            state = sender.snapshot();
            return !state.active;
        },
        limit);
    return state;
}

// Also stops when the sender is no longer active, so that a send that failed before it reached the
// key ends the wait at once instead of using up the limit. The caller must therefore check which
// key it got.
SenderState waitForKey(const Sender& sender, const std::string& key, SteadyClock::duration limit = 20s) {
    SenderState state;
    eventually(
        [&] {
            state = sender.snapshot();
            return state.status.key == key || !state.active;
        },
        limit);
    return state;
}

// The pointer leads into the state's own arguments, so the state must outlive it. Null stands for
// no arguments, no argument named "error", or one that holds something else.
const Error* errorArg(const SenderState& state) {
    if (!state.status.args) return nullptr;
    auto it = state.status.args->find("error");
    if (it == state.status.args->end()) return nullptr;
    return std::get_if<Error>(&it->second.storage());
}

// Empty has two meanings: the state has no error argument, or its error has no catalog key, as
// with a plain system error. A test that expects an empty key, or only a different one, must check
// the status key too.
std::string errorKeyOf(const SenderState& state) {
    const Error* error = errorArg(state);
    return error ? std::string(i18n::errorKey(*error)) : "";
}

// Gives -1 when the argument is absent or is not a byte count, so that a real count of 0, as for
// an empty file, stays distinct from a missing one.
std::int64_t bytesArg(const i18n::Message& message, const std::string& name) {
    if (!message.args) return -1;
    auto it = message.args->find(name);
    if (it == message.args->end()) return -1;
    const i18n::Bytes* bytes = std::get_if<i18n::Bytes>(&it->second.storage());
    return bytes ? bytes->count : -1;
}

// Replaces a file of the same name, which the tests that reuse a name rely on. The stream closes
// on return, so the content is in place, and the file no longer open for writing, before a sender
// gets the path.
std::string writeFile(const TempFolder& folder, const std::string& name, const std::string& content) {
    fs::path path = folder.dir() / pathFromUtf8(name);
    // Binary, since text mode on Windows would turn each newline byte of a pattern into two bytes
    // and change the size.
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return pathToUtf8(path);
}

std::string patterned(std::size_t size) {
    std::string content(size, '\0');
    // The i / 7 term keeps the bytes from repeating every 256: byte 0 is 0, but byte 256 is (33536
    // + 36) & 0xFF = 36. The pattern repeats after 7 * 256 = 1792 bytes, which does not divide
    // 65536, so a 64 KiB block that is lost or out of place changes the content.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return content;
}

// A TCP peer on the loopback adapter that hands every accepted connection to
// `handle` on its own thread; closes everything on destruction.
class FakePeer {
public:
    // Gets the connection and a signal that fires when the peer stops.
    using Handler = std::function<void(TcpConnection&, const Signal&)>;

    // Port 0 lets the system pick a free port, which port() then tells. The accept thread starts
    // last, because acceptLoop uses listener_ and the other members from its first step.
    explicit FakePeer(Handler handle) : handle_(std::move(handle)) {
        Result<TcpListenerPtr> listener = listenTCP(Context(), Endpoint{kLoopback, 0}, nullptr);
        if (!listener) {
            // Fatal assertions cannot be used in a constructor. The failure is recorded instead,
            // and the peer stays without listener or threads, with port() at 0.
            ADD_FAILURE() << listener.error().text();
            return;
        }
        listener_ = *listener;
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The order matters. The signal frees handlers that wait on it, closing the listener ends
    // acceptLoop, and once that thread is joined no connection or worker can be added. Only then
    // are the connections closed, which ends handlers still reading or writing, and the workers
    // joined.
    ~FakePeer() {
        // Without a listener no thread was started, so there is nothing to join.
        if (!listener_) return;
        stopping_.fire();
        listener_->close();
        acceptor_.join();
        {
            std::lock_guard lock(mu_);
            for (const StreamConnectionPtr& connection : connections_) connection->close();
        }
        // No lock is needed here: the accept thread, the only one that adds workers, is already
        // gone.
        for (std::thread& worker : workers_) worker.join();
    }
    // 0 means that listening failed. A test that asserts on it stops there instead of going on to
    // a misleading address error from the sender.
    std::uint16_t port() const { return listener_ ? listener_->port() : 0; }

private:
    // Runs until accept fails, which the destructor brings about by closing the listener.
    void acceptLoop() {
        for (;;) {
            Result<StreamConnectionPtr> accepted = listener_->accept();
            if (!accepted) return;
            StreamConnectionPtr connection = *accepted;
            // Held over both insertions, so that a connection and its worker are added together.
            std::lock_guard lock(mu_);
            connections_.push_back(connection);
            // One thread for each connection, so that a handler that stalls does not hold up the
            // next sender. The worker uses this peer's handler and signal, which is why the
            // destructor must join it before the members go away.
            workers_.emplace_back([this, connection] {
                // The handler may run on several threads at once, so whatever it captures must
                // allow for that. The cast is unchecked and rests on the listener being a TCP one.
                handle_(static_cast<TcpConnection&>(*connection), stopping_);
            });
        }
    }

    Handler handle_;
    Signal stopping_;
    TcpListenerPtr listener_;
    std::thread acceptor_;
    std::mutex mu_;  // guards connections_ and workers_
    std::vector<StreamConnectionPtr> connections_;
    std::vector<std::thread> workers_;
};

// Holds the connection open, reading nothing, until the peer stops.
void stall(TcpConnection&, const Signal& stopping) { stopping.waitFor(60s); }

// Reads the whole stream, then answers that its disk is full.
void answerDiskFull(TcpConnection& connection, const Signal&) {
    // The deadlines are points in time, so the 20 s cover the whole exchange, not each read. If
    // the header or the body fails there is no reply, and the sender then shows a connection
    // failure rather than the expected text.
    connection.setReadDeadline(SteadyClock::now() + 20s);
    connection.setWriteDeadline(SteadyClock::now() + 20s);
    if (!wire::readHeader(connection)) return;
    MemoryWriter sink;
    if (wire::readBody(connection, sink).err) return;
    (void)wire::writeReply(connection, false, "disk full");
}

// A unique port nobody listens on: a listener's, closed again.
std::uint16_t closedPort() {
    // The system chooses the port, and closing the listener makes a later connection to it fail by
    // refusal. If listening fails the result is 0, which the sender rejects as an invalid address,
    // so the tests that expect a refusal notice.
    Result<TcpListenerPtr> listener = listenTCP(Context(), Endpoint{kLoopback, 0}, nullptr);
    if (!listener) return 0;
    std::uint16_t port = (*listener)->port();
    (*listener)->close();
    return port;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder. The
// folder is a member and therefore outlives the senders and peers that are local to the test body.
class SenderTest : public ::testing::Test {
protected:
    TempFolder source_;
};

TEST(SenderParse, IPv4Forms) {
    EXPECT_EQ(parseIPv4("192.168.1.20"), (IPv4{192, 168, 1, 20}));
    EXPECT_EQ(parseIPv4("0.0.0.0"), (IPv4{0, 0, 0, 0}));
    EXPECT_EQ(parseIPv4("::ffff:10.0.0.1"), (IPv4{10, 0, 0, 1}));
    EXPECT_EQ(parseIPv4("::FFFF:10.0.0.1"), (IPv4{10, 0, 0, 1}));
    // Each entry breaks one rule: too few or too many parts, a part over 255, an empty part, a
    // trailing space, letters, a sign, more than three digits, or a prefix with nothing after it.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.4 ", "a.b.c.d", "fe80::1",
                            "::ffff:", "1.2.3.-4", "+1.2.3.4", "1234.1.1.1", "::1.2.3.4"}) {
        EXPECT_FALSE(parseIPv4(bad)) << bad;
    }
}

TEST(SenderProgress, PercentIsTruncatedAndCapped) {
    // 1234 of 2500 bytes is 49.36 percent, shown as 49; 3000 of 2500 would be 120 and is held at
    // 100, as can happen when a file turns out longer than its announced size.
    i18n::Message status = progressStatus("a.txt", 1234, 2500);
    EXPECT_EQ(status.key, "send.progress_known");
    EXPECT_EQ(argText(status, "percent"), "49");
    EXPECT_EQ(argText(status, "name"), "a.txt");
    EXPECT_EQ(bytesArg(status, "done"), 1234);
    EXPECT_EQ(bytesArg(status, "total"), 2500);
    EXPECT_EQ(argText(progressStatus("a.txt", 3000, 2500), "percent"), "100");
    // A total of 0 cannot give a percentage, so the message takes another key and leaves the total
    // out altogether.
    i18n::Message unknown = progressStatus("a.txt", 10, 0);
    EXPECT_EQ(unknown.key, "send.progress_unknown");
    EXPECT_EQ(bytesArg(unknown, "done"), 10);
    EXPECT_EQ(unknown.args->count("total"), 0u);
}

TEST_F(SenderTest, DeliversFilesOfManySizesToAReceiver) {
    RunningReceiver receiver(receiverOptions());
    ASSERT_TRUE(receiver.ok());
    // The receiver must have its port before fallback().port is read below, or the senders would
    // get a port of 0.
    ASSERT_TRUE(eventually([&] { return receiver.receiver->snapshot().port > 0; }));
    std::uint16_t port = receiver.fallback().port;

    // The sizes cover no data at all, a single byte, one byte past 64 KiB, and 3145733 bytes. The
    // last two are odd, so with any buffer of even size the final read is a partial one.
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"empty.bin", 0}, {"one.bin", 1}, {"chunk.bin", 65537}, {"big.bin", 3 * 1024 * 1024 + 5}};
    for (const auto& [name, size] : files) {
        std::string content = patterned(size);
        std::unique_ptr<Sender> sender =
            Sender::newSender(loopbackTarget(port), writeFile(source_, name, content), fastSenderOptions());
        SenderState state = waitFinal(*sender);
        EXPECT_EQ(state.status.key, "send.done") << statusText(state);
        // The name in the final status comes from the receiver's reply, so it equals the source
        // name only while the folder holds no file of that name.
        EXPECT_EQ(argText(state.status, "name"), name);
        EXPECT_EQ(bytesArg(state.status, "size"), static_cast<std::int64_t>(size));
        EXPECT_EQ(contentOf(receiver.folder.dir() / name), content) << name;
        sender->close();
    }

    // The same name again: the receiver's saved name comes back.
    std::unique_ptr<Sender> again =
        Sender::newSender(loopbackTarget(port), writeFile(source_, "one.bin", "z"), fastSenderOptions());
    // The source one.bin now holds "z", while the receive folder still has the first one.bin. The
    // new file must get the numbered name, and the status must show that name instead of the one
    // sent.
    SenderState state = waitFinal(*again);
    EXPECT_EQ(state.status.key, "send.done") << statusText(state);
    EXPECT_EQ(argText(state.status, "name"), "one (1).bin");
    EXPECT_EQ(contentOf(receiver.folder.dir() / "one (1).bin"), "z");
}

// Both folders far beyond 260 characters: on Windows the test program refuses
// any such path that reaches the system without the extended form.
TEST_F(SenderTest, LongSourceAndReceiveFoldersWork) {
    RunningReceiver receiver(receiverOptions());
    ASSERT_TRUE(receiver.ok());
    ASSERT_TRUE(eventually([&] { return receiver.receiver->snapshot().port > 0; }));
    const std::string into = testsupport::longFolderIn(receiver.folder.path());
    Result<storage::PreparedFolder> prepared = storage::prepareFolder(into);
    ASSERT_TRUE(prepared.ok()) << prepared.error().text();
    // The receiver is moved to the long folder before the sender exists, so the file cannot land
    // in the short one.
    receiver.receiver->setFolder(*prepared);
    const std::string from = testsupport::longFolderIn(source_.path());
    const std::string path = ambrix::fs::join(from, "report.pdf");
    {
        // Made through the program's own file layer, since writeFile hands the path to
        // std::ofstream as it is. The block closes the file before the send starts: on Windows a
        // file still open for writing is refused.
        Result<ambrix::fs::File> file = ambrix::fs::createExclusive(path, ambrix::fs::Access::owner);
        ASSERT_TRUE(file.ok()) << file.error().text();
        ASSERT_FALSE(file->write(asBytes(patterned(70'000))).err);
    }

    std::unique_ptr<Sender> sender =
        Sender::newSender(loopbackTarget(receiver.fallback().port), path, fastSenderOptions());
    SenderState state = waitFinal(*sender);
    EXPECT_EQ(state.status.key, "send.done") << statusText(state);
    // The limit of 100,000 bytes only has to exceed the 70,000 that were sent.
    Result<std::string> received = ambrix::fs::readSmallFile(ambrix::fs::join(into, "report.pdf"), 100'000);
    ASSERT_TRUE(received.ok()) << received.error().text();
    // Compared as a bool, so that a mismatch does not print 70,000 bytes twice.
    EXPECT_TRUE(*received == patterned(70'000));
}

TEST_F(SenderTest, StartsConnectingWithTheDeviceName) {
    std::unique_ptr<Sender> sender =
        Sender::newSender(loopbackTarget(closedPort()), writeFile(source_, "a.txt", "a"), fastSenderOptions());
    // The task may be quick, but it never skips the initial status in the record.
    SenderState first = sender->snapshot();
    // The port refuses, so the task may already have failed by the time of the snapshot. The name
    // is only checked while the first status is still there.
    if (first.active && first.status.key == "send.connecting") {
        EXPECT_EQ(argText(first.status, "name"), "Phone");
    }
    sender->close();
}

TEST_F(SenderTest, InvalidAddressesFailBeforeTheFileIsOpened) {
    // The file does not exist on purpose. If it were opened first, the error would be the
    // system's, without a key, so error.invalid_address proves that the address is checked before.
    std::string missing = pathToUtf8(source_.dir() / "missing.txt");
    std::vector<SendTarget> targets;
    for (const char* ip : {"fe80::1", "", "300.1.1.1", "example.com"}) {
        SendTarget target = loopbackTarget(1000);
        target.ip = ip;
        targets.push_back(target);
    }
    // The port is set after the push, because passing it through the 16-bit parameter would turn
    // 65536 into 0 and -1 into 65535, a port that is accepted.
    for (int port : {0, 65536, -1}) targets.push_back(loopbackTarget(0)), targets.back().port = port;
    for (const SendTarget& target : targets) {
        std::unique_ptr<Sender> sender = Sender::newSender(target, missing, fastSenderOptions());
        SenderState state = waitFinal(*sender);
        EXPECT_EQ(state.status.key, "send.error") << target.ip << ":" << target.port;
        EXPECT_EQ(errorKeyOf(state), "error.invalid_address") << statusText(state);
    }
}

TEST_F(SenderTest, UnusableLocalAddressFailsAfterTheFileChecks) {
    std::string path = writeFile(source_, "a.txt", "a");
    // The first one is a well-formed address that still cannot be used as a local one; the second
    // does not parse. Both must give the same key.
    for (const char* local : {"0.0.0.0", "nonsense"}) {
        SendTarget target = loopbackTarget(closedPort());
        target.localIp = local;
        std::unique_ptr<Sender> sender = Sender::newSender(target, path, fastSenderOptions());
        SenderState state = waitFinal(*sender);
        EXPECT_EQ(errorKeyOf(state), "error.invalid_address") << local << " " << statusText(state);
    }
    // A folder is caught before the local address is looked at.
    SendTarget target = loopbackTarget(closedPort());
    target.localIp = "0.0.0.0";
    // Two things are wrong here, the folder and the local address. The key that comes out tells
    // which check runs first.
    std::unique_ptr<Sender> folder = Sender::newSender(target, source_.text(), fastSenderOptions());
    EXPECT_EQ(errorKeyOf(waitFinal(*folder)), "error.not_file");
}

TEST_F(SenderTest, LocalAddressAndPortEdgesAreAccepted) {
    RunningReceiver receiver(receiverOptions());
    ASSERT_TRUE(receiver.ok());
    ASSERT_TRUE(eventually([&] { return receiver.receiver->snapshot().port > 0; }));
    SendTarget target = loopbackTarget(receiver.fallback().port);
    // The mapped form must not only parse but also connect, here together with a fixed local
    // address.
    target.ip = "::ffff:127.0.0.1";
    target.localIp = "127.0.0.1";
    std::unique_ptr<Sender> sender = Sender::newSender(target, writeFile(source_, "l.txt", "local"), fastSenderOptions());
    SenderState state = waitFinal(*sender);
    EXPECT_EQ(state.status.key, "send.done") << statusText(state);

    // Port 65535 passes the address check: the failure is the connection's.
    std::unique_ptr<Sender> high =
        Sender::newSender(loopbackTarget(65535), writeFile(source_, "h.txt", "h"), fastSenderOptions());
    SenderState highState = waitFinal(*high);
    EXPECT_EQ(highState.status.key, "send.error");
    // Both checks are needed: an unequal key alone would also hold for a send that succeeded,
    // since errorKeyOf is empty then.
    EXPECT_NE(errorKeyOf(highState), "error.invalid_address") << statusText(highState);
}

TEST_F(SenderTest, MissingFileFailsWithTheSystemText) {
    std::string missing = pathToUtf8(source_.dir() / "missing.txt");
    // The port refuses connections, so a system error about "open" also shows that the file is
    // opened before the connection is tried.
    std::unique_ptr<Sender> sender = Sender::newSender(loopbackTarget(closedPort()), missing, fastSenderOptions());
    SenderState state = waitFinal(*sender);
    ASSERT_EQ(state.status.key, "send.error") << statusText(state);
    const Error* error = errorArg(state);
    ASSERT_NE(error, nullptr);
    // No catalog key: the system's own wording is shown, with the action and the path in front,
    // and the system error stays reachable inside the chain.
    EXPECT_EQ(i18n::errorKey(*error), "");
    EXPECT_NE(error->find<SystemErrorNode>(), nullptr);
    EXPECT_TRUE(error->text().starts_with("open " + missing + ": ")) << error->text();
}

TEST_F(SenderTest, FolderFailsAsNotAFile) {
    // The target would refuse the connection, so this key also shows that the kind of file is
    // checked before connecting.
    std::unique_ptr<Sender> sender = Sender::newSender(loopbackTarget(closedPort()), source_.text(), fastSenderOptions());
    SenderState state = waitFinal(*sender);
    EXPECT_EQ(state.status.key, "send.error");
    EXPECT_EQ(errorKeyOf(state), "error.not_file") << statusText(state);
}

#ifndef _WIN32
// A FIFO would block a plain open until some writer came: refused at once.
TEST_F(SenderTest, FifoFailsAsNotAFileWithoutWaiting) {
    const fs::path fifo = source_.dir() / "pipe";
    // The owner may read and write it, so the refusal below is about the kind of file, not about
    // permissions.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::unique_ptr<Sender> sender =
        Sender::newSender(loopbackTarget(closedPort()), pathToUtf8(fifo), fastSenderOptions());
    // A shorter limit than usual: a sender blocked in open would still be active after 5 s, and
    // the checks below would then fail.
    SenderState state = waitFinal(*sender, 5s);
    EXPECT_EQ(state.status.key, "send.error") << statusText(state);
    EXPECT_EQ(errorKeyOf(state), "error.not_file") << statusText(state);
}
#endif

// The source file is changed while it is sent: shrunk, grown, or rewritten in
// place. POSIX cannot forbid that, so the send fails and says why, and the
// stream ends without its digest (the receiver keeps nothing). Windows lets
// no one write to the file while it is sent: the change fails, and the file
// arrives as it was.
TEST_F(SenderTest, FileChangedWhileSentIsNeverReportedSent) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> change;  // false when the system refused it
    };
    const Case cases[] = {
        {"shrunk",
         [](const fs::path& path) {
             std::error_code error;
             // Cuts the file from 48 MiB to 1 MiB, so the sender runs out of data long before the
             // size it announced.
             fs::resize_file(path, 1 << 20, error);
             return !error;
         }},
        {"grown",
         [](const fs::path& path) {
             std::ofstream out(path, std::ios::binary | std::ios::app);
             out << "more";
             // The flush hands the bytes to the system now, so that the change is real, and a
             // refusal is seen, before the test lets the transfer go on.
             return static_cast<bool>(out.flush());
         }},
        {"rewritten",
         [](const fs::path& path) {
             // Opening for input as well keeps the content; output alone would empty the file and
             // make this a second shrinking case.
             std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
             out.seekp(0);
             out << "XXXX";
             return static_cast<bool>(out.flush());
         }},
        // As copy and sync tools that keep times do: same size, and the
        // modification time set back to what it was.
        {"rewritten, its time set back",
         [](const fs::path& path) {
             // Read before the rewrite and put back after the inner block has closed the stream,
             // so that nothing written later moves the time again. Size and time then match the
             // start, and a check of those two alone would miss the change.
             const fs::file_time_type before = fs::last_write_time(path);
             {
                 std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
                 out.seekp(0);
                 out << "XXXX";
                 if (!out.flush()) return false;
             }
             std::error_code error;
             fs::last_write_time(path, before, error);
             return !error;
         }},
    };
    // Far more than the socket buffers of both ends hold, so that the sender
    // is still reading the file when it changes.
    constexpr std::size_t kSize = 48 << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = patterned(kSize);
        const std::string path = writeFile(source_, std::string(c.name) + ".bin", content);
        // An old modification time, so that a rewrite shows even within one clock tick.
        fs::last_write_time(pathFromUtf8(path), fs::file_time_type::clock::now() - std::chrono::hours(1));

        // The two signals set the order: the peer fires halfway once the transfer is under way,
        // the test changes the file, then fires changed. They are declared before the peer, whose
        // destructor joins the worker that refers to them.
        Signal halfway, changed;
        FakePeer peer([&](TcpConnection& connection, const Signal&) {
            DeadlineReader reader(connection, 20s);
            DeadlineWriter writer(connection, 20s);
            Result<std::string> name = wire::readHeader(reader);
            if (!name) return;
            MemoryWriter sink;
            bool waited = false;
            wire::ReadBodyResult body = wire::readBody(reader, sink, [&](std::uint64_t received) {
                // Only the first call past 1 MiB (1048576 bytes) stops here. Waiting inside the
                // progress callback stops the reading, so the socket buffers fill and the sender
                // is held in the middle of the file.
                if (waited || received < (1u << 20)) return;
                waited = true;
                halfway.fire();
                changed.waitFor(20s);
            });
            // No reply unless the body arrived whole with its digest. After a change on POSIX the
            // body fails, so the error seen by the sender can only be its own.
            if (!body.err) (void)wire::writeReply(writer, true, *name);
        });
        std::unique_ptr<Sender> sender = Sender::newSender(loopbackTarget(peer.port()), path, fastSenderOptions());
        ASSERT_TRUE(halfway.waitFor(20s));
        // Done while the peer is still blocked, so the change is complete before the sender can go
        // on to the end of the file.
        const bool done = c.change(pathFromUtf8(path));
        changed.fire();
        SenderState state = waitFinal(*sender);
#ifdef _WIN32
        EXPECT_FALSE(done) << "Windows let the file be written while it was sent";
        EXPECT_EQ(state.status.key, "send.done") << statusText(state);
        EXPECT_EQ(bytesArg(state.status, "size"), static_cast<std::int64_t>(kSize));
#else
        ASSERT_TRUE(done);
        EXPECT_EQ(state.status.key, "send.error") << statusText(state);
        // The key names the change, although the connection and the peer were fine up to then.
        EXPECT_EQ(errorKeyOf(state), "error.file_changed") << statusText(state);
#endif
        sender->close();
    }
}

#ifdef _WIN32
// Another program has the file open for writing: the send does not start, and
// says why.
TEST_F(SenderTest, FileOpenForWritingElsewhereIsNotSent) {
    const std::string path = writeFile(source_, "busy.txt", "busy");
    // Kept open until the test ends, so the sender meets a writer whenever it opens the file.
    // Append mode leaves the content alone.
    std::ofstream holder(pathFromUtf8(path), std::ios::binary | std::ios::app);
    ASSERT_TRUE(holder);
    std::unique_ptr<Sender> sender = Sender::newSender(loopbackTarget(closedPort()), path, fastSenderOptions());
    SenderState state = waitFinal(*sender);
    EXPECT_EQ(state.status.key, "send.error") << statusText(state);
    EXPECT_EQ(errorKeyOf(state), "error.file_in_use") << statusText(state);
}
#endif

// A receiver that gives up early says why and closes while the sender still
// writes: the sender shows that reason, not its own failed write.
TEST_F(SenderTest, ReceiversEarlyReasonIsShown) {
    FakePeer peer([](TcpConnection& connection, const Signal&) {
        DeadlineReader reader(connection, 20s);
        // Only the header is read before the refusal, so nearly all of the file is still to come.
        if (!wire::readHeader(reader)) return;
        DeadlineWriter writer(connection, 20s);
        (void)wire::writeReply(writer, false, "write (receive folder): No space left on device");
        // As the receiver does: what still comes is dropped for a moment, so
        // that the reply is out before the close resets the connection.
        connection.setReadDeadline(SteadyClock::now() + 200ms);
        std::vector<std::uint8_t> scrap(16384);
        // Ends when the sender closes, or at the 200 ms deadline, which is a single point in time
        // and is not extended by data that keeps coming.
        while (connection.read(scrap).n > 0) {
        }
        connection.close();
    });
    // 48 MiB is more than the socket buffers take, so the sender is still writing when the refusal
    // arrives.
    const std::string path = writeFile(source_, "large.bin", patterned(48 << 20));
    std::unique_ptr<Sender> sender = Sender::newSender(loopbackTarget(peer.port()), path, fastSenderOptions());
    SenderState state = waitFinal(*sender);
    EXPECT_EQ(state.status.key, "send.error") << statusText(state);
    EXPECT_EQ(errorKeyOf(state), "error.remote") << statusText(state);
    const Error* error = errorArg(state);
    ASSERT_NE(error, nullptr);
    // Searched for rather than compared, since the sender puts its own words before the receiver's
    // text.
    EXPECT_NE(error->text().find("No space left on device"), std::string::npos) << error->text();
}

TEST_F(SenderTest, RefusedConnectionFails) {
    std::unique_ptr<Sender> sender =
        Sender::newSender(loopbackTarget(closedPort()), writeFile(source_, "a.txt", "a"), fastSenderOptions());
    SenderState state = waitFinal(*sender);
    ASSERT_EQ(state.status.key, "send.error") << statusText(state);
    EXPECT_NE(errorArg(state), nullptr);
    // Closing a sender that has already ended has nothing to wait for.
    auto start = SteadyClock::now();
    sender->close();
    EXPECT_LT(SteadyClock::now() - start, 1s);
}

TEST_F(SenderTest, SilentPeerFailsAtTheIdleDeadline) {
    FakePeer peer(stall);
    ASSERT_NE(peer.port(), 0);
    SenderOptions options = fastSenderOptions();
    // Far below the default 10 s. The 3 bytes fit into the socket buffers, so it is the wait for
    // the reply that runs into this limit.
    options.idle = 300ms;
    std::unique_ptr<Sender> sender =
        Sender::newSender(loopbackTarget(peer.port()), writeFile(source_, "a.txt", "abc"), options);
    SenderState state = waitFinal(*sender);
    ASSERT_EQ(state.status.key, "send.error") << statusText(state);
    ASSERT_NE(errorArg(state), nullptr);
    EXPECT_TRUE(errorArg(state)->is(errTimeout())) << statusText(state);
}

TEST_F(SenderTest, StalledStreamFailsAtTheIdleDeadline) {
    FakePeer peer(stall);
    ASSERT_NE(peer.port(), 0);
    SenderOptions options = fastSenderOptions();
    options.idle = 300ms;
    // 32 MiB cannot all fit into the socket buffers, so unlike the silent peer above it is the
    // writing that stops and has to time out.
    std::unique_ptr<Sender> sender =
        Sender::newSender(loopbackTarget(peer.port()), writeFile(source_, "big.bin", patterned(32 << 20)), options);
    SenderState state = waitFinal(*sender);
    ASSERT_EQ(state.status.key, "send.error") << statusText(state);
    ASSERT_NE(errorArg(state), nullptr);
    EXPECT_TRUE(errorArg(state)->is(errTimeout())) << statusText(state);
}

TEST_F(SenderTest, CancelDuringAStalledTransferEndsPromptly) {
    FakePeer peer(stall);
    ASSERT_NE(peer.port(), 0);
    std::unique_ptr<Sender> sender = Sender::newSender(
        loopbackTarget(peer.port()), writeFile(source_, "big.bin", patterned(32 << 20)), fastSenderOptions());
    // The peer reads nothing, yet progress shows: the first bytes go into the socket buffers. From
    // then on the sender is blocked in a write, which is where the cancel must reach it.
    SenderState progress = waitForKey(*sender, "send.progress_known");
    ASSERT_EQ(progress.status.key, "send.progress_known") << statusText(progress);
    EXPECT_EQ(argText(progress.status, "name"), "big.bin");
    EXPECT_EQ(bytesArg(progress.status, "total"), 32 << 20);
    std::string percent = argText(progress.status, "percent");
    ASSERT_FALSE(percent.empty());
    EXPECT_LE(std::stoi(percent), 100);

    auto start = SteadyClock::now();
    sender->close();
    // Well below the idle limit of 10 s, so the close must have broken the blocked write and not
    // waited for its deadline.
    EXPECT_LT(SteadyClock::now() - start, 3500ms);
    SenderState state = sender->snapshot();
    EXPECT_FALSE(state.active);
    EXPECT_EQ(state.status.key, "send.cancelled");
    // The task ends on its own, and its late error never shows.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sender->snapshot().status.key, "send.cancelled");
}

// Past its first wire::kHashAsideAfter bytes a file is hashed on a thread of
// its own; a cancel ends that thread before the sender says it is done.
TEST_F(SenderTest, CancelWhileHashingAsideLeavesNoThread) {
    FakePeer readsSomeThenStalls([](TcpConnection& connection, const Signal& stopping) {
        connection.setReadDeadline(SteadyClock::now() + 20s);
        // The peer takes 16 MiB and then stops. That lets the sender pass the 8 MiB awaited below,
        // while the 64 MiB file is too large to finish.
        std::vector<std::uint8_t> sink(16 << 20);
        if (readFull(connection, sink)) return;
        stopping.waitFor(60s);
    });
    // The count must start at 0, or the checks for 1 and 0 below would say nothing about this
    // sender.
    ASSERT_EQ(hashThreadsRunning(), 0);
    SenderOptions options = fastSenderOptions();
    options.progressEvery = 0ms;
    std::unique_ptr<Sender> sender = Sender::newSender(
        loopbackTarget(readsSomeThenStalls.port()), writeFile(source_, "big.bin", patterned(64 << 20)), options);
    ASSERT_TRUE(eventually([&] { return sender->snapshot().sent > (8u << 20); })) << statusText(sender->snapshot());
    // The file is only partly sent, so its hashing thread must still be there, and there must be
    // exactly one.
    EXPECT_EQ(hashThreadsRunning(), 1);
    sender->close();
    EXPECT_EQ(sender->snapshot().status.key, "send.cancelled");
    // Checked right after close, without polling: the thread must be gone when close returns, not
    // some time later.
    EXPECT_EQ(hashThreadsRunning(), 0);
}

TEST_F(SenderTest, CancelDuringConnectEndsWithinASecond) {
    REQUIRE_TEST_NETWORK();
    SendTarget target = loopbackTarget(4000);
    target.ip = "198.51.100.77";  // on a test adapter's subnet; nothing answers
    SenderOptions options = fastSenderOptions();
    // Much longer than the test, so that an end within a second can only come from the cancel.
    options.connectTimeout = 30s;
    std::unique_ptr<Sender> sender = Sender::newSender(target, writeFile(source_, "a.txt", "a"), options);
    // Gives the task time to get into the connect. The check that it is still active guards
    // against an address that fails at once, which would leave nothing to cancel.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(sender->snapshot().active) << statusText(sender->snapshot());
    EXPECT_EQ(sender->snapshot().status.key, "send.connecting");
    auto start = SteadyClock::now();
    sender->cancel();
    // The cancelled status is there as soon as cancel returns, before close has waited for the
    // task.
    EXPECT_EQ(sender->snapshot().status.key, "send.cancelled");
    sender->close();
    EXPECT_LT(SteadyClock::now() - start, 1s);
    EXPECT_EQ(sender->snapshot().status.key, "send.cancelled");
}

TEST_F(SenderTest, NegativeReplyFailsWithTheReceiverText) {
    FakePeer peer(answerDiskFull);
    ASSERT_NE(peer.port(), 0);
    std::unique_ptr<Sender> sender =
        Sender::newSender(loopbackTarget(peer.port()), writeFile(source_, "a.txt", "abc"), fastSenderOptions());
    SenderState state = waitFinal(*sender);
    ASSERT_EQ(state.status.key, "send.error") << statusText(state);
    EXPECT_EQ(errorKeyOf(state), "error.remote");
    ASSERT_NE(errorArg(state), nullptr);
    // The whole text is the fixed prefix and the reply. The peer read the full stream first, so
    // this is the plain case without a race between reply and writing.
    EXPECT_EQ(errorArg(state)->text(), "Receiver: disk full");
}

// A reply in one of the sentences this program's receivers send is shown in
// the window's language; any other text as it came.
TEST_F(SenderTest, AKnownReplySentenceIsShownInTheWindowsLanguage) {
    auto catalog = i18n::Catalog::load("");
    // The language belongs to the catalog, so the catalog must stay alive as long as this
    // reference is used.
    const i18n::Language& russian = *catalog->select("ru");
    struct Case {
        std::string sent;
        std::string shownInRussian;
    };
    // The expected text is the part of error.remote before its placeholder, followed by the
    // translated sentence. The third entry lacks the final full stop, so it is not one of the
    // known sentences and must come through untranslated: the match is exact.
    const Case cases[] = {
        {"The receiver declined the files.", russian.t("error.remote").substr(0, russian.t("error.remote").find('{')) +
                                                 russian.t("receive.reply_declined")},
        {"The file did not arrive whole.", russian.t("error.remote").substr(0, russian.t("error.remote").find('{')) +
                                               russian.t("receive.reply_incomplete")},
        {"The receiver declined the files", russian.t("error.remote").substr(0, russian.t("error.remote").find('{')) +
                                                "The receiver declined the files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        FakePeer peer([&](TcpConnection& connection, const Signal&) {
            DeadlineReader reader(connection, 20s);
            if (!wire::readHeader(reader)) return;
            DeadlineWriter writer(connection, 20s);
            (void)wire::writeReply(writer, false, c.sent);
            // Takes in what the sender still writes for up to 200 ms, so that closing with unread
            // data does not reset the connection and lose the reply.
            connection.setReadDeadline(SteadyClock::now() + 200ms);
            std::vector<std::uint8_t> scrap(16384);
            while (connection.read(scrap).n > 0) {
            }
            connection.close();
        });
        std::unique_ptr<Sender> sender =
            Sender::newSender(loopbackTarget(peer.port()), writeFile(source_, "a.txt", "abc"), fastSenderOptions());
        SenderState state = waitFinal(*sender);
        ASSERT_EQ(errorKeyOf(state), "error.remote") << statusText(state);
        ASSERT_NE(errorArg(state), nullptr);
        // The error itself is formatted, not the status, since the language is chosen only when
        // the text is shown.
        EXPECT_EQ(russian.formatError(*errorArg(state)), c.shownInRussian);
    }
}

TEST_F(SenderTest, CancelAfterTheEndChangesNothing) {
    RunningReceiver receiver(receiverOptions());
    ASSERT_TRUE(receiver.ok());
    ASSERT_TRUE(eventually([&] { return receiver.receiver->snapshot().port > 0; }));
    std::unique_ptr<Sender> sender = Sender::newSender(loopbackTarget(receiver.fallback().port),
                                                       writeFile(source_, "a.txt", "a"), fastSenderOptions());
    SenderState done = waitFinal(*sender);
    ASSERT_EQ(done.status.key, "send.done") << statusText(done);
    auto start = SteadyClock::now();
    sender->cancel();
    sender->close();
    EXPECT_LT(SteadyClock::now() - start, 1s);
    // The whole status is compared, arguments included, so a cancel that kept the key but lost the
    // name or the size would show.
    EXPECT_EQ(statusText(sender->snapshot()), statusText(done));

    std::unique_ptr<Sender> failed =
        Sender::newSender(loopbackTarget(0), writeFile(source_, "b.txt", "b"), fastSenderOptions());
    SenderState error = waitFinal(*failed);
    failed->cancel();
    EXPECT_EQ(failed->snapshot().status.key, "send.error");
    EXPECT_EQ(statusText(failed->snapshot()), statusText(error));
}

TEST_F(SenderTest, InputFileReadsToTheEndAndReportsItsKind) {
    std::string path = writeFile(source_, "in.bin", "hello");
    Result<std::unique_ptr<storage::InputFile>> opened = storage::openInputFile(path);
    ASSERT_TRUE(opened) << opened.error().text();
    storage::InputFile& file = **opened;
    Result<storage::InputFileInfo> info = file.stat();
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_TRUE(info->regular);
    EXPECT_EQ(info->size, 5);
    std::uint8_t buffer[16];
    // The buffer holds 16 bytes and the file 5, so this read is short but no error. The end of the
    // file is reported by a read of its own, with 0 bytes.
    IoResult first = file.read(buffer);
    EXPECT_EQ(first.n, 5u);
    EXPECT_FALSE(first.err);
    EXPECT_EQ(std::string(buffer, buffer + first.n), "hello");
    IoResult end = file.read(buffer);
    EXPECT_EQ(end.n, 0u);
    EXPECT_TRUE(end.err.is(errEOF()));
    file.close();
    // A second close must do no harm, and reading or asking for the file's details afterwards must
    // fail instead of touching a closed handle.
    file.close();
    EXPECT_TRUE(file.read(buffer).err);
    EXPECT_FALSE(file.stat());

    Result<std::unique_ptr<storage::InputFile>> folder = storage::openInputFile(source_.text());
    // Whether a folder can be opened at all depends on the system. Where it can, stat has to say
    // that it is not a regular file, which is what the sender's refusal of folders needs.
    if (folder) {
        Result<storage::InputFileInfo> folderInfo = (*folder)->stat();
        ASSERT_TRUE(folderInfo) << folderInfo.error().text();
        EXPECT_FALSE(folderInfo->regular);
    }
    Result<std::unique_ptr<storage::InputFile>> missing = storage::openInputFile(path + ".missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("open " + path + ".missing: ")) << missing.error().text();
}

TEST_F(SenderTest, WaitsForTheReplyAndShowsTheReceiversName) {
    Signal answer;
    // The signal is captured by value, so the test relies on copies of a Signal sharing one state:
    // the fire below must reach the copy in the handler.
    FakePeer peer([answer](TcpConnection& connection, const Signal& stopping) {
        connection.setReadDeadline(SteadyClock::now() + 20s);
        connection.setWriteDeadline(SteadyClock::now() + 20s);
        if (!wire::readHeader(connection)) return;
        MemoryWriter sink;
        if (wire::readBody(connection, sink).err) return;
        // Waits in steps of 20 ms so that it also notices the peer stopping. If the test ends
        // early, the destructor can then join this worker at once.
        while (!answer.waitFor(20ms) && !stopping.fired()) {
        }
        (void)wire::writeReply(connection, true, "saved as other.txt");
    });
    ASSERT_NE(peer.port(), 0);
    std::unique_ptr<Sender> sender =
        Sender::newSender(loopbackTarget(peer.port()), writeFile(source_, "a.txt", ""), fastSenderOptions());
    // The file is empty, so this also shows that the waiting status is reached when there are no
    // content bytes to send.
    SenderState waiting = waitForKey(*sender, "send.waiting");
    EXPECT_TRUE(waiting.active);
    EXPECT_EQ(waiting.status.key, "send.waiting") << statusText(waiting);
    answer.fire();
    SenderState state = waitFinal(*sender);
    EXPECT_EQ(state.status.key, "send.done") << statusText(state);
    // The reply's text is taken as the saved name, although the file was sent as a.txt.
    EXPECT_EQ(argText(state.status, "name"), "saved as other.txt");
    EXPECT_EQ(bytesArg(state.status, "size"), 0);
}

// A receiver's reply text reaches a terminal and the window: whatever it
// holds, the status carries it escaped and cut, on one line.
TEST_F(SenderTest, HostileReplyTextsAreShownEscapedAndCut) {
    struct Case {
        bool positive;
        std::string reply;
        std::string shown;
    };
    // Control characters, a line break and the right-to-left override U+202E turn into visible
    // escapes. The longest reply is cut to 239 characters and an ellipsis, 240 in all.
    const Case cases[] = {
        {true, "\x1b[2J\x1b[Hsaved.txt", R"(\x1b[2J\x1b[Hsaved.txt)"},
        {true, "a.txt\nSent and saved: forged.txt", R"(a.txt\nSent and saved: forged.txt)"},
        {false, "full\xE2\x80\xAE" "kaerb", R"(full\u202ekaerb)"},
        {false, std::string(65535, 'x'), std::string(239, 'x') + "\xE2\x80\xA6"},
    };
    for (const Case& c : cases) {
        FakePeer peer([&c](TcpConnection& connection, const Signal&) {
            connection.setReadDeadline(SteadyClock::now() + 20s);
            connection.setWriteDeadline(SteadyClock::now() + 20s);
            if (!wire::readHeader(connection)) return;
            MemoryWriter sink;
            if (wire::readBody(connection, sink).err) return;
            (void)wire::writeReply(connection, c.positive, c.reply);
        });
        ASSERT_NE(peer.port(), 0);
        std::unique_ptr<Sender> sender =
            Sender::newSender(loopbackTarget(peer.port()), writeFile(source_, "a.txt", "abc"), fastSenderOptions());
        SenderState state = waitFinal(*sender);
        // Both kinds of reply are covered, since they take different ways to the status: a
        // positive one becomes the name, a negative one the text of the error.
        if (c.positive) {
            EXPECT_EQ(state.status.key, "send.done") << statusText(state);
            EXPECT_EQ(argText(state.status, "name"), c.shown);
        } else {
            ASSERT_EQ(errorKeyOf(state), "error.remote") << statusText(state);
            ASSERT_NE(errorArg(state), nullptr);
            // The prefix is added outside the cut, so it does not shorten what is shown of the
            // reply.
            EXPECT_EQ(errorArg(state)->text(), "Receiver: " + c.shown);
        }
    }
}

TEST_F(SenderTest, SizeLimitIsInclusive) {
    // Sparse files: no disk space is used for the holes.
    std::error_code error;
    fs::path atLimit = source_.dir() / "limit.bin";
    fs::path overLimit = source_.dir() / "over.bin";
    { std::ofstream(atLimit, std::ios::binary); }
    { std::ofstream(overLimit, std::ios::binary); }
    // Growing a file this way fills it with a hole that reads as zeros. Where the file system
    // cannot do that, or cannot hold such a size, the test is skipped.
    fs::resize_file(atLimit, wire::kMaxFileSize, error);
    if (!error) fs::resize_file(overLimit, wire::kMaxFileSize + 1, error);
    if (error) GTEST_SKIP() << "no sparse files here: " << error.message();

    std::unique_ptr<Sender> over =
        Sender::newSender(loopbackTarget(closedPort()), pathToUtf8(overLimit), fastSenderOptions());
    SenderState overState = waitFinal(*over);
    // The port refuses connections, so this key also shows that the size is checked before
    // connecting.
    EXPECT_EQ(errorKeyOf(overState), "error.file_too_large") << statusText(overState);

    // The limit itself passes the check: the failure is the refused connection.
    std::unique_ptr<Sender> limit =
        Sender::newSender(loopbackTarget(closedPort()), pathToUtf8(atLimit), fastSenderOptions());
    SenderState limitState = waitFinal(*limit);
    EXPECT_EQ(limitState.status.key, "send.error");
    // A refused connection has no catalog key. Together with send.error this means that the size
    // check was passed.
    EXPECT_EQ(errorKeyOf(limitState), "") << statusText(limitState);
}

// Whoever drives a sender is told the moment it ends, once, whatever the end:
// the final status is already published when the notice comes.
TEST_F(SenderTest, FinishedNoticeComesOnceForEveryKindOfEnd) {
    RunningReceiver receiver(receiverOptions());
    ASSERT_TRUE(receiver.ok());
    ASSERT_TRUE(eventually([&] { return receiver.receiver->snapshot().port > 0; }));
    FakePeer stalled(stall);
    ASSERT_NE(stalled.port(), 0);

    struct Case {
        const char* end;
        std::uint16_t port;
        bool cancel;
    };
    const Case cases[] = {
        {"send.done", receiver.fallback().port, false},
        {"send.error", closedPort(), false},
        {"send.cancelled", stalled.port(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        ChangeCounter notices;
        std::unique_ptr<Sender> sender;
        SenderOptions options = fastSenderOptions();
        // The counter is captured by value and its copy is bumped, so the test relies on copies of
        // a ChangeCounter sharing one count.
        options.onFinished = [notices]() mutable { notices.bump(); };
        // The sender to be cancelled needs more data than the socket buffers take, so that it is
        // still running when cancel comes. The others send 100 bytes.
        std::string content = patterned(c.cancel ? 32 << 20 : 100);
        sender = Sender::newSender(loopbackTarget(c.port), writeFile(source_, "n.bin", content), options);
        if (c.cancel) {
            ASSERT_EQ(waitForKey(*sender, "send.progress_known").status.key, "send.progress_known");
            // Progress alone must not count as an end.
            EXPECT_EQ(notices.value(), 0u);
            sender->cancel();
        }
        // No polling: the notice itself ends this wait.
        EXPECT_EQ(notices.waitPast(0, Context(), 20s), 1u);
        SenderState state = sender->snapshot();
        EXPECT_FALSE(state.active);
        EXPECT_EQ(state.status.key, c.end) << statusText(state);
        // Ending it again, in both ways, must not bring a second notice.
        sender->cancel();
        sender->close();
        EXPECT_EQ(notices.value(), 1u);
    }
}

// A failure is marked as the connection's when the receiver refused or
// closed the connection before its reply (as one with no room for it does),
// and not when the file, the address or the receiver's own answer failed it.
TEST_F(SenderTest, FailuresOfTheConnectionAreMarkedAsSuch) {
    // Closes without reading a byte, as a receiver with no room for the connection would.
    FakePeer closesAtOnce([](TcpConnection& connection, const Signal&) { connection.close(); });
    FakePeer readsThenCloses([](TcpConnection& connection, const Signal&) {
        connection.setReadDeadline(SteadyClock::now() + 20s);
        if (!wire::readHeader(connection)) return;
        MemoryWriter sink;
        (void)wire::readBody(connection, sink);
        connection.close();
    });
    // Leaves the rest of a 3 MiB stream unread, so the close resets the connection while the
    // sender is still writing.
    FakePeer readsHeaderThenCloses([](TcpConnection& connection, const Signal&) {
        connection.setReadDeadline(SteadyClock::now() + 20s);
        (void)wire::readHeader(connection);
        connection.close();
    });
    FakePeer answersNo(answerDiskFull);
    RunningReceiver receiver(receiverOptions());
    ASSERT_TRUE(receiver.ok());
    ASSERT_TRUE(eventually([&] { return receiver.receiver->snapshot().port > 0; }));
    const std::string present = writeFile(source_, "c.txt", "abc");
    const std::string large = writeFile(source_, "large.bin", patterned(3 << 20));
    // The field unconfirmed is true only in the two cases where the peer read the whole stream and
    // then closed without a reply: the file may have been saved there, but nobody said so.
    struct Case {
        const char* what;
        std::uint16_t port;
        std::string path;
        std::string key;
        bool connectionFailed;
        bool unconfirmed = false;
    };
    // The closed port comes first as the plain refusal. The receiver's negative answer is not a
    // connection failure, because a reply did arrive; the missing file and port 0 fail before any
    // connection is made.
    const Case cases[] = {
        {"refused", closedPort(), present, "send.error", true},
        {"closed before reading", closesAtOnce.port(), present, "send.error", true},
        {"closed before reading, large", closesAtOnce.port(), large, "send.error", true},
        {"reset after the header", readsHeaderThenCloses.port(), large, "send.error", true},
        {"closed before the reply", readsThenCloses.port(), present, "send.error", true, true},
        {"closed before the reply, large", readsThenCloses.port(), large, "send.error", true, true},
        {"the receiver's answer", answersNo.port(), present, "send.error", false},
        {"no such file", receiver.fallback().port, pathToUtf8(source_.dir() / "missing.txt"), "send.error", false},
        {"no address", 0, present, "send.error", false},
        {"confirmed", receiver.fallback().port, present, "send.done", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Sender> sender = Sender::newSender(loopbackTarget(c.port), c.path, fastSenderOptions());
        SenderState state = waitFinal(*sender);
        EXPECT_EQ(state.status.key, c.key) << statusText(state);
        EXPECT_EQ(state.connectionFailed, c.connectionFailed) << statusText(state);
        EXPECT_EQ(state.unconfirmed, c.unconfirmed) << statusText(state);
        sender->close();
    }
}

// Whether the receiver may have saved the file is told by the connection
// alone, also for files small enough to be written whole before the receiver
// closes: a receiver that closes a connection at once (as one without room
// does) leaves the stream unread, which its system answers with a reset, or
// closes before the stream reached it, which leaves bytes unacknowledged; one
// that read the whole stream and closed without a reply shows neither. Many
// tries of each, since which of the two signs comes is a race.
TEST_F(SenderTest, WhetherTheReceiverMayHaveSavedTheFileIsToldApart) {
    // Counted on the peer's worker threads and read by the test, hence atomic.
    std::atomic<int> saved{0};
    FakePeer closesAtOnce([](TcpConnection& connection, const Signal&) { connection.close(); });
    FakePeer savesWithoutReply([&saved](TcpConnection& connection, const Signal&) {
        connection.setReadDeadline(SteadyClock::now() + 20s);
        if (!wire::readHeader(connection)) return;
        MemoryWriter sink;
        // Counted before the close, so that once the sender has seen the connection end, the test
        // reads a count that already includes this file.
        if (!wire::readBody(connection, sink).err) ++saved;
        connection.close();
    });
    // From no content at all to 60,000 bytes, all small enough to be written whole before the
    // peer's close is noticed.
    const std::string sizes[] = {"", "abc", patterned(4096), patterned(60000)};
    constexpr int kTries = 25;
    for (std::size_t s = 0; s < std::size(sizes); ++s) {
        const std::string path = writeFile(source_, "s" + std::to_string(s) + ".bin", sizes[s]);
        SCOPED_TRACE(sizes[s].size());
        int unconfirmedAtOnce = 0;
        int notUnconfirmedSaved = 0;
        const int savedBefore = saved.load();
        for (int i = 0; i < kTries; ++i) {
            std::unique_ptr<Sender> atOnce = Sender::newSender(loopbackTarget(closesAtOnce.port()), path, fastSenderOptions());
            // Both senders run at the same time, which varies the timing between tries.
            std::unique_ptr<Sender> saving =
                Sender::newSender(loopbackTarget(savesWithoutReply.port()), path, fastSenderOptions());
            SenderState first = waitFinal(*atOnce);
            SenderState second = waitFinal(*saving);
            EXPECT_TRUE(first.connectionFailed) << statusText(first);
            EXPECT_TRUE(second.connectionFailed) << statusText(second);
            // Added up instead of checked in each try, so that a failure tells how many of the 25
            // tries went wrong.
            unconfirmedAtOnce += first.unconfirmed ? 1 : 0;
            notUnconfirmedSaved += second.unconfirmed ? 0 : 1;
            atOnce->close();
            saving->close();
        }
        // The saving peer must really have read each stream whole, or the unconfirmed marks of its
        // senders would prove nothing.
        EXPECT_EQ(saved.load() - savedBefore, kTries);
        EXPECT_EQ(unconfirmedAtOnce, 0) << "a connection closed at once never took the stream";
        EXPECT_EQ(notUnconfirmedSaved, 0) << "a saved file is never taken as not sent";
    }
}

// Once the whole stream is written the sender counts every byte as sent,
// while it waits for the reply.
TEST_F(SenderTest, WaitingForTheReplyCountsEveryByteSent) {
    FakePeer readsThenWaits([](TcpConnection& connection, const Signal& stopping) {
        connection.setReadDeadline(SteadyClock::now() + 20s);
        if (!wire::readHeader(connection)) return;
        MemoryWriter sink;
        if (wire::readBody(connection, sink).err) return;
        // The stream was read to its end but no reply follows, which keeps the sender in the
        // waiting status while the test looks at it.
        stopping.waitFor(60s);
    });
    SenderOptions options = fastSenderOptions();
    options.progressEvery = 1h;  // only the first chunk would show otherwise
    const std::string content = patterned(300000);
    std::unique_ptr<Sender> sender =
        Sender::newSender(loopbackTarget(readsThenWaits.port()), writeFile(source_, "w.bin", content), options);
    SenderState state = waitForKey(*sender, "send.waiting");
    ASSERT_EQ(state.status.key, "send.waiting") << statusText(state);
    // With progress updates an hour apart, the full count of 300,000 must come from the step to
    // the waiting status itself.
    EXPECT_EQ(state.sent, content.size());
    sender->close();
}

TEST_F(SenderTest, NoThreadEndsTheSenderWithAnError) {
    ChangeCounter notices;
    SenderOptions options = fastSenderOptions();
    options.onFinished = [notices]() mutable { notices.bump(); };
    // Makes the next thread start fail, and is set back to 0 right after the sender is made, so
    // that later threads in this process start as usual.
    failThreadStartsForTesting(1);
    std::unique_ptr<Sender> sender =
        Sender::newSender(loopbackTarget(closedPort()), writeFile(source_, "t.txt", "t"), options);
    failThreadStartsForTesting(0);
    // No waiting: with no task to run, the error must already be published when newSender returns.
    SenderState state = sender->snapshot();
    EXPECT_FALSE(state.active);
    EXPECT_EQ(state.status.key, "send.error") << statusText(state);
    ASSERT_NE(errorArg(state), nullptr);
    EXPECT_NE(errorArg(state)->text().find("cannot start a thread"), std::string::npos);
    // The notice is owed even though no task ever ran; whoever waits for it would otherwise wait
    // for good.
    EXPECT_EQ(notices.value(), 1u);
    sender->close();
}

}  // namespace
}  // namespace ambrix::netlan
