// TCP connections and listeners over real sockets: on loopback everywhere, and
// on the test adapter ambrix0 (198.51.100.1/24, where nobody answers for
// 198.51.100.77) only inside the test runner's private network namespace;
// without AMBRIX_TEST_NETWORK those tests skip.
#include "support/environment.h"
#include "netlan/tcp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace ambrix::netlan {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr IPv4 kLoopback{127, 0, 0, 1};
constexpr IPv4 kAmbrix0{198, 51, 100, 1};
constexpr IPv4 kAmbrix1{203, 0, 113, 1};
// On ambrix0's subnet, but nobody answers for it: a connect there hangs.
constexpr Endpoint kSilent{{198, 51, 100, 77}, 80};
// Bound of everything that should happen "promptly".
constexpr auto kPrompt = 5s;

Endpoint at(const IPv4& ip, std::uint16_t port = 0) { return {ip, port}; }

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TcpListenerPtr listenOn(const Endpoint& local) {
    Result<TcpListenerPtr> listener = listenTCP(Context(), local, {});
    if (!listener) {
        ADD_FAILURE() << listener.error().text();
        return nullptr;
    }
    return *listener;
}

// A connected pair over loopback (or between two given addresses); reads that
// are expected to get data carry a deadline, so that a lost byte fails the
// test instead of hanging it.
struct Pair {
    TcpListenerPtr listener;
    std::shared_ptr<TcpConnection> client;
    StreamConnectionPtr server;
};

Pair connectPair(const IPv4& listenIP = kLoopback, std::optional<Endpoint> local = std::nullopt) {
    Pair pair;
    pair.listener = listenOn(at(listenIP));
    if (!pair.listener) return pair;
    Result<std::shared_ptr<TcpConnection>> client =
        dialTCP(Context(), at(listenIP, pair.listener->port()), local, {}, kPrompt);
    if (!client) {
        ADD_FAILURE() << client.error().text();
        return pair;
    }
    pair.client = *client;
    // The connection is complete and queued: accept does not block.
    Result<StreamConnectionPtr> server = pair.listener->accept();
    if (!server) {
        ADD_FAILURE() << server.error().text();
        return pair;
    }
    pair.server = *server;
    return pair;
}

std::string readString(StreamConnection& connection, std::size_t size) {
    connection.setReadDeadline(SteadyClock::now() + kPrompt);
    std::string text(size, '\0');
    Error err = readFull(connection, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
    EXPECT_FALSE(err) << err.text();
    return text;
}

// Runs `call` on another thread and closes both ends of the pair if it has
// not returned within kPrompt, so that a deadline or close that does not work
// fails the test instead of hanging it.
template <class Call>
auto guarded(Pair& pair, Call call) {
    auto future = std::async(std::launch::async, call);
    if (future.wait_for(kPrompt) != std::future_status::ready) {
        ADD_FAILURE() << "still blocked after 5 s; closing both ends";
        pair.client->close();
        pair.server->close();
    }
    return future.get();
}

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

TEST(Tcp, ListenerPortDialAndBytesBothWays) {
    Pair pair = connectPair();
    ASSERT_TRUE(pair.server);
    EXPECT_NE(pair.listener->port(), 0);
    EXPECT_EQ(pair.client->remote(), at(kLoopback, pair.listener->port()));
    Result<Endpoint> clientLocal = pair.client->localAddress();
    ASSERT_TRUE(clientLocal.ok()) << clientLocal.error().text();
    EXPECT_EQ(pair.server->remoteText(), formatEndpoint(*clientLocal));

    ASSERT_FALSE(writeAll(*pair.client, asBytes("hello")));
    EXPECT_EQ(readString(*pair.server, 5), "hello");

    // More than the socket buffers hold: the writer must loop over partial sends.
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    auto sent = std::async(std::launch::async, [&] { return writeAll(*pair.server, asBytes(big)); });
    EXPECT_EQ(readString(*pair.client, big.size()), big);
    EXPECT_FALSE(sent.get());
}

TEST(Tcp, ReadAfterPeerClosedEndsWithEOF) {
    Pair pair = connectPair();
    ASSERT_TRUE(pair.server);
    ASSERT_FALSE(writeAll(*pair.client, asBytes("last")));
    pair.client->close();
    EXPECT_EQ(readString(*pair.server, 4), "last");
    std::uint8_t byte = 0;
    pair.server->setReadDeadline(SteadyClock::now() + kPrompt);
    IoResult end = pair.server->read({&byte, 1});
    EXPECT_EQ(end.n, 0u);
    EXPECT_TRUE(end.err.is(errEOF())) << end.err.text();
}

TEST(Tcp, ReadDeadlineWithoutDataTimesOut) {
    Pair pair = connectPair();
    ASSERT_TRUE(pair.server);
    std::uint8_t buffer[16];
    SteadyClock::time_point start = SteadyClock::now();
    pair.server->setReadDeadline(start + 100ms);
    IoResult result = guarded(pair, [&] { return pair.server->read(buffer); });
    double took = secondsSince(start);
    EXPECT_EQ(result.n, 0u);
    EXPECT_TRUE(result.err.is(errTimeout())) << result.err.text();
    EXPECT_EQ(result.err.text(), "i/o timeout");
    EXPECT_GE(took, 0.05);
    EXPECT_LT(took, 5.0);
}


// The bound of a read follows its deadline as it is now: after a short
// deadline ran out, a later one lets a read wait for data that comes after the
// short one and after more than one of the platform's wait slices; a
// connection with no deadline at all waits as long.
TEST(Tcp, ReadWaitsAsLongAsTheDeadlineSetLast) {
    for (const bool shortDeadlineFirst : {true, false}) {
        SCOPED_TRACE(shortDeadlineFirst ? "a later deadline after a short one" : "no deadline");
        Pair pair = connectPair();
        ASSERT_TRUE(pair.server);
        std::uint8_t byte = 0;
        if (shortDeadlineFirst) {
            pair.server->setReadDeadline(SteadyClock::now() + 30ms);
            EXPECT_TRUE(guarded(pair, [&] { return pair.server->read({&byte, 1}); }).err.is(errTimeout()));
            pair.server->setReadDeadline(SteadyClock::now() + kPrompt);
        }
        auto late = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(600ms);
            return writeAll(*pair.client, asBytes("z"));
        });
        IoResult got = guarded(pair, [&] { return pair.server->read({&byte, 1}); });
        EXPECT_FALSE(late.get());
        EXPECT_EQ(got.n, 1u) << got.err.text();
        EXPECT_EQ(byte, 'z');
    }
}

TEST(Tcp, PassedDeadlineFailsAtOnceAndLeavesTheDataForLater) {
    Pair pair = connectPair();
    ASSERT_TRUE(pair.server);
    ASSERT_FALSE(writeAll(*pair.client, asBytes("kept")));
    std::uint8_t byte = 0;
    pair.server->setReadDeadline(SteadyClock::now() - 1ms);
    IoResult late = pair.server->read({&byte, 1});
    EXPECT_EQ(late.n, 0u);
    EXPECT_TRUE(late.err.is(errTimeout())) << late.err.text();
    // A later deadline applies to the next read; nothing was consumed.
    EXPECT_EQ(readString(*pair.server, 4), "kept");

    pair.client->setWriteDeadline(SteadyClock::now() - 1ms);
    IoResult write = pair.client->write(asBytes("x"));
    EXPECT_EQ(write.n, 0u);
    EXPECT_TRUE(write.err.is(errTimeout())) << write.err.text();
}

TEST(Tcp, WriteDeadlineBoundsAWriteThePeerNeverReads) {
    Pair pair = connectPair();
    ASSERT_TRUE(pair.server);
    Bytes data(64 << 20, 0x5a);  // far more than both socket buffers hold
    SteadyClock::time_point start = SteadyClock::now();
    pair.client->setWriteDeadline(start + 200ms);
    IoResult result = guarded(pair, [&] { return pair.client->write(data); });
    double took = secondsSince(start);
    EXPECT_TRUE(result.err.is(errTimeout())) << result.err.text();
    EXPECT_LT(result.n, data.size());
    EXPECT_LT(took, 5.0);
}

// A receiver that gives up reads a part, then closes with data unread, which
// resets the connection: the sender's write, blocked on full buffers, ends at
// once with the reset rather than at its deadline (Wine does not always wake a
// blocked send for a reset; the race shows now and then, so it runs a few
// times).
TEST(Tcp, APeerResetEndsABlockedWriteAtOnce) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Pair pair = connectPair();
        ASSERT_TRUE(pair.server);
        Bytes data(64 << 20, 0x5a);  // far more than both socket buffers hold
        pair.client->setWriteDeadline(SteadyClock::now() + 120s);
        auto blocked = std::async(std::launch::async, [&] { return pair.client->write(data); });
        Bytes part(64 << 10);
        pair.server->setReadDeadline(SteadyClock::now() + kPrompt);
        ASSERT_FALSE(readFull(*pair.server, part));
        SteadyClock::time_point start = SteadyClock::now();
        pair.server->close();
        if (blocked.wait_for(kPrompt) != std::future_status::ready) {
            pair.client->close();  // so that the test can end
            ADD_FAILURE() << "the reset did not end the blocked write";
        }
        IoResult result = blocked.get();
        EXPECT_LT(secondsSince(start), 5.0);
        EXPECT_TRUE(result.err) << "the whole write went through";
        EXPECT_FALSE(result.err.is(errTimeout())) << result.err.text();
        EXPECT_LT(result.n, data.size());
    }
}

TEST(Tcp, CloseWakesABlockedRead) {
    Pair pair = connectPair();
    ASSERT_TRUE(pair.server);
    auto blocked = std::async(std::launch::async, [&] {
        std::uint8_t buffer[16];
        return pair.server->read(buffer);
    });
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout) << "read returned without data";
    SteadyClock::time_point start = SteadyClock::now();
    pair.server->close();
    if (blocked.wait_for(kPrompt) != std::future_status::ready) {
        // Unblock the reader so that the test can end; the failure stands.
        pair.client->close();
        FAIL() << "close did not wake the blocked read";
    }
    IoResult result = blocked.get();
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_TRUE(result.err.is(errClosed())) << result.err.text();

    // Closed for good: every later call fails the same way, and close is idempotent.
    pair.server->close();
    std::uint8_t byte = 0;
    EXPECT_TRUE(pair.server->read({&byte, 1}).err.is(errClosed()));
    EXPECT_TRUE(pair.server->write(asBytes("x")).err.is(errClosed()));
    // The peer sees the end of the stream.
    pair.client->setReadDeadline(SteadyClock::now() + kPrompt);
    IoResult peer = pair.client->read({&byte, 1});
    EXPECT_EQ(peer.n, 0u);
    EXPECT_TRUE(peer.err) << "peer read got data";
    EXPECT_FALSE(peer.err.is(errTimeout())) << "peer never saw the close";
}

// Closing a connection while other threads read from and write to it must
// wake them with errClosed, and nothing they do afterwards may reach another
// connection, even one that the system gave the same handle number: new
// connections made at once exchange their bytes intact.
TEST(Tcp, CloseUnderRunningCallsNeverReachesAnotherConnection) {
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        Pair old = connectPair();
        ASSERT_TRUE(old.server);
        // Each loops until a call fails, which the close must bring about.
        auto reader = std::async(std::launch::async, [&] {
            std::uint8_t buffer[256];
            IoResult last;
            while (!last.err) last = old.server->read(buffer);
            return last;
        });
        auto writer = std::async(std::launch::async, [&] {
            const Bytes stray(4096, 'O');
            IoResult last;
            while (!last.err) last = old.server->write(stray);
            return last;
        });
        std::this_thread::sleep_for(1ms);
        old.server->close();

        // New connections at once, while the old calls may still be winding down.
        for (int fresh = 0; fresh < 3; ++fresh) {
            Pair pair = connectPair();
            ASSERT_TRUE(pair.server);
            const std::string marker = "fresh " + std::to_string(round) + "/" + std::to_string(fresh);
            ASSERT_FALSE(pair.client->write(asBytes(marker)).err);
            pair.server->setReadDeadline(SteadyClock::now() + kPrompt);
            std::string got(marker.size(), '\0');
            std::size_t filled = 0;
            while (filled < got.size()) {
                IoResult part = pair.server->read(
                    {reinterpret_cast<std::uint8_t*>(got.data()) + filled, got.size() - filled});
                ASSERT_FALSE(part.err) << part.err.text();
                filled += part.n;
            }
            EXPECT_EQ(got, marker);
        }
        bool woken = reader.wait_for(kPrompt) == std::future_status::ready &&
                     writer.wait_for(kPrompt) == std::future_status::ready;
        // The peer's end lets stuck calls fail too, so that the test can end.
        old.client->close();
        ASSERT_TRUE(woken) << "close did not wake the reader and the writer";
        IoResult read = reader.get(), written = writer.get();
        EXPECT_TRUE(read.err.is(errClosed())) << read.err.text();
        EXPECT_TRUE(written.err.is(errClosed())) << written.err.text();
    }
}

TEST(Tcp, CloseWakesABlockedWrite) {
    Pair pair = connectPair();
    ASSERT_TRUE(pair.server);
    Bytes data(64 << 20, 0x5a);  // far more than both socket buffers hold; the peer never reads
    auto blocked = std::async(std::launch::async, [&] { return pair.client->write(data); });
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout) << "write returned early";
    SteadyClock::time_point start = SteadyClock::now();
    pair.client->close();
    if (blocked.wait_for(kPrompt) != std::future_status::ready) {
        pair.server->close();  // the reset ends the write so that the test can end
        ADD_FAILURE() << "close did not wake the blocked write";
    }
    IoResult result = blocked.get();
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_TRUE(result.err.is(errClosed())) << result.err.text();
    EXPECT_LT(result.n, data.size());
}

TEST(Tcp, CloseWakesABlockedAccept) {
    TcpListenerPtr listener = listenOn(at(kLoopback));
    ASSERT_TRUE(listener);
    auto blocked = std::async(std::launch::async, [&] { return listener->accept(); });
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout) << "accept returned without a connection";
    SteadyClock::time_point start = SteadyClock::now();
    listener->close();
    if (blocked.wait_for(kPrompt) != std::future_status::ready) {
        // Hand the accept a connection so that the test can end.
        (void)dialTCP(Context(), at(kLoopback, listener->port()), std::nullopt, {}, 1s);
        FAIL() << "close did not wake the blocked accept";
    }
    Result<StreamConnectionPtr> result = blocked.get();
    EXPECT_LT(secondsSince(start), 5.0);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(errClosed())) << result.error().text();
    listener->close();
    Result<StreamConnectionPtr> again = listener->accept();
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().is(errClosed()));
}

TEST(Tcp, DialToAClosedPortIsRefused) {
    std::uint16_t port = 0;
    {
        TcpListenerPtr listener = listenOn(at(kLoopback));
        ASSERT_TRUE(listener);
        port = listener->port();
        listener->close();
    }
    SteadyClock::time_point start = SteadyClock::now();
    Result<std::shared_ptr<TcpConnection>> dialed = dialTCP(Context(), at(kLoopback, port), std::nullopt, {}, 10s);
    ASSERT_FALSE(dialed.ok());
    std::string text = dialed.error().text();
    EXPECT_TRUE(startsWith(text, "dial tcp4 127.0.0.1:" + std::to_string(port) + ": ")) << text;
    EXPECT_FALSE(dialed.error().is(errTimeout())) << text;
    EXPECT_LT(secondsSince(start), 10.0);
}

TEST(Tcp, SecondListenerOnAPortInUseFails) {
    TcpListenerPtr first = listenOn(at(kLoopback));
    ASSERT_TRUE(first);
    Endpoint taken = at(kLoopback, first->port());
    Result<TcpListenerPtr> second = listenTCP(Context(), taken, {});
    ASSERT_FALSE(second.ok()) << "two listeners on port " << taken.port;
    EXPECT_TRUE(startsWith(second.error().text(), "listen tcp4 " + formatEndpoint(taken) + ": "))
        << second.error().text();
}

// A listener opened again takes its old port while that is free, though a
// connection it accepted still runs there, and another port when it is not.
TEST(Tcp, ListenerOpenedAgainTakesItsOldPortWhenFree) {
    TcpListenerPtr first = listenOn(at(kLoopback));
    ASSERT_TRUE(first);
    const std::uint16_t port = first->port();
    Result<std::shared_ptr<TcpConnection>> dialed = dialTCP(Context(), at(kLoopback, port), std::nullopt, {}, kPrompt);
    ASSERT_TRUE(dialed.ok()) << dialed.error().text();
    Result<StreamConnectionPtr> accepted = first->accept();
    ASSERT_TRUE(accepted.ok()) << accepted.error().text();
    first->close();

    Result<TcpListenerPtr> again = listenOnPortOrAny(Context(), kLoopback, port, {});
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ((*again)->port(), port);
    Result<TcpListenerPtr> elsewhere = listenOnPortOrAny(Context(), kLoopback, port, {});
    ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().text();
    EXPECT_NE((*elsewhere)->port(), port) << "two listeners on one port";
    (*accepted)->close();
    (*dialed)->close();
}

TEST(Tcp, EndedContextFailsAtOnce) {
    CancelScope scope{Context()};
    scope.cancel();
    Result<TcpListenerPtr> listener = listenTCP(scope.context(), at(kLoopback), {});
    ASSERT_FALSE(listener.ok());
    EXPECT_TRUE(listener.error().is(errCanceled()));
    EXPECT_EQ(listener.error().text(), "listen tcp4 127.0.0.1:0: context canceled");

    bool hookRan = false;
    Result<std::shared_ptr<TcpConnection>> dialed = dialTCP(
        scope.context(), at(kLoopback, 9), std::nullopt, [&](SocketHandle) { hookRan = true; return Error(); }, 1s);
    ASSERT_FALSE(dialed.ok());
    EXPECT_TRUE(dialed.error().is(errCanceled()));
    EXPECT_EQ(dialed.error().text(), "dial tcp4 127.0.0.1:9: context canceled");
    EXPECT_FALSE(hookRan);
}

TEST(Tcp, HookSeesTheFreshHandleAndItsErrorAborts) {
    Error refusal = makeError("hook says no");
    SocketHandle seen = kInvalidSocket;
    auto refuse = [&](SocketHandle handle) {
        seen = handle;
        return refusal;
    };
    Result<TcpListenerPtr> listener = listenTCP(Context(), at(kLoopback), refuse);
    ASSERT_FALSE(listener.ok());
    EXPECT_NE(seen, kInvalidSocket);
    EXPECT_TRUE(listener.error().is(refusal));
    EXPECT_EQ(listener.error().text(), "listen tcp4 127.0.0.1:0: hook says no");

    TcpListenerPtr open = listenOn(at(kLoopback));
    ASSERT_TRUE(open);
    seen = kInvalidSocket;
    Endpoint target = at(kLoopback, open->port());
    Result<std::shared_ptr<TcpConnection>> dialed = dialTCP(Context(), target, std::nullopt, refuse, kPrompt);
    ASSERT_FALSE(dialed.ok());
    EXPECT_NE(seen, kInvalidSocket);
    EXPECT_EQ(dialed.error().text(), "dial tcp4 " + formatEndpoint(target) + ": hook says no");

    // A hook that agrees lets both through.
    int calls = 0;
    auto agree = [&](SocketHandle) {
        ++calls;
        return Error();
    };
    Result<TcpListenerPtr> agreed = listenTCP(Context(), at(kLoopback), agree);
    ASSERT_TRUE(agreed.ok()) << agreed.error().text();
    Result<std::shared_ptr<TcpConnection>> through =
        dialTCP(Context(), at(kLoopback, (*agreed)->port()), std::nullopt, agree, kPrompt);
    EXPECT_TRUE(through.ok()) << through.error().text();
    EXPECT_EQ(calls, 2);
}

TEST(TcpNetwork, DialFromAChosenLocalAddress) {
    REQUIRE_TEST_NETWORK();
    Pair pair = connectPair(kAmbrix1, at(kAmbrix0));
    ASSERT_TRUE(pair.server);
    Result<Endpoint> local = pair.client->localAddress();
    ASSERT_TRUE(local.ok()) << local.error().text();
    EXPECT_EQ(local->ip, kAmbrix0);
    EXPECT_TRUE(startsWith(pair.server->remoteText(), "198.51.100.1:")) << pair.server->remoteText();
    ASSERT_FALSE(writeAll(*pair.server, asBytes("hi")));
    EXPECT_EQ(readString(*pair.client, 2), "hi");
}

TEST(TcpNetwork, CancelWhileConnectingReturnsPromptly) {
    REQUIRE_TEST_NETWORK();
    CancelScope scope{Context()};
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        scope.cancel();
    });
    SteadyClock::time_point start = SteadyClock::now();
    Result<std::shared_ptr<TcpConnection>> dialed = dialTCP(scope.context(), kSilent, std::nullopt, {}, 60s);
    double took = secondsSince(start);
    canceller.join();
    ASSERT_FALSE(dialed.ok()) << "connected to a silent address";
    EXPECT_TRUE(dialed.error().is(errCanceled())) << dialed.error().text();
    EXPECT_EQ(dialed.error().text(), "dial tcp4 198.51.100.77:80: context canceled");
    EXPECT_GE(took, 0.15);
    EXPECT_LT(took, 5.0);
}

TEST(TcpNetwork, DialTimeoutFailsWithTimeout) {
    REQUIRE_TEST_NETWORK();
    SteadyClock::time_point start = SteadyClock::now();
    Result<std::shared_ptr<TcpConnection>> dialed = dialTCP(Context(), kSilent, std::nullopt, {}, 200ms);
    double took = secondsSince(start);
    ASSERT_FALSE(dialed.ok()) << "connected to a silent address";
    EXPECT_TRUE(dialed.error().is(errTimeout())) << dialed.error().text();
    EXPECT_EQ(dialed.error().text(), "dial tcp4 198.51.100.77:80: i/o timeout");
    EXPECT_GE(took, 0.15);
    EXPECT_LT(took, 5.0);
}

}  // namespace
}  // namespace ambrix::netlan
