// The receiver as the window and the phones see it: its status line, discovery
// answers, files received through the fallback listener and the per-adapter
// listeners, folder changes, and stopping. Tests that ask through the test
// adapters ambrix0 (198.51.100.1/24) and ambrix1 (203.0.113.1/24) skip without
// AMBRIX_TEST_NETWORK.
#include "netlan/receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "base/hash_pipeline.h"
#include "base/tasks.h"
#include "netlan/scanner.h"
#include "receiver_fixture.h"

namespace ambrix::netlan {

using namespace std::chrono_literals;
namespace {

using namespace receiver_testing;

// ---- Creation ------------------------------------------------------------------

// Folder errors belong to PrepareFolder: a receiver only ever gets a prepared one.
TEST(ReceiverCreate, RejectsBadAnnouncementFieldsWithoutStarting) {
    TempFolder folder;
    Result<storage::PreparedFolder> prepared = storage::prepareFolder(folder.path());
    ASSERT_TRUE(prepared.ok()) << prepared.error().text();
    // 118 units of "a" and one character above U+FFFF (two units).
    const std::string name120 = std::string(118, 'a') + "\xF0\x9F\x98\x80";
    // Each row pairs one unacceptable field with one good one, so a rejection can come from that
    // field alone.
    struct Case {
        std::string id, name;
    };
    // Lengths are counted in UTF-16 units, not characters or bytes. The second row is 1 + 118 + 2
    // = 121 units but just 120 characters, so a check that counted characters would let it
    // through. The limits this pins are 120 units for a name and less than 65 for an id, and
    // neither may be empty.
    const Case cases[] = {
        {kId, std::string(121, 'n')},
        {kId, "a" + name120},
        {kId, ""},
        {"", kName},
        {std::string(65, 'i'), kName},
    };
    // One route source is shared by all the rejected attempts, so its single call counter speaks
    // for every one of them.
    auto fake = std::make_shared<FakeRoutes>();
    for (const Case& c : cases) {
        // The ids are plain ASCII, so size() already equals their unit count; the names need
        // javaLength because of the surrogate pair.
        SCOPED_TRACE("id units " + std::to_string(c.id.size()) + ", name units " +
                     std::to_string(wire::javaLength(c.name)));
        ReceiverOptions options = fastOptions();
        options.routeSource = FakeRoutes::source(fake);
        Result<std::unique_ptr<Receiver>> created = Receiver::newReceiver(c.id, c.name, *prepared, options);
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(i18n::errorKey(created.error()), "error.invalid_announcement") << created.error().text();
    }
    // A started receiver reads its routes right after opening its listener.
    std::this_thread::sleep_for(300ms);
    // Zero calls after the wait means that no rejected attempt left a background task behind.
    EXPECT_EQ(fake->calls(), 0);

    // The longest name is accepted and announced whole.
    ReceiverOptions options = fastOptions();
    options.routeSource = FakeRoutes::source(fake);
    Result<std::unique_ptr<Receiver>> created = Receiver::newReceiver(kId, name120, *prepared, options);
    ASSERT_TRUE(created.ok()) << created.error().text();
    ReceiverState state = waitForStatus(**created, "receive.on");
    // name120 ends in a surrogate pair, so a name cut even one unit short would differ here.
    EXPECT_EQ(argText(state.status, "name"), name120) << describe(state);
}

// ---- Status and discovery ------------------------------------------------------

// The real discovery port, once: the default options but the durations.
TEST(ReceiverStatus, StartsAndAnswersOnTheDefaultDiscoveryPortWithTheFallbackPort) {
    ReceiverOptions options = fastOptions();
    // This needs the real port to be free on the machine; if it were taken, the status would
    // settle on receive.advertise_unavailable instead of receive.on.
    options.discoveryPort = wire::kDiscoveryPort;
    RunningReceiver running(options);
    ASSERT_TRUE(running.ok());
    ReceiverState first = running.receiver->snapshot();
    EXPECT_TRUE(first.active);
    EXPECT_EQ(first.progress.key, "receive.waiting");
    // The receiver starts in the background while the snapshot is taken, so any of the three
    // stages may be seen, depending on timing.
    const std::set<std::string> early = {"receive.starting", "receive.tcp_starting_discovery", "receive.on"};
    EXPECT_TRUE(early.contains(first.status.key)) << describe(first);
    // Port 0 is tied to this one stage: the other two statuses are published with the fallback
    // listener already open, so they carry its port.
    if (first.status.key == "receive.starting") {
        EXPECT_EQ(first.port, 0);
    }

    ReceiverState on = running.waitFor("receive.on");
    EXPECT_TRUE(on.active);
    EXPECT_NE(on.port, 0);
    EXPECT_EQ(argText(on.status, "name"), kName);
    // The port appears twice in the state, as a number and as decimal text in the status
    // arguments, and the two must agree.
    EXPECT_EQ(argText(on.status, "port"), std::to_string(on.port));
    EXPECT_EQ(on.progress.key, "receive.waiting");

    // Through loopback no adapter route matches: the fallback port.
    Asker asker(loopbackRoute());
    // ASSERT rather than EXPECT, because everything below uses the socket.
    ASSERT_TRUE(asker.ok());
    Endpoint from;
    std::optional<wire::Announcement> got =
        asker.askUntil(Endpoint{kLoopback, wire::kDiscoveryPort}, {}, 10s, &from);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, kId);
    EXPECT_EQ(got->name, kName);
    EXPECT_EQ(got->port, on.port);
    // Answers leave from the discovery socket itself, so their source port is the discovery port
    // and not the announced one.
    EXPECT_EQ(from.port, wire::kDiscoveryPort);

    // The announced port must be usable and not just well formed, so a whole file goes through it.
    // The result of sendFile is the name the file was saved under.
    Result<std::string> saved = sendFile(running.fallback(), "hello.txt", "hello");
    ASSERT_TRUE(saved.ok()) << saved.error().text();
    EXPECT_EQ(*saved, "hello.txt");
    EXPECT_EQ(contentOf(running.folder.dir() / "hello.txt"), "hello");
}

// Until the adapter manager has finished its first pass, the advertiser does
// not start and the status shows the fallback port as starting.
TEST(ReceiverStatus, ShowsStartingDiscoveryUntilTheFirstAdapterPassEnds) {
    auto fake = std::make_shared<FakeRoutes>();
    // The gate is shut before the receiver exists, so its very first route listing is held.
    // Shutting it later could come after that listing had already returned.
    fake->close();
    ReceiverOptions options = fastOptions();
    options.routeSource = FakeRoutes::source(fake);
    // With an hour between passes, the pass held at the gate is the only one during the test, so
    // receive.on below has to come from that pass ending.
    options.routeRefresh = 1h;
    RunningReceiver running(options);
    ASSERT_TRUE(running.ok());
    ReceiverState starting = waitForStatus(*running.receiver, "receive.tcp_starting_discovery");
    EXPECT_EQ(starting.status.key, "receive.tcp_starting_discovery") << describe(starting);
    EXPECT_NE(starting.port, 0);
    // The manager must be inside the held listing before the silence below means anything;
    // otherwise the receiver might simply not have got that far.
    ASSERT_TRUE(eventually([&] { return fake->calls() == 1; }));

    Asker asker(loopbackRoute());
    ASSERT_TRUE(asker.ok());
    // A single request with a short wait: no answer is the expected outcome, so this costs the
    // full 300 ms on each run.
    EXPECT_FALSE(asker.askOnce(Endpoint{kLoopback, kTestDiscoveryPort}, 300ms));
    EXPECT_EQ(running.receiver->snapshot().status.key, "receive.tcp_starting_discovery");

    fake->open();
    ReceiverState on = running.waitFor("receive.on");
    // The same port before and after shows that the fallback listener opened once and was not
    // replaced when discovery began.
    EXPECT_EQ(on.port, starting.port);
    std::optional<wire::Announcement> got = asker.askUntil(Endpoint{kLoopback, kTestDiscoveryPort});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->port, starting.port);
}

// Silence alone could also mean that the advertiser is down, so the test first gets a proper
// answer, then sends the foreign datagrams, then a proper request again, and expects one answer to
// the whole batch.
TEST(ReceiverDiscovery, IgnoresDatagramsThatAreNotExactlyTheRequest) {
    RunningReceiver running;
    ASSERT_TRUE(running.ok());
    running.waitFor("receive.on");
    Asker asker(loopbackRoute());
    ASSERT_TRUE(asker.ok());
    const Endpoint to{kLoopback, kTestDiscoveryPort};
    ASSERT_TRUE(asker.askUntil(to));
    // Answers to earlier requests may still be on their way. Reading until 200 ms pass without one
    // keeps them from being counted against the foreign datagrams.
    while (asker.receive(200ms)) {
    }

    // The three variants are one byte too long, one byte too short, and the right length with a
    // different last byte. A check of the length alone or of a prefix alone would let one of them
    // pass.
    std::vector<std::uint8_t> longer = wire::request();
    longer.push_back(0);
    std::vector<std::uint8_t> shorter = wire::request();
    shorter.pop_back();
    std::vector<std::uint8_t> otherKind = wire::request();
    otherKind.back() = 2;
    for (const auto& foreign : {longer, shorter, otherKind}) asker.send(foreign, to);
    // The answers come in the order of the datagrams: a foreign one answered
    // would show up as a second announcement after this request's.
    asker.send(wire::request(), to);
    auto reply = asker.receive(2000ms);
    ASSERT_TRUE(reply);
    Result<wire::Announcement> decoded = wire::decodeAnnouncement(reply->first);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text();
    EXPECT_FALSE(asker.receive(500ms)) << "a foreign datagram was answered";
}

// One source asking thousands of times a second gets its burst and then two
// answers a second; a real scanner on another address, asking every 3
// seconds, finds the receiver all the while.
TEST(ReceiverDiscovery, AFloodFromOneSourceIsCutAndAScannerStillFindsTheReceiver) {
    REQUIRE_TEST_NETWORK();
    ScanRoute route0 = adapterRoute(kAmbrix0), route1 = adapterRoute(kAmbrix1);
    auto fake = std::make_shared<FakeRoutes>();
    // With both routes known, the flooded adapter and the scanner's adapter each get a listener,
    // and the two askers have different source addresses, which is what the answer budget is
    // counted by.
    fake->set({{route0, route1}, Error()});
    ReceiverOptions options = fastOptions();
    options.answerLimits = AnswerLimits{};  // the real budget
    options.routeSource = FakeRoutes::source(fake);
    RunningReceiver running(options);
    ASSERT_TRUE(running.ok());
    running.waitFor("receive.on");

    Asker flooder(route0);
    ASSERT_TRUE(flooder.ok());
    const Endpoint to0{route0.targets[0], kTestDiscoveryPort};
    // These two are shared between the flooding thread and the test. The flooder's socket needs no
    // lock, because the test reads from it only after joining the thread.
    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    const SteadyClock::time_point started = SteadyClock::now();
    std::thread flood([&] {
        // There is no pause between requests, so the rate is as high as the machine allows; the
        // count is checked below instead of assumed.
        while (flooding.load()) {
            flooder.send(wire::request(), to0);
            sent.fetch_add(1);
        }
    });
    auto scannerRoutes = std::make_shared<FakeRoutes>();
    scannerRoutes->set({{route1}, Error()});
    ScannerPtr scanner = newScanner("scanner-id", 3s, 12s, FakeRoutes::source(scannerRoutes), kTestDiscoveryPort);
    // The result is kept and checked after the join. An ASSERT here would leave the test with the
    // thread still joinable, and destroying a joinable std::thread ends the whole process.
    const bool found = eventually([&] { return !scanner->snapshot().devices.empty(); }, 8s);
    std::this_thread::sleep_until(started + 2s);  // long enough to count the rate
    flooding.store(false);
    flood.join();
    // Measured after the join, so the time covers the entire flood, including up to 8 s of waiting
    // for the scanner.
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
    scanner->close();
    EXPECT_TRUE(found) << "the scanner did not find the receiver during the flood";
    // Answers have been queueing in the flooder's socket all along; they are counted now, until
    // 300 ms bring no more.
    int answers = 0;
    while (flooder.receive(300ms)) ++answers;
    // Proves that the flood far exceeded the budget; with just a few requests sent, the upper
    // bound below would hold without any limiting.
    EXPECT_GT(sent.load(), 1000);
    EXPECT_GE(answers, 1);
    // A burst of 4, then 2 a second, plus 2 for timing slack. A flood of 2.0 s allows 4 + 4 + 2 =
    // 10 answers, one of 8.0 s allows 4 + 16 + 2 = 22.
    EXPECT_LE(answers, 4 + static_cast<int>(2 * seconds) + 2) << sent.load() << " requests in " << seconds << " s";
}

// Each test adapter answers with its own listener's port from its own address,
// and that listener receives files; the status keeps the fallback port.
TEST(ReceiverDiscovery, RequestThroughAnAdapterAnnouncesThatAdaptersListener) {
    REQUIRE_TEST_NETWORK();
    RunningReceiver running;  // the system's own routes
    ASSERT_TRUE(running.ok());
    // The status turns to receive.on after the first adapter pass, so the first answer to each
    // request below can already be required to carry the adapter's own port.
    ReceiverState on = running.waitFor("receive.on");
    std::set<int> ports;
    for (const IPv4& local : {kAmbrix0, kAmbrix1}) {
        ScanRoute route = adapterRoute(local);
        SCOPED_TRACE(key(route));
        Asker asker(route);
        ASSERT_TRUE(asker.ok());
        Endpoint from;
        std::optional<wire::Announcement> got =
            asker.askUntil(Endpoint{route.targets[0], kTestDiscoveryPort}, {}, 10s, &from);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->id, kId);
        EXPECT_EQ(got->name, kName);
        EXPECT_NE(got->port, on.port);
        // The reply's source address matters as well as its port: it has to be the address of the
        // adapter that was asked through.
        EXPECT_EQ(from.ip, local);
        ports.insert(got->port);

        // The file is named after the address, such as 198.51.100.1.txt, so the two rounds do not
        // collide in the shared folder.
        std::string file = formatIPv4(local) + ".txt";
        Result<std::string> saved = sendFile(Endpoint{local, got->port}, file, "via " + route.name);
        ASSERT_TRUE(saved.ok()) << saved.error().text();
        EXPECT_EQ(contentOf(running.folder.dir() / file), "via " + route.name);
    }
    // The set drops duplicates, so a size of 2 means that the adapters announced different ports.
    EXPECT_EQ(ports.size(), 2u);
    ReceiverState after = running.receiver->snapshot();
    EXPECT_EQ(after.status.key, "receive.on") << describe(after);
    EXPECT_EQ(after.port, on.port);
}

// Losing the discovery port must cost discovery only: the fallback listener keeps its port and
// keeps receiving throughout, and the status recovers without a restart.
TEST(ReceiverDiscovery, TakenDiscoveryPortStillReceivesAndRecoversWhenFreed) {
    // The port is taken on the wildcard address before the receiver is created, so the
    // advertiser's first attempt to open it already fails.
    Result<UdpSocketPtr> blocker = listenUDP(Context(), Endpoint{{0, 0, 0, 0}, kTestDiscoveryPort}, nullptr);
    ASSERT_TRUE(blocker.ok()) << blocker.error().text();
    // No adapter check after the first: the advertiser alone restores the status.
    ReceiverOptions options = fastOptions();
    options.routeRefresh = 1h;
    RunningReceiver running(options);
    ASSERT_TRUE(running.ok());
    ReceiverState unavailable = running.waitFor("receive.advertise_unavailable");
    EXPECT_NE(unavailable.port, 0);
    std::string error = argText(unavailable.status, "error");
    // The error text has to name the port, so that the user can tell which one is occupied.
    EXPECT_NE(error.find(std::to_string(kTestDiscoveryPort)), std::string::npos) << error;

    Result<std::string> saved = sendFile(running.fallback(), "still.txt", "still receiving");
    ASSERT_TRUE(saved.ok()) << saved.error().text();
    EXPECT_EQ(contentOf(running.folder.dir() / "still.txt"), "still receiving");

    (*blocker)->close();
    ReceiverState on = running.waitFor("receive.on");
    // An unchanged port shows that recovery touched discovery alone and left the fallback listener
    // open.
    EXPECT_EQ(on.port, unavailable.port);
    Asker asker(loopbackRoute());
    ASSERT_TRUE(asker.ok());
    std::optional<wire::Announcement> got = asker.askUntil(Endpoint{kLoopback, kTestDiscoveryPort});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->port, on.port);
}

// ---- Per-adapter routes --------------------------------------------------------

TEST(ReceiverRoutes, ListenersFollowTheRouteSource) {
    // Walks the route list through four states, none, the first, both, the second, on one running
    // receiver. After each step it checks the adapter that changed and also the one that did not.
    REQUIRE_TEST_NETWORK();
    ScanRoute route0 = adapterRoute(kAmbrix0), route1 = adapterRoute(kAmbrix1);
    auto fake = std::make_shared<FakeRoutes>();
    ReceiverOptions options = fastOptions();
    options.routeSource = FakeRoutes::source(fake);
    RunningReceiver running(options);
    ASSERT_TRUE(running.ok());
    const int fallback = running.waitFor("receive.on").port;
    Asker ask0(route0), ask1(route1);
    ASSERT_TRUE(ask0.ok() && ask1.ok());
    const Endpoint to0{route0.targets[0], kTestDiscoveryPort}, to1{route1.targets[0], kTestDiscoveryPort};
    // Conditions for askUntil: a new route list takes effect at the manager's next pass, so the
    // test keeps asking until the announced port has switched.
    auto isFallback = [&](const wire::Announcement& a) { return a.port == fallback; };
    auto notFallback = [&](const wire::Announcement& a) { return a.port != fallback; };

    // No routes: both adapters are answered with the fallback port, and no
    // address is listened on yet.
    EXPECT_TRUE(running.receiver->snapshot().addresses.empty());
    std::optional<wire::Announcement> got0 = ask0.askUntil(to0);
    ASSERT_TRUE(got0);
    EXPECT_EQ(got0->port, fallback);
    std::optional<wire::Announcement> got1 = ask1.askUntil(to1);
    ASSERT_TRUE(got1);
    EXPECT_EQ(got1->port, fallback);

    // ambrix0 appears.
    fake->set({{route0}, Error()});
    got0 = ask0.askUntil(to0, notFallback, 5s);
    // Fatal, because port0 is read from this answer and the later steps compare against it.
    ASSERT_TRUE(got0 && got0->port != fallback);
    const std::uint16_t port0 = got0->port;
    ASSERT_TRUE(sendFile(Endpoint{kAmbrix0, port0}, "a.txt", "a").ok());
    // One request and no condition: the adapter without a route must still give the fallback port
    // at the first try, where askUntil could hide a wrong answer by asking again.
    got1 = ask1.askOnce(to1, 1000ms);
    ASSERT_TRUE(got1);
    EXPECT_EQ(got1->port, fallback);
    EXPECT_EQ(running.receiver->snapshot().addresses, std::vector<std::string>{"198.51.100.1"});

    // ambrix1 appears too; ambrix0's listener is kept.
    fake->set({{route0, route1}, Error()});
    got1 = ask1.askUntil(to1, notFallback, 5s);
    ASSERT_TRUE(got1 && got1->port != fallback);
    const std::uint16_t port1 = got1->port;
    EXPECT_NE(port1, port0);
    // The unchanged port0 shows that the second pass kept the open listener. Closing and reopening
    // it would cut off a transfer in progress.
    got0 = ask0.askOnce(to0, 1000ms);
    ASSERT_TRUE(got0);
    EXPECT_EQ(got0->port, port0);
    std::vector<std::string> both = running.receiver->snapshot().addresses;
    // The order of the addresses is not part of what is tested, so both are sorted before
    // comparing.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"198.51.100.1", "203.0.113.1"}));

    // ambrix0 disappears: its listener closes, ambrix1's stays.
    fake->set({{route1}, Error()});
    got0 = ask0.askUntil(to0, isFallback, 5s);
    ASSERT_TRUE(got0);
    EXPECT_EQ(got0->port, fallback);
    // Dialled once, without retrying: by the time the fallback port is announced for this adapter,
    // its old listener has to be closed.
    EXPECT_FALSE(dial(Endpoint{kAmbrix0, port0}).ok()) << "ambrix0's listener is still open";
    got1 = ask1.askOnce(to1, 1000ms);
    ASSERT_TRUE(got1);
    EXPECT_EQ(got1->port, port1);
    ASSERT_TRUE(sendFile(Endpoint{kAmbrix1, port1}, "b.txt", "b").ok());
    EXPECT_EQ(running.receiver->snapshot().addresses, std::vector<std::string>{"203.0.113.1"});
    // Files from both listeners land in the one folder, and a.txt outlives the listener it came
    // through.
    EXPECT_EQ(entries(running.folder.dir()), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(running.receiver->snapshot().status.key, "receive.on");
}

// Route health in the status line; the fallback listener receives in every case.
TEST(ReceiverRoutes, FailuresShowAsPartialWhileTheFallbackReceives) {
    // Opening a listener on this address fails, which gives a route failure without touching any
    // real adapter.
    ScanRoute unbindable;  // an address no adapter here has
    unbindable.name = "ghost";
    unbindable.localIp = {192, 0, 2, 1};
    unbindable.mask = {255, 255, 255, 0};
    unbindable.targets = {{192, 0, 2, 255}, kLimitedBroadcast};
    // Its text is "eth9: no addresses", the form in which the status is expected to show it.
    const Error listing = errorf("%s: %w", {"eth9", errorf("no addresses", {})});
    struct Case {
        std::string what;
        RoutesResult routes;
        // The last three are checked for receive.route_partial only, so the row with all routes
        // open leaves them empty. The error is matched by its beginning, as the system's own
        // wording follows the address.
        std::string wantKey, wantWorking, wantFailed, wantErrorPrefix;
    };
    // A listing error counts as one more failure beside the routes that did not open. In "both
    // fail" loopback opens, giving 1 working, while the ghost route and the listing give 2 failed.
    // The error shown there is the route's; the listing's appears when no route failed.
    const Case cases[] = {
        {"listing fails outright", {{}, listing}, "receive.route_partial", "0", "1", "eth9: no addresses"},
        {"the only route fails", {{unbindable}, Error()}, "receive.route_partial", "0", "1", "ghost (192.0.2.1): "},
        {"one of two fails", {{unbindable, loopbackRoute()}, Error()}, "receive.route_partial", "1", "1",
         "ghost (192.0.2.1): "},
        {"both fail", {{unbindable, loopbackRoute()}, listing}, "receive.route_partial", "1", "2",
         "ghost (192.0.2.1): "},
        {"listing error with a route", {{loopbackRoute()}, listing}, "receive.route_partial", "1", "1",
         "eth9: no addresses"},
        {"all routes open", {{loopbackRoute()}, Error()}, "receive.on", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fake = std::make_shared<FakeRoutes>();
        fake->set(c.routes);
        ReceiverOptions options = fastOptions();
        options.routeSource = FakeRoutes::source(fake);
        // Declared inside the loop, so each receiver is gone before the next one needs the same
        // discovery port.
        RunningReceiver running(options);
        ASSERT_TRUE(running.ok());
        ReceiverState state = running.waitFor(c.wantKey);
        EXPECT_NE(state.port, 0);
        if (c.wantKey == "receive.route_partial") {
            EXPECT_EQ(argText(state.status, "working"), c.wantWorking) << describe(state);
            EXPECT_EQ(argText(state.status, "failed"), c.wantFailed) << describe(state);
            EXPECT_TRUE(argText(state.status, "error").starts_with(c.wantErrorPrefix)) << describe(state);
        }
        // The case's name doubles as the file's content, so the file found is known to come from
        // this round.
        Result<std::string> saved = sendFile(running.fallback(), "x.bin", c.what);
        ASSERT_TRUE(saved.ok()) << saved.error().text();
        EXPECT_EQ(contentOf(running.folder.dir() / "x.bin"), c.what);
    }
}

// A listing may return routes together with an error. The route still opens and counts as working,
// and the status turns plain again at a later pass, with no restart and no change of the fallback
// port.
TEST(ReceiverRoutes, PartialClearsOnceTheListingSucceedsAgain) {
    auto fake = std::make_shared<FakeRoutes>();
    fake->set({{loopbackRoute()}, errorf("listing broke", {})});
    ReceiverOptions options = fastOptions();
    options.routeSource = FakeRoutes::source(fake);
    RunningReceiver running(options);
    ASSERT_TRUE(running.ok());
    ReceiverState partial = running.waitFor("receive.route_partial");
    EXPECT_EQ(argText(partial.status, "working"), "1") << describe(partial);
    fake->set({{loopbackRoute()}, Error()});
    ReceiverState on = running.waitFor("receive.on");
    EXPECT_EQ(on.port, partial.port);
}

// ---- Choosing the reply route ---------------------------------------------------

// A route as the adapter manager opens it: its description and its sockets
// (none here, only the port).
struct FakeRoute {
    ScanRoute route;
    ReceiveRoutePtr sockets;
};

// Fills in just what the choice depends on: adapter index, address and mask. The port stands for
// the listener and tells the test which route was picked.
FakeRoute fakeRoute(int index, const IPv4& local, int prefix, std::uint16_t port) {
    FakeRoute fake;
    fake.route.index = index;
    fake.route.name = "adapter" + std::to_string(index);
    fake.route.localIp = local;
    fake.route.mask = prefixMask(prefix);
    fake.sockets = std::make_shared<ReceiveRoute>();
    fake.sockets->port = port;
    return fake;
}

// A route whose mask is not contiguous.
FakeRoute oddRoute(std::uint16_t port) {
    // The prefix of 0 is a placeholder; the next line replaces the mask it produces.
    FakeRoute odd = fakeRoute(7, {10, 0, 0, 9}, 0, port);
    odd.route.mask = {255, 0, 255, 0};
    return odd;
}

// The rule pinned here: consider the routes of the arrival adapter, prefer the one whose subnet
// holds the source with the longest prefix, and break ties by the smallest address text. With no
// route on that adapter the fallback port is used.
TEST(ReceiverSelectRoute, PicksTheArrivalAdaptersBestAddress) {
    struct Case {
        std::string what;
        std::vector<FakeRoute> routes;
        // The index of the adapter the request arrived on. Zero and negative values match no
        // route, even when a route itself has index 0.
        std::int64_t index;
        IPv4 source;
        std::uint16_t wantPort;  // 9 is the fallback port
        // True when the chosen route's subnet holds the source; false when the route was picked
        // merely for being on the adapter, and false for the fallback.
        bool onLink;
    };
    const std::uint16_t fallback = 9;
    const Case cases[] = {
        {"the subnet holding the source, first address",
         {fakeRoute(7, {192, 168, 1, 5}, 24, 101), fakeRoute(7, {10, 0, 0, 2}, 8, 102)},
         7, {192, 168, 1, 20}, 101, true},
        {"the subnet holding the source, second address",
         {fakeRoute(7, {192, 168, 1, 5}, 24, 101), fakeRoute(7, {10, 0, 0, 2}, 8, 102)},
         7, {10, 9, 9, 9}, 102, true},
        {"the longest prefix among holding subnets",
         {fakeRoute(7, {10, 0, 0, 2}, 8, 101), fakeRoute(7, {10, 1, 0, 2}, 16, 102)},
         7, {10, 1, 2, 3}, 102, true},
        {"none holds it: smallest address text",
         {fakeRoute(7, {9, 0, 0, 1}, 24, 101), fakeRoute(7, {10, 0, 0, 2}, 24, 102)},
         7, {172, 16, 0, 1}, 102, false},
        {"a holding subnet on another adapter does not count",
         {fakeRoute(7, {10, 0, 0, 2}, 24, 101), fakeRoute(8, {192, 168, 1, 5}, 24, 102)},
         7, {192, 168, 1, 20}, 101, false},
        {"a non-contiguous mask holding the source scores 0, above no match",
         {fakeRoute(7, {10, 0, 0, 1}, 24, 101), oddRoute(102)}, 7, {10, 5, 0, 7}, 102, true},
        {"a non-contiguous mask scores 0, below a short prefix that holds the source",
         {fakeRoute(7, {10, 0, 0, 1}, 4, 101), oddRoute(102)}, 7, {10, 5, 0, 7}, 101, true},
        {"equal scores: smallest address text",
         {fakeRoute(7, {192, 168, 1, 30}, 24, 101), fakeRoute(7, {192, 168, 1, 200}, 24, 102)},
         7, {192, 168, 1, 20}, 102, true},
        {"index 0", {fakeRoute(0, {192, 168, 1, 5}, 24, 101)}, 0, {192, 168, 1, 20}, fallback, false},
        {"negative index", {fakeRoute(7, {192, 168, 1, 5}, 24, 101)}, -7, {192, 168, 1, 20}, fallback, false},
        {"no route on that adapter", {fakeRoute(7, {192, 168, 1, 5}, 24, 101)}, 8, {192, 168, 1, 20}, fallback,
         false},
        {"no routes at all", {}, 7, {192, 168, 1, 20}, fallback, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record is used directly, with no receiver around it, so no socket is opened and the
        // outcome depends on the table alone.
        auto record = std::make_shared<ReceiverRecord>("id", "PC", ReceiverOptions{});
        for (const FakeRoute& fake : c.routes) {
            // A refused route would leave the choice with fewer candidates than the row describes,
            // so this is fatal.
            ASSERT_TRUE(record->addRoute(Context(), key(fake.route), fake.route, fake.sockets));
        }
        auto [port, chosen, onLink] = record->selectReceiveRoute(c.index, c.source, fallback);
        EXPECT_EQ(port, c.wantPort);
        EXPECT_EQ(onLink, c.onLink);
        // No fake route uses port 9, so wanting it means that no route was chosen, and the
        // returned pointer has to be null as well.
        if (c.wantPort == fallback) {
            EXPECT_EQ(chosen, nullptr);
        } else {
            ASSERT_NE(chosen, nullptr);
            // The port and the sockets are returned separately; this makes sure that they belong
            // to the same route.
            EXPECT_EQ(chosen->port, c.wantPort);
        }
    }
}

// ---- Folder ----------------------------------------------------------------------

TEST(ReceiverFolder, SetFolderChangesWhereLaterFilesLand) {
    RunningReceiver running;
    ASSERT_TRUE(running.ok());
    running.waitFor("receive.on");
    ASSERT_TRUE(sendFile(running.fallback(), "one.txt", "1").ok());
    EXPECT_EQ(entries(running.folder.dir()), std::set<std::string>{"one.txt"});

    // The new folder lies inside the old one, so a single listing of the old folder at the end
    // shows both what stayed there and that two.txt did not land in it.
    const fs::path second = running.folder.dir() / "second";
    // Not clean and not there yet on purpose: preparing cleans and creates it.
    Result<storage::PreparedFolder> prepared = storage::prepareFolder(pathToUtf8(second / "." / ""));
    ASSERT_TRUE(prepared.ok()) << prepared.error().text();
    // Takes effect on the running receiver: the next file goes through the same listener, with no
    // restart between.
    running.receiver->setFolder(*prepared);
    Result<std::string> saved = sendFile(running.fallback(), "two.txt", "2");
    ASSERT_TRUE(saved.ok()) << saved.error().text();
    EXPECT_EQ(contentOf(second / "two.txt"), "2");
    EXPECT_EQ(entries(running.folder.dir()), (std::set<std::string>{"one.txt", "second"}));
}

// ---- Stopping --------------------------------------------------------------------

// The sending side up to half of a file's data, never finished.
std::vector<std::uint8_t> halfATransfer(std::string_view name) {
    // Built in memory first, so the test can send it with one write. The write functions return an
    // error, so EXPECT_FALSE here means that the write succeeded.
    MemoryWriter out;
    EXPECT_FALSE(writeAll(out, asBytes("AMBX\x01")));
    EXPECT_FALSE(wire::writeUtf(out, name));
    // Big-endian: 00 00 10 00 is 0x1000 = 4096. With 2048 bytes following, the receiver is left
    // waiting for the other 2048.
    const std::uint8_t chunkLength[] = {0, 0, 0x10, 0};  // 4096, only half of it sent
    EXPECT_FALSE(writeAll(out, chunkLength));
    EXPECT_FALSE(writeAll(out, std::vector<std::uint8_t>(2048, 'h')));
    return out.bytes();
}

TEST(ReceiverStop, StopDuringATransferDeletesThePartialFile) {
    RunningReceiver running;
    ASSERT_TRUE(running.ok());
    running.waitFor("receive.on");
    Result<std::shared_ptr<TcpConnection>> sender = dial(running.fallback());
    ASSERT_TRUE(sender.ok()) << sender.error().text();
    ASSERT_FALSE(writeAll(**sender, halfATransfer("half.bin")));
    // Declared outside the lambda, so a failure can print the last state that was seen.
    ReceiverState receiving;
    ASSERT_TRUE(eventually([&] {
        receiving = running.receiver->snapshot();
        // Stopping any earlier could hit the connection before the transfer began, and there would
        // be no partial file to clean up.
        return receiving.progress.key == "receive.progress";
    })) << describe(receiving);

    SteadyClock::time_point begun = SteadyClock::now();
    running.receiver->stop();
    SteadyClock::duration took = SteadyClock::now() - begun;
    // Stop's wait for its tasks is bounded, so even a stuck transfer may not hold it beyond this.
    EXPECT_LT(took, 3500ms);
    // Stop waits for the connection tasks, so unless it gave up waiting the
    // partial file is gone already.
    if (took < 2500ms) {
        // Compared as joined text, so that a failure names the files left behind.
        EXPECT_EQ(joined(entries(running.folder.dir())), "");
    }
    // The whole state is checked, arguments and progress included, because a late report from the
    // interrupted transfer could bring back any one of them.
    auto isOff = [](const ReceiverState& state) {
        return !state.active && state.status.key == "receive.off" && !state.status.args && state.progress.key.empty() &&
               state.port == 0;
    };
    EXPECT_TRUE(isOff(running.receiver->snapshot())) << describe(running.receiver->snapshot());
    // Covers the case where stop gave up waiting: the connection task may then still need a moment
    // to delete its file.
    EXPECT_TRUE(eventually([&] { return entries(running.folder.dir()).empty(); }, 5s))
        << "left behind: " << joined(entries(running.folder.dir()));
    // The sender's connection was closed.
    std::uint8_t byte[64];
    IoResult read;
    // Bytes the receiver sent before closing may still be queued, so the loop reads past them up
    // to the error that ends the stream.
    do {
        read = (*sender)->read(byte);
    } while (!read.err);
    // A timeout would mean that the connection is still open. End of stream and a reset both count
    // as closed.
    EXPECT_FALSE(read.err.is(errTimeout())) << read.err.text();
    // Nothing the ending tasks report reaches the state.
    EXPECT_TRUE(isOff(running.receiver->snapshot())) << describe(running.receiver->snapshot());
}

// A large file's hashing runs on a thread of its own once its first
// wire::kHashAsideAfter bytes are in; a stop in the middle ends that thread
// with the transfer.
TEST(ReceiverStop, StopDuringALargeFileLeavesNoHashingThread) {
    RunningReceiver running;
    ASSERT_TRUE(running.ok());
    running.waitFor("receive.on");
    // The stream of a file cut off after 12 MiB: the header, the name and the
    // chunks, never the end.
    const std::vector<std::uint8_t> data(12 << 20, 'x');
    // Passes the data through and swaps the error at its end for "cut off". writeFile then sees a
    // failing source instead of a finished file, and returns without writing an end.
    struct CutOff final : Reader {
        MemoryReader bytes;
        explicit CutOff(std::span<const std::uint8_t> data) : bytes(data) {}
        IoResult read(std::span<std::uint8_t> buffer) override {
            IoResult got = bytes.read(buffer);
            if (got.err) got.err = makeError("cut off");
            return got;
        }
    } source(data);
    MemoryWriter stream;
    // Getting this very error back confirms that all the data was consumed and the stream stops
    // short of its end.
    ASSERT_EQ(wire::writeFile(stream, "large.bin", source).err.text(), "cut off");
    // The count has to start at zero, or the 1 awaited below would not prove that this transfer
    // started a thread.
    ASSERT_EQ(hashThreadsRunning(), 0);
    Result<std::shared_ptr<TcpConnection>> sender = dial(running.fallback());
    ASSERT_TRUE(sender.ok()) << sender.error().text();
    ASSERT_FALSE(writeAll(**sender, stream.bytes()));
    // The stream never ends properly, so the receiver stays in the middle of the file and the
    // thread is still there when stop is called.
    ASSERT_TRUE(eventually([] { return hashThreadsRunning() == 1; }));

    running.receiver->stop();
    // Checked once, without waiting: the thread has to be gone by the time stop returns.
    EXPECT_EQ(hashThreadsRunning(), 0);
    EXPECT_TRUE(eventually([&] { return entries(running.folder.dir()).empty(); }, 5s))
        << "left behind: " << joined(entries(running.folder.dir()));
}

TEST(ReceiverStop, StopReleasesEverythingAndAgainIsHarmless) {
    auto fake = std::make_shared<FakeRoutes>();
    fake->set({{loopbackRoute()}, Error()});
    ReceiverOptions options = fastOptions();
    options.routeSource = FakeRoutes::source(fake);
    RunningReceiver running(options);
    ASSERT_TRUE(running.ok());
    // Taken before the stop, because the state reports port 0 afterwards.
    const Endpoint fallback{kLoopback, static_cast<std::uint16_t>(running.waitFor("receive.on").port)};
    SteadyClock::time_point begun = SteadyClock::now();
    running.receiver->stop();
    EXPECT_LT(SteadyClock::now() - begun, 3s);
    // A second call has to return and leave the state as the first one did.
    running.receiver->stop();
    ReceiverState off = running.receiver->snapshot();
    EXPECT_FALSE(off.active);
    EXPECT_EQ(off.status.key, "receive.off");
    EXPECT_EQ(off.port, 0);
    EXPECT_FALSE(dial(fallback).ok()) << "the fallback listener is still open";
    // Binding the same port from the test succeeds only once the receiver's own discovery socket
    // is closed.
    Result<UdpSocketPtr> discovery = listenUDP(Context(), Endpoint{{0, 0, 0, 0}, kTestDiscoveryPort}, nullptr);
    EXPECT_TRUE(discovery.ok()) << discovery.error().text();
    // The adapter manager no longer reads routes.
    int calls = fake->calls();
    // This proves something only while the pause is longer than the route refresh interval in
    // fastOptions; raise both together.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(fake->calls(), calls);
}

// A watcher of the receiver waits on its change counter instead of polling:
// the counter moves with the status, with each transfer's progress and with Stop.
TEST(ReceiverStatus, ChangesMoveWithEveryPublishedChange) {
    RunningReceiver running(fastOptions());
    ASSERT_TRUE(running.ok());
    const ChangeCounter& changes = running.receiver->changes();
    // Starting from 0 makes the first wait return at once if the counter has already moved.
    std::uint64_t seen = 0;
    SteadyClock::time_point deadline = SteadyClock::now() + 10s;
    // The state is read before each wait, and the wait starts from the value seen before that
    // read. A change that falls between the two is already past seen, so it ends the wait instead
    // of being missed.
    while (running.receiver->snapshot().status.key != "receive.on") {
        ASSERT_LT(SteadyClock::now(), deadline) << describe(running.receiver->snapshot());
        seen = changes.waitPast(seen, Context(), 10s);
    }
    // The receiver may have been on before the first look.
    ASSERT_GT(changes.value(), 0u) << "turning on moved the counter";

    // Taken before the file is sent, so every change the transfer publishes lies past it.
    seen = changes.value();
    const Endpoint fallback{kLoopback, static_cast<std::uint16_t>(running.receiver->snapshot().port)};
    ASSERT_TRUE(sendFile(fallback, "c.txt", "changes").ok());
    deadline = SteadyClock::now() + 10s;
    while (running.receiver->snapshot().progress.key != "receive.saved") {
        ASSERT_LT(SteadyClock::now(), deadline) << describe(running.receiver->snapshot());
        std::uint64_t now = changes.waitPast(seen, Context(), 10s);
        // A wait that ran out of time returns a value that is not past seen, so this tells a real
        // change from a timeout.
        ASSERT_GT(now, seen);
        seen = now;
    }

    seen = changes.value();
    running.receiver->stop();
    // Compared without waiting: the change to off has to be published before stop returns.
    EXPECT_GT(changes.value(), seen);
}

// With no thread to be had, a receiver does not start, and a running one
// refuses that one connection and goes on.
TEST(ReceiverThreads, NoThreadFailsTheStartAndRefusesOnlyThatConnection) {
    TempFolder refusedFolder;
    Result<storage::PreparedFolder> prepared = storage::prepareFolder(refusedFolder.path());
    ASSERT_TRUE(prepared.ok()) << prepared.error().text();
    // Makes the next thread start fail, wherever in the process it happens, so nothing else may
    // start a thread between this call and the reset.
    failThreadStartsForTesting(1);
    Result<std::unique_ptr<Receiver>> refused = Receiver::newReceiver("id-1", "Box", *prepared, fastOptions());
    // Reset before any ASSERT, which would otherwise leave the test with the failure still armed
    // for later tests.
    failThreadStartsForTesting(0);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text().find("cannot start a thread"), std::string::npos) << refused.error().text();

    RunningReceiver running(fastOptions());
    ASSERT_TRUE(running.ok());
    const Endpoint fallback{kLoopback, static_cast<std::uint16_t>(running.waitFor("receive.on").port)};
    // Armed once the status is receive.on, so that the refusal hits the connection's thread and
    // not one the receiver needs for starting.
    failThreadStartsForTesting(1);
    Result<std::string> lost = sendFile(fallback, "lost.txt", "lost");
    failThreadStartsForTesting(0);
    EXPECT_FALSE(lost.ok());
    // The next connection goes to the same listener, which shows that the accept loop outlived the
    // failed start.
    Result<std::string> saved = sendFile(fallback, "kept.txt", "kept");
    ASSERT_TRUE(saved.ok()) << saved.error().text();
    EXPECT_EQ(*saved, "kept.txt");
    EXPECT_FALSE(std::filesystem::exists(running.folder.dir() / "lost.txt"));
}

TEST(ReceiverStop, DestroyingARunningReceiverStopsIt) {
    TempFolder folder;
    Result<storage::PreparedFolder> prepared = storage::prepareFolder(folder.path());
    ASSERT_TRUE(prepared.ok()) << prepared.error().text();
    // Declared outside the block below, as the port is needed after the receiver has been
    // destroyed.
    Endpoint fallback{kLoopback, 0};
    {
        Result<std::unique_ptr<Receiver>> created = Receiver::newReceiver(kId, kName, *prepared, fastOptions());
        ASSERT_TRUE(created.ok()) << created.error().text();
        ReceiverState on = waitForStatus(**created, "receive.on");
        // Fatal, because without a running receiver the refused connection at the end would prove
        // nothing.
        ASSERT_EQ(on.status.key, "receive.on") << describe(on);
        fallback.port = static_cast<std::uint16_t>(on.port);
    }
    // Dialled as soon as the block ends, so the destructor itself must have closed the listener,
    // without an explicit stop.
    EXPECT_FALSE(dial(fallback).ok()) << "the fallback listener is still open";
    Result<UdpSocketPtr> discovery = listenUDP(Context(), Endpoint{{0, 0, 0, 0}, kTestDiscoveryPort}, nullptr);
    EXPECT_TRUE(discovery.ok()) << discovery.error().text();
}

}  // namespace
}  // namespace ambrix::netlan
