// The discovery scanner against fake receivers on 127.0.0.1 and a route
// source the test controls.
#include "support/eventually.h"
#include "netlan/scanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/tasks.h"
#include "base/unicode.h"
#include "fake_routes.h"
#include "wire/protocol.h"

namespace ambrix::netlan {
namespace {

using namespace std::chrono_literals;

constexpr IPv4 kLoopback{127, 0, 0, 1};
// One past the largest interface index a socket may be pinned to: opening a
// socket for a route with it fails before anything is bound, on every system
// (Wine binds UDP sockets even to addresses the machine does not have).
constexpr int kUnpinnableIndex = 16'777'216;
constexpr char kOwnID[] = "scanner-test-own-id";

// The port here is the one written into the announcement, not the UDP port the fake receiver
// listens on.
struct Answer {
    std::string id;
    std::string name;
    int port = 0;
};

// A receiver on 127.0.0.1 at a port of its own that answers every discovery
// request with the announcements it is told to send.
class FakeReceiver {
public:
    FakeReceiver() {
        Result<UdpSocketPtr> opened = listenUDP(Context(), Endpoint{kLoopback, 0}, nullptr);
        if (!opened) {
            ADD_FAILURE() << "listenUDP: " << opened.error().text();
            return;
        }
        socket_ = *opened;
        Result<Endpoint> local = socket_->localAddress();
        if (local) port_ = local->port;
        thread_ = std::thread([this] { serve(); });
    }

    // Closing must come before joining: serve() leaves its loop only when a read fails, so without
    // the close the join could wait forever.
    ~FakeReceiver() {
        if (socket_) socket_->close();
        if (thread_.joinable()) thread_.join();
    }

    std::uint16_t port() const { return port_; }

    // Takes effect from the next request that serve() handles. A round that has already copied the
    // old list still sends it.
    void answer(std::vector<Answer> answers) {
        std::lock_guard lock(mu_);
        answers_ = std::move(answers);
    }

    // A request is counted before its answers leave, so reaching a count does not mean that
    // round's answers have been sent. Rounds run one after another, though, so all earlier ones
    // are finished.
    int requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }

    // When the last announcement was about to leave; the epoch when none has.
    SteadyClock::time_point lastSent() const {
        std::lock_guard lock(mu_);
        return lastSent_;
    }

private:
    void serve() {
        std::vector<std::uint8_t> buffer(1024);
        for (;;) {
            Result<DiscoveryPacket> packet = readDiscoveryPacket(*socket_, buffer);
            if (!packet) return;  // closed
            if (packet->oversized || !wire::isRequest({buffer.data(), packet->size})) continue;
            std::vector<Answer> answers;
            {
                std::lock_guard lock(mu_);
                ++requests_;
                answers = answers_;
            }
            for (const Answer& a : answers) {
                Result<std::vector<std::uint8_t>> bytes = wire::encodeAnnouncement(a.id, a.name, a.port);
                if (!bytes) continue;
                {
                    // Taken before sending: the scanner hears it only later.
                    std::lock_guard lock(mu_);
                    lastSent_ = SteadyClock::now();
                }
                (void)sendDatagram(*socket_, *bytes, packet->from);
            }
        }
    }

    UdpSocketPtr socket_;
    std::uint16_t port_ = 0;
    // Started in the constructor body, when every field exists, and joined in the destructor body,
    // before any field is destroyed.
    std::thread thread_;
    mutable std::mutex mu_;  // guards the fields below
    std::vector<Answer> answers_;
    int requests_ = 0;
    SteadyClock::time_point lastSent_{};
};

ScanRoute loopbackRoute() {
    // Index 0: the socket is bound to 127.0.0.1 without being pinned.
    return ScanRoute{0, "loopback-test", kLoopback, {255, 0, 0, 0}, {kLoopback}};
}

// A second route on the loopback network: another local address, another key.
ScanRoute secondLoopbackRoute() {
    return ScanRoute{0, "loopback-two", {127, 0, 0, 2}, {255, 0, 0, 0}, {kLoopback}};
}

ScanRoute unopenableRoute() {
    return ScanRoute{kUnpinnableIndex, "unopenable-test", kLoopback, {255, 0, 0, 0}, {kLoopback}};
}

using testsupport::eventually;

const i18n::Value* argument(const i18n::Message& message, const std::string& name) {
    if (!message.args) return nullptr;
    auto it = message.args->find(name);
    return it == message.args->end() ? nullptr : &it->second;
}

// A missing argument and one of another type give different marker texts, so a failed comparison
// prints which of the two happened.
std::string errorArg(const i18n::Message& message) {
    const i18n::Value* value = argument(message, "error");
    if (!value) return "<absent>";
    const Error* err = std::get_if<Error>(&value->storage());
    return err ? err->text() : "<not an error>";
}

// Gives -1 both for a missing argument and for one that is not a 64-bit integer; the tests expect
// only positive counts, so -1 always fails them.
std::int64_t intArg(const i18n::Message& message, const std::string& name) {
    const i18n::Value* value = argument(message, name);
    if (!value) return -1;
    if (auto* n = std::get_if<std::int64_t>(&value->storage())) return *n;
    return -1;
}

std::string describe(const i18n::Message& status) {
    return status.key + " working=" + std::to_string(intArg(status, "working")) +
           " failed=" + std::to_string(intArg(status, "failed")) + " error=" + errorArg(status);
}

class ScannerTest : public ::testing::Test {
protected:
    ScannerPtr start(SteadyClock::duration interval = 200ms, SteadyClock::duration expire = 600ms) {
        scanner_ = newScanner(kOwnID, interval, expire, FakeRoutes::source(feed_), fake_.port());
        return scanner_;
    }

    void TearDown() override {
        feed_->open();
        if (scanner_) scanner_->close();
    }

    // A scanner with every option of `options` but the route source and the
    // port, which are the test's, and short durations.
    ScannerPtr startWith(ScannerOptions options) {
        options.interval = 200ms;
        options.expire = 600ms;
        options.answerWait = 150ms;
        options.routes = FakeRoutes::source(feed_);
        options.discoveryPort = fake_.port();
        scanner_ = newScanner(kOwnID, std::move(options));
        return scanner_;
    }

    bool statusIs(const std::string& key) { return scanner_->snapshot().status.key == key; }

    bool deviceCountIs(std::size_t count) { return scanner_->snapshot().devices.size() == count; }

    // Builds the expected device key: the quoted id, the receiver's address, then the key of the
    // route it was heard on.
    std::string loopbackKey(const std::string& id) {
        return quote(id) + "@127.0.0.1/" + key(loopbackRoute());
    }

    FakeReceiver fake_;
    // Shared with the route source handed to the scanner, so a test can change the routes while
    // scans are running.
    std::shared_ptr<FakeRoutes> feed_ = std::make_shared<FakeRoutes>();
    ScannerPtr scanner_;
};

TEST_F(ScannerTest, StartsWithStartingStatusWhileTheFirstScanWaits) {
    feed_->close();
    start();
    ScanSnapshot snapshot = scanner_->snapshot();
    EXPECT_EQ(snapshot.status.key, "scan.starting");
    EXPECT_TRUE(snapshot.devices.empty());
}

TEST_F(ScannerTest, NoRoutesGivesNoInterfacesAndAnEmptyList) {
    start();
    ASSERT_TRUE(eventually([&] { return statusIs("scan.no_interfaces"); }));
    EXPECT_TRUE(scanner_->snapshot().devices.empty());
}

TEST_F(ScannerTest, RouteSourceErrorWithoutRoutesAsksToRetry) {
    feed_->set(RoutesResult{{}, makeError("adapter list unreadable")});
    start();
    ASSERT_TRUE(eventually([&] { return statusIs("scan.error_retry"); }));
    EXPECT_EQ(errorArg(scanner_->snapshot().status), "adapter list unreadable");
}

TEST_F(ScannerTest, FindsAReceiverWithEveryDeviceField) {
    fake_.answer({{"phone-1", "Pixel", 40123}});
    feed_->set(RoutesResult{{loopbackRoute()}, Error()});
    start();
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1); }));
    ScanSnapshot snapshot = scanner_->snapshot();
    const Device& device = snapshot.devices.at(0);
    EXPECT_EQ(device.key, "\"phone-1\"@127.0.0.1/0/127.0.0.1");
    EXPECT_EQ(device.key, loopbackKey("phone-1"));
    EXPECT_EQ(device.id, "phone-1");
    EXPECT_EQ(device.name, "Pixel");
    EXPECT_EQ(device.ip, "127.0.0.1");
    EXPECT_EQ(device.port, 40123);
    EXPECT_EQ(device.localIp, "127.0.0.1");
    EXPECT_EQ(device.interfaceIndex, 0);
    EXPECT_EQ(device.interfaceName, "loopback-test");
    EXPECT_EQ(snapshot.status.key, "scan.on");
}

TEST_F(ScannerTest, OwnAnnouncementsAreIgnored) {
    // Sent first on the same socket: handled before the other one.
    fake_.answer({{kOwnID, "This PC", 4000}, {"other", "Other", 4001}});
    feed_->set(RoutesResult{{loopbackRoute()}, Error()});
    start();
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1); }));
    ASSERT_TRUE(eventually([&] { return fake_.requests() >= 3; }));
    ScanSnapshot snapshot = scanner_->snapshot();
    ASSERT_EQ(snapshot.devices.size(), 1u);
    EXPECT_EQ(snapshot.devices[0].id, "other");
}

TEST_F(ScannerTest, QuoteInIdIsEscapedInTheKey) {
    fake_.answer({{"a\"b\\c", "Quoted", 4000}});
    feed_->set(RoutesResult{{loopbackRoute()}, Error()});
    start();
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1); }));
    EXPECT_EQ(scanner_->snapshot().devices[0].key, "\"a\\\"b\\\\c\"@127.0.0.1/0/127.0.0.1");
}

TEST_F(ScannerTest, SortsByLowerCasedNameThenByKey) {
    fake_.answer({{"id-b", "Beta", 4000}, {"id-z", "same", 4000}, {"id-a", "alpha", 4000}, {"id-y", "Same", 4000}});
    feed_->set(RoutesResult{{loopbackRoute()}, Error()});
    start();
    ASSERT_TRUE(eventually([&] { return deviceCountIs(4); }));
    ScanSnapshot snapshot = scanner_->snapshot();
    std::vector<std::string> ids;
    for (const Device& device : snapshot.devices) ids.push_back(device.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"id-a", "id-b", "id-y", "id-z"}));
}

TEST_F(ScannerTest, SilentReceiverExpiresAfterTheExpiry) {
    fake_.answer({{"phone", "Phone", 4000}});
    feed_->set(RoutesResult{{loopbackRoute()}, Error()});
    start(200ms, 600ms);
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1); }));
    fake_.answer({});
    ASSERT_TRUE(eventually([&] { return deviceCountIs(0); }));
    // The time is noted before the datagram leaves, so the scanner hears it no earlier. If it
    // waits the full 600 ms after hearing, the silence measured here cannot be shorter. The 5 s
    // limit leaves room for slow machines.
    SteadyClock::duration silence = SteadyClock::now() - fake_.lastSent();
    EXPECT_GE(silence, 600ms);
    EXPECT_LT(silence, 5s);
}

TEST_F(ScannerTest, ListedReceiverStaysWhileItAnswers) {
    fake_.answer({{"phone", "Phone", 4000}});
    feed_->set(RoutesResult{{loopbackRoute()}, Error()});
    start(100ms, 600ms);
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1); }));
    SteadyClock::time_point until = SteadyClock::now() + 1500ms;
    while (SteadyClock::now() < until) {
        ASSERT_EQ(scanner_->snapshot().devices.size(), 1u);
        std::this_thread::sleep_for(50ms);
    }
}

// A watcher waits on the change counter: it moves when a receiver appears and
// when it expires, and stays put while a listed receiver merely keeps answering.
TEST_F(ScannerTest, ChangesMoveWithTheListNotWithRenewals) {
    fake_.answer({{"phone", "Phone", 4000}});
    feed_->set(RoutesResult{{loopbackRoute()}, Error()});
    start(100ms, 800ms);
    const ChangeCounter& changes = scanner_->changes();
    std::uint64_t seen = 0;
    SteadyClock::time_point deadline = SteadyClock::now() + 10s;
    while (!(deviceCountIs(1) && statusIs("scan.on"))) {
        ASSERT_LT(SteadyClock::now(), deadline);
        seen = changes.waitPast(seen, Context(), 10s);
    }

    std::uint64_t listed = changes.value();
    int requests = fake_.requests();
    ASSERT_TRUE(eventually([&] { return fake_.requests() >= requests + 4; }));
    EXPECT_EQ(changes.value(), listed);

    fake_.answer({});
    EXPECT_GT(changes.waitPast(listed, Context(), 10s), listed);
    ASSERT_TRUE(eventually([&] { return deviceCountIs(0); }));
}

TEST_F(ScannerTest, NoThreadShowsTheErrorInTheStatus) {
    failThreadStartsForTesting(1);
    start();
    failThreadStartsForTesting(0);
    ScanSnapshot snapshot = scanner_->snapshot();
    EXPECT_EQ(snapshot.status.key, "scan.error_retry");
    EXPECT_NE(errorArg(snapshot.status).find("cannot start a thread"), std::string::npos) << errorArg(snapshot.status);
    scanner_->close();
}

TEST_F(ScannerTest, RefreshEmptiesAtOnceAndCoalescesRequests) {
    fake_.answer({{"phone", "Phone", 4000}});
    feed_->set(RoutesResult{{loopbackRoute()}, Error()});
    start(1h, 1h);
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1) && statusIs("scan.on"); }));
    ASSERT_EQ(fake_.requests(), 1);

    feed_->close();
    int callsBefore = feed_->calls();
    scanner_->refresh();
    ScanSnapshot snapshot = scanner_->snapshot();
    EXPECT_TRUE(snapshot.devices.empty());
    EXPECT_EQ(snapshot.status.key, "scan.refreshing");
    // The scan for the first call is now held inside the route source; the
    // next ten share one pending request.
    ASSERT_TRUE(eventually([&] { return feed_->calls() == callsBefore + 1; }));
    for (int i = 0; i < 10; ++i) scanner_->refresh();
    EXPECT_EQ(scanner_->snapshot().status.key, "scan.refreshing");
    feed_->open();

    ASSERT_TRUE(eventually([&] { return fake_.requests() == 3; }));
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1) && statusIs("scan.on"); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fake_.requests(), 3);
    EXPECT_EQ(feed_->calls(), callsBefore + 2);
}

TEST_F(ScannerTest, VanishedRouteDropsItsDevicesAtTheNextScan) {
    fake_.answer({{"phone", "Phone", 4000}});
    feed_->set(RoutesResult{{loopbackRoute()}, Error()});
    start(200ms, 1h);
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1); }));
    feed_->set(RoutesResult{});
    ASSERT_TRUE(eventually([&] { return deviceCountIs(0); }, 3s));
    ASSERT_TRUE(eventually([&] { return statusIs("scan.no_interfaces"); }));
    // Its socket is closed: answers to earlier requests cannot list it again.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(scanner_->snapshot().devices.empty());
}

TEST_F(ScannerTest, ReceiverHeardOnTwoRoutesIsListedTwice) {
    fake_.answer({{"phone", "Phone", 4000}});
    feed_->set(RoutesResult{{loopbackRoute(), secondLoopbackRoute()}, Error()});
    start(200ms, 1h);
    ASSERT_TRUE(eventually([&] { return deviceCountIs(2); }));
    std::vector<Device> devices = scanner_->snapshot().devices;
    EXPECT_EQ(devices[0].id, devices[1].id);
    std::set<std::string> keys{devices[0].key, devices[1].key};
    EXPECT_EQ(keys, (std::set<std::string>{"\"phone\"@127.0.0.1/0/127.0.0.1", "\"phone\"@127.0.0.1/0/127.0.0.2"}));
    std::set<std::string> interfaces{devices[0].interfaceName, devices[1].interfaceName};
    EXPECT_EQ(interfaces, (std::set<std::string>{"loopback-test", "loopback-two"}));

    // Only the vanished route's entry goes; the other stays without expiring.
    feed_->set(RoutesResult{{loopbackRoute()}, Error()});
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1); }, 3s));
    std::this_thread::sleep_for(400ms);
    devices = scanner_->snapshot().devices;
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].localIp, "127.0.0.1");
    EXPECT_EQ(devices[0].interfaceName, "loopback-test");
}

TEST_F(ScannerTest, RouteThatCannotOpenMakesThePartialStatus) {
    fake_.answer({{"phone", "Phone", 4000}});
    feed_->set(RoutesResult{{loopbackRoute(), unopenableRoute()}, Error()});
    start();
    ASSERT_TRUE(eventually([&] { return statusIs("scan.partial"); })) << describe(scanner_->snapshot().status);
    i18n::Message status = scanner_->snapshot().status;
    EXPECT_EQ(intArg(status, "working"), 1);
    EXPECT_EQ(intArg(status, "failed"), 1);
    EXPECT_EQ(errorArg(status).rfind("unopenable-test (127.0.0.1): ", 0), 0u) << errorArg(status);
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1); }));
}

TEST_F(ScannerTest, OnlyFailingRoutesGiveTheSendError) {
    feed_->set(RoutesResult{{unopenableRoute()}, Error()});
    start();
    ASSERT_TRUE(eventually([&] { return statusIs("scan.send_error"); })) << describe(scanner_->snapshot().status);
    EXPECT_EQ(errorArg(scanner_->snapshot().status).rfind("unopenable-test (127.0.0.1): ", 0), 0u);
}

TEST_F(ScannerTest, RouteSourceErrorBesideRoutesCountsAsOneFailure) {
    feed_->set(RoutesResult{{loopbackRoute()}, makeError("eth9: addresses unreadable")});
    start();
    ASSERT_TRUE(eventually([&] { return statusIs("scan.partial"); }));
    i18n::Message status = scanner_->snapshot().status;
    EXPECT_EQ(intArg(status, "working"), 1);
    EXPECT_EQ(intArg(status, "failed"), 1);
    EXPECT_EQ(errorArg(status), "eth9: addresses unreadable");
}

TEST_F(ScannerTest, FailedReaderAsksToRetryAndTheNextScanReopensItsRoute) {
    fake_.answer({{"phone", "Phone", 4000}});
    feed_->set(RoutesResult{{loopbackRoute()}, Error()});
    auto failures = std::make_shared<std::atomic<int>>(1);
    ScannerOptions options;
    options.interval = 1h;  // only Refresh scans again
    options.expire = 1h;
    options.routes = FakeRoutes::source(feed_);
    options.discoveryPort = fake_.port();
    options.readPacket = [failures](UdpSocket& socket, std::span<std::uint8_t> data) -> Result<DiscoveryPacket> {
        if (failures->fetch_sub(1) > 0) return makeError("socket torn down");
        return readDiscoveryPacket(socket, data);
    };
    scanner_ = newScanner(kOwnID, std::move(options));
    ASSERT_TRUE(eventually([&] { return statusIs("scan.error_retry"); })) << describe(scanner_->snapshot().status);
    EXPECT_EQ(errorArg(scanner_->snapshot().status), "socket torn down");
    EXPECT_TRUE(scanner_->snapshot().devices.empty());

    scanner_->refresh();
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1); }));
    EXPECT_EQ(scanner_->snapshot().status.key, "scan.on");
}

TEST_F(ScannerTest, ListIsCappedAt256AndKeepsTheListedOnes) {
    std::vector<Answer> answers;
    for (int i = 0; i < 300; ++i) answers.push_back({"device-" + std::to_string(1000 + i), "Many", 4000});
    fake_.answer(answers);
    feed_->set(RoutesResult{{loopbackRoute()}, Error()});
    start(200ms, 1h);
    ASSERT_TRUE(eventually([&] { return deviceCountIs(kMaxDevices); }));
    std::set<std::string> first;
    for (const Device& device : scanner_->snapshot().devices) first.insert(device.key);
    int requests = fake_.requests();
    ASSERT_TRUE(eventually([&] { return fake_.requests() >= requests + 3; }));
    std::set<std::string> later;
    for (const Device& device : scanner_->snapshot().devices) later.insert(device.key);
    EXPECT_EQ(later, first);
}

TEST_F(ScannerTest, CloseReturnsPromptlyAndIsIdempotent) {
    fake_.answer({{"phone", "Phone", 4000}});
    feed_->set(RoutesResult{{loopbackRoute()}, Error()});
    start();
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1); }));
    SteadyClock::time_point before = SteadyClock::now();
    scanner_->close();
    EXPECT_LT(SteadyClock::now() - before, 1s);
    scanner_->close();
    int requests = fake_.requests();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(fake_.requests(), requests);  // no scan after Close
}

// --- Receivers added by address ---

// A route whose broadcasts reach nobody: the fake receiver listens on
// 127.0.0.1 only.
ScanRoute deafRoute() { return ScanRoute{0, "loopback-test", kLoopback, {255, 0, 0, 0}, {IPv4{127, 0, 0, 9}}}; }

// The system's route toward every address leaves from 127.0.0.1.
Result<IPv4> towardLoopback(const IPv4&) { return kLoopback; }

// Holds a lookup until the test lets it go.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mu_);
        opened_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable opened_;
    bool open_ = false;
};

std::vector<std::string> noteKeys(const ScanSnapshot& snapshot) {
    std::vector<std::string> keys;
    for (const i18n::Message& note : snapshot.addressNotes) keys.push_back(note.key);
    return keys;
}

TEST_F(ScannerTest, AddedAddressFindsTheReceiverBroadcastsMiss) {
    fake_.answer({{"phone-1", "Pixel", 40123}});
    feed_->set(RoutesResult{{deafRoute()}, Error()});
    ScannerOptions options;
    options.addresses = {"127.0.0.1"};
    options.toward = towardLoopback;
    startWith(options);
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1); }));
    ScanSnapshot snapshot = scanner_->snapshot();
    EXPECT_EQ(snapshot.devices[0].addedAs, "127.0.0.1");
    EXPECT_EQ(snapshot.devices[0].key, loopbackKey("phone-1"));
    EXPECT_EQ(snapshot.devices[0].localIp, "127.0.0.1");
    // It keeps answering: no note, also after the answer wait.
    std::this_thread::sleep_for(500ms);
    snapshot = scanner_->snapshot();
    EXPECT_EQ(snapshot.status.key, "scan.on");
    EXPECT_TRUE(snapshot.addressNotes.empty()) << noteKeys(snapshot).size();
}

TEST_F(ScannerTest, AReceiverBroadcastsFindIsMarkedWhenItsAddressWasAdded) {
    fake_.answer({{"phone-1", "Pixel", 40123}});
    feed_->set(RoutesResult{{loopbackRoute()}, Error()});
    ScannerOptions options;
    options.toward = towardLoopback;
    startWith(options);
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1); }));
    EXPECT_EQ(scanner_->snapshot().devices[0].addedAs, "");
    scanner_->setAddresses({"127.0.0.1"});
    ASSERT_TRUE(eventually([&] { return scanner_->snapshot().devices.at(0).addedAs == "127.0.0.1"; }));
    EXPECT_EQ(scanner_->snapshot().devices.size(), 1u);
}

// A wrong or silent address is named in a note of its own and delays nothing:
// the receiver the broadcasts find is listed as soon as without it, while a
// host name's lookup still hangs.
TEST_F(ScannerTest, WrongOrSilentAddressesGetNotesAndDelayNothing) {
    struct Case {
        const char* address;
        const char* note;
    };
    const Case cases[] = {
        {"127.0.0.7", "scan.address_silent"},       // nobody answers there
        {"nowhere.test", "scan.address_unknown"},   // the lookup fails
        {"198.51.100.77", "scan.address_unreachable"},  // no route toward it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        fake_.answer({{"phone-1", "Pixel", 40123}});
        feed_->set(RoutesResult{{loopbackRoute()}, Error()});
        // Shared with the lookup task, which may outlive this round.
        auto gate = std::make_shared<Gate>();
        ScannerOptions options;
        options.addresses = {"hangs.test", c.address};
        options.toward = [](const IPv4& ip) -> Result<IPv4> {
            if (ip == IPv4{198, 51, 100, 77}) return makeError("network unreachable");
            return kLoopback;
        };
        options.resolve = [gate](const std::string& name) -> Result<IPv4> {
            if (name == "nowhere.test") return makeError("lookup nowhere.test: no such host");
            gate->wait();
            return makeError("lookup hangs.test: given up");
        };
        const SteadyClock::time_point started = SteadyClock::now();
        startWith(options);
        ASSERT_TRUE(eventually([&] { return deviceCountIs(1); }));
        // The first scan answers at once; a scan takes 200 ms here.
        EXPECT_LT(SteadyClock::now() - started, 2s);
        ASSERT_TRUE(eventually([&] {
            std::vector<std::string> keys = noteKeys(scanner_->snapshot());
            return keys == std::vector<std::string>{c.note};
        })) << noteKeys(scanner_->snapshot()).size();
        const i18n::Message note = scanner_->snapshot().addressNotes.at(0);
        ASSERT_NE(argument(note, "address"), nullptr);
        EXPECT_EQ(*argument(note, "address")->text(), c.address);
        EXPECT_EQ(scanner_->snapshot().status.key, "scan.on");
        EXPECT_EQ(scanner_->snapshot().devices.at(0).addedAs, "");
        gate->open();
        scanner_->close();
    }
}

TEST_F(ScannerTest, HostNameIsLookedUpAndAnsweringReceiverListed) {
    fake_.answer({{"phone-1", "Pixel", 40123}});
    feed_->set(RoutesResult{{deafRoute()}, Error()});
    std::atomic<int> lookups{0};
    ScannerOptions options;
    options.addresses = {"phone.test"};
    options.toward = towardLoopback;
    options.resolve = [&](const std::string& name) -> Result<IPv4> {
        ++lookups;
        if (name != "phone.test") return makeError("unexpected name");
        return kLoopback;
    };
    startWith(options);
    ASSERT_TRUE(eventually([&] { return deviceCountIs(1); }));
    EXPECT_EQ(scanner_->snapshot().devices[0].addedAs, "phone.test");
    // Looked up again only once the answer is old (60 s by default).
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(lookups.load(), 1);
}

TEST_F(ScannerTest, RemovedAddressDropsItsReceiverAndNoteAtOnce) {
    fake_.answer({{"phone-1", "Pixel", 40123}});
    feed_->set(RoutesResult{{deafRoute()}, Error()});
    ScannerOptions options;
    options.addresses = {"127.0.0.1", "127.0.0.7"};
    options.toward = towardLoopback;
    startWith(options);
    ASSERT_TRUE(eventually([&] {
        ScanSnapshot snapshot = scanner_->snapshot();
        return snapshot.devices.size() == 1 && snapshot.addressNotes.size() == 1;
    }));
    scanner_->setAddresses({});
    ScanSnapshot snapshot = scanner_->snapshot();
    EXPECT_TRUE(snapshot.devices.empty());
    EXPECT_TRUE(snapshot.addressNotes.empty());
    // And it is not asked any more.
    const int asked = fake_.requests();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(fake_.requests(), asked);
    EXPECT_TRUE(scanner_->snapshot().devices.empty());
}

}  // namespace
}  // namespace ambrix::netlan
