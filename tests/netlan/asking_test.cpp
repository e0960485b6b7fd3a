// Who may send: trusted devices by address and hardware address, the book of
// requests on its own clock, and the gate that connections wait in.
#include "netlan/asking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "netlan/neighbours.h"
#include "support/eventually.h"

namespace ambrix::netlan {
namespace {

using namespace std::chrono_literals;
using testsupport::eventually;
using Verdict = AskingBook::Verdict;

constexpr const char* kPhone = "02:00:5e:10:00:07";
constexpr const char* kOther = "02:00:5e:10:00:99";

// The neighbour table of the tests: address to hardware address.
NeighbourLookup table(std::map<std::string, std::string> entries) {
    return [entries = std::move(entries)](const std::string& address) {
        auto found = entries.find(address);
        return found == entries.end() ? std::string() : found->second;
    };
}

// A clock the test moves.
struct TestClock {
    std::shared_ptr<std::atomic<SteadyClock::rep>> ticks = std::make_shared<std::atomic<SteadyClock::rep>>(0);
    SteadyClock::time_point now() const { return SteadyClock::time_point(SteadyClock::duration(ticks->load())); }
    void advance(SteadyClock::duration by) { ticks->fetch_add(by.count()); }
    AskingGate::Clock clock() const {
        return [ticks = ticks] { return SteadyClock::time_point(SteadyClock::duration(ticks->load())); };
    }
};

// The three choices against the kinds of sender: let in, asked, or declined.
TEST(AskingGateTest, EachChoiceLetsInAsksOrDeclinesEachKindOfSender) {
    enum class Outcome { letIn, asked, declined };
    // The phone was trusted at 198.51.100.7 with its hardware address; a
    // tablet, off the link then, by its address 203.0.113.5 alone.
    const std::vector<TrustedSender> trusted = {{"198.51.100.7", kPhone}, {"203.0.113.5", ""}};
    struct Sender {
        const char* what;
        std::string address;
        std::string hardware;
    };
    const Sender senders[] = {
        {"trusted by address, same hardware", "198.51.100.7", kPhone},
        {"trusted by address, off the link", "203.0.113.5", ""},
        {"trusted by hardware address at a new address", "198.51.100.23", kPhone},
        {"another device at the trusted old address", "198.51.100.7", kOther},
        {"unknown", "198.51.100.50", kOther},
        {"unknown, off the link", "203.0.113.50", ""},
    };
    struct Case {
        ReceivePolicy policy;
        Outcome trustedOutcome;
        Outcome strangerOutcome;
    };
    const Case cases[] = {
        {ReceivePolicy::everyone, Outcome::letIn, Outcome::letIn},
        {ReceivePolicy::ask, Outcome::letIn, Outcome::asked},
        {ReceivePolicy::trusted, Outcome::letIn, Outcome::declined},
    };
    for (const Case& c : cases) {
        for (const Sender& sender : senders) {
            SCOPED_TRACE(std::string(sender.what) + ", choice " + std::to_string(static_cast<int>(c.policy)));
            const bool isTrustedKind = std::string(sender.what).starts_with("trusted");
            const Outcome expected = isTrustedKind ? c.trustedOutcome : c.strangerOutcome;
            AskingGate gate(c.policy, trusted, table({{sender.address, sender.hardware}}));
            auto pass = std::async(std::launch::async, [&] { return gate.admit(sender.address, "photo.jpg"); });
            if (expected == Outcome::asked) {
                ASSERT_TRUE(eventually([&] { return gate.requests().size() == 1; }));
                const SendRequest request = gate.requests().front();
                EXPECT_EQ(request.address, sender.address);
                EXPECT_EQ(request.hardwareAddress, sender.hardware);
                EXPECT_EQ(request.names, std::vector<std::string>{"photo.jpg"});
                EXPECT_EQ(pass.wait_for(50ms), std::future_status::timeout);
                ASSERT_TRUE(gate.answer(request.id, Answer::decline));
            }
            const AskingGate::Pass got = pass.get();
            EXPECT_EQ(got.admitted(), expected == Outcome::letIn);
            if (!got.admitted()) {
                EXPECT_EQ(got.reason().text(), "The receiver declined the files.");
            }
            EXPECT_TRUE(gate.requests().empty());
        }
    }
}

// Several connections of one sender make one request, which the answer
// settles for all of them and for the sender's next ones, until two minutes
// after its last connection.
TEST(AskingBookTest, OneRequestPerSenderAndTheAnswerCoversItsLaterConnections) {
    AskingBook book;
    const SteadyClock::time_point t0{};
    const AskingBook::Arrival first = book.arrive("198.51.100.50", kOther, "a.jpg", t0);
    const AskingBook::Arrival second = book.arrive("198.51.100.50", kOther, "b.jpg", t0 + 1s);
    const AskingBook::Arrival elsewhere = book.arrive("198.51.100.60", "", "c.jpg", t0 + 2s);
    EXPECT_EQ(first.verdict, Verdict::waiting);
    EXPECT_EQ(second.verdict, Verdict::waiting);
    ASSERT_EQ(book.requests().size(), 2u);
    const SendRequest request = book.requests().front();
    EXPECT_EQ(request.names, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(book.waiting(), 3u);

    ASSERT_TRUE(book.answer(request.id, true, t0 + 10s));
    EXPECT_EQ(book.verdictOf(first.ticket, t0 + 10s), Verdict::accepted);
    EXPECT_EQ(book.verdictOf(second.ticket, t0 + 10s), Verdict::accepted);
    EXPECT_EQ(book.verdictOf(elsewhere.ticket, t0 + 10s), Verdict::waiting);
    EXPECT_FALSE(book.answer(request.id, false, t0 + 10s)) << "answered once";

    // While its connections go on, and for two minutes after the last ended.
    const AskingBook::Arrival third = book.arrive("198.51.100.50", kOther, "d.jpg", t0 + 5min);
    EXPECT_EQ(third.verdict, Verdict::accepted);
    book.leave(first.ticket, t0 + 5min);
    book.leave(second.ticket, t0 + 5min);
    book.leave(third.ticket, t0 + 6min);
    EXPECT_EQ(book.arrive("198.51.100.50", kOther, "e.jpg", t0 + 7min).verdict, Verdict::accepted);
    EXPECT_EQ(book.arrive("198.51.100.50", kOther, "f.jpg", t0 + 10min).verdict, Verdict::accepted)
        << "the connection of 7 minutes still goes on";

    AskingBook later;
    const AskingBook::Arrival once = later.arrive("198.51.100.50", kOther, "a.jpg", t0);
    later.answer(later.requests().front().id, true, t0);
    later.leave(once.ticket, t0 + 1s);
    EXPECT_EQ(later.arrive("198.51.100.50", kOther, "b.jpg", t0 + 1s + 119s).verdict, Verdict::accepted);
    AskingBook after;
    const AskingBook::Arrival gone = after.arrive("198.51.100.50", kOther, "a.jpg", t0);
    after.answer(after.requests().front().id, true, t0);
    after.leave(gone.ticket, t0 + 1s);
    EXPECT_EQ(after.arrive("198.51.100.50", kOther, "b.jpg", t0 + 1s + 120s).verdict, Verdict::waiting)
        << "two minutes after the last connection the sender is asked again";
}

// A declined sender's next connections are declined without a question,
// for as long as an acceptance would have covered them.
TEST(AskingBookTest, ADeclineCoversTheSendersNextConnectionsToo) {
    AskingBook book;
    const SteadyClock::time_point t0{};
    const AskingBook::Arrival first = book.arrive("198.51.100.50", "", "a.jpg", t0);
    book.answer(book.requests().front().id, false, t0 + 1s);
    EXPECT_EQ(book.verdictOf(first.ticket, t0 + 1s), Verdict::declined);
    book.leave(first.ticket, t0 + 2s);
    EXPECT_EQ(book.arrive("198.51.100.50", "", "b.jpg", t0 + 30s).verdict, Verdict::declined);
    EXPECT_TRUE(book.requests().empty());
}

// A request nobody answers is declined 90 seconds after it opened, also for
// the connections that joined it later.
TEST(AskingBookTest, AnUnansweredRequestIsDeclinedAfterNinetySeconds) {
    AskingBook book;
    const SteadyClock::time_point t0{};
    const AskingBook::Arrival first = book.arrive("198.51.100.50", "", "a.jpg", t0);
    const AskingBook::Arrival joined = book.arrive("198.51.100.50", "", "b.jpg", t0 + 80s);
    EXPECT_EQ(book.nextExpiry(), t0 + 90s);
    EXPECT_EQ(book.verdictOf(first.ticket, t0 + 89s), Verdict::waiting);
    EXPECT_EQ(book.verdictOf(first.ticket, t0 + 90s), Verdict::declined);
    EXPECT_EQ(book.verdictOf(joined.ticket, t0 + 90s), Verdict::declined);
    EXPECT_TRUE(book.requests().empty());
    EXPECT_EQ(book.waiting(), 0u);
}

// A sender that gives up on every waiting file withdraws its request.
TEST(AskingBookTest, ARequestNobodyWaitsForIsWithdrawn) {
    AskingBook book;
    const SteadyClock::time_point t0{};
    const AskingBook::Arrival a = book.arrive("198.51.100.50", "", "a.jpg", t0);
    const AskingBook::Arrival b = book.arrive("198.51.100.50", "", "b.jpg", t0);
    book.leave(a.ticket, t0 + 1s);
    ASSERT_EQ(book.requests().size(), 1u);
    EXPECT_EQ(book.requests().front().names, std::vector<std::string>{"b.jpg"});
    book.leave(b.ticket, t0 + 2s);
    EXPECT_TRUE(book.requests().empty());
    EXPECT_EQ(book.waiting(), 0u);
    EXPECT_EQ(book.arrive("198.51.100.50", "", "c.jpg", t0 + 3s).verdict, Verdict::waiting) << "asked anew";
}

// At most 8 connections wait per sender and 16 in all; beyond them a new
// one is refused at once, while connections already covered go on.
TEST(AskingBookTest, WaitingIsBoundedPerSenderAndInAll) {
    AskingBook book;
    const SteadyClock::time_point t0{};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(book.arrive("198.51.100.50", "", "a", t0).verdict, Verdict::waiting);
    EXPECT_EQ(book.arrive("198.51.100.50", "", "a", t0).verdict, Verdict::refused) << "the 9th of one sender";
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(book.arrive("198.51.100." + std::to_string(60 + i), "", "b", t0).verdict, Verdict::waiting);
    }
    EXPECT_EQ(book.waiting(), 16u);
    const AskingBook::Arrival seventeenth = book.arrive("198.51.100.90", "", "c", t0);
    EXPECT_EQ(seventeenth.verdict, Verdict::refused);
    EXPECT_EQ(seventeenth.ticket, 0u);
    EXPECT_EQ(book.requests().size(), 9u) << "the refused sender opened no request";

    book.answer(book.requests().front().id, true, t0 + 1s);
    EXPECT_EQ(book.waiting(), 8u);
    EXPECT_EQ(book.arrive("198.51.100.50", "", "a", t0 + 2s).verdict, Verdict::accepted)
        << "an answered sender needs no waiting place";
    EXPECT_EQ(book.arrive("198.51.100.90", "", "c", t0 + 2s).verdict, Verdict::waiting) << "room again";
}

// Sixteen strangers wait at the gate; the seventeenth is refused at once,
// while a trusted device is let in unasked.
TEST(AskingGateTest, StrangersBeyondTheBoundAreRefusedAtOnceWhileTrustedDevicesGetIn) {
    const std::vector<TrustedSender> trusted = {{"198.51.100.7", kPhone}};
    std::map<std::string, std::string> neighbours = {{"198.51.100.7", kPhone}};
    AskingGate gate(ReceivePolicy::ask, trusted, table(neighbours));
    std::vector<std::future<AskingGate::Pass>> waiting;
    for (int i = 0; i < 16; ++i) {
        const std::string address = "198.51.100." + std::to_string(100 + i / 8);
        waiting.push_back(std::async(std::launch::async, [&gate, address] { return gate.admit(address, "x"); }));
    }
    ASSERT_TRUE(eventually([&] {
        std::size_t names = 0;
        for (const SendRequest& request : gate.requests()) names += request.names.size();
        return names == 16;
    }));
    EXPECT_EQ(gate.requests().size(), 2u);
    const auto start = SteadyClock::now();
    EXPECT_FALSE(gate.admit("198.51.100.120", "y").admitted());
    EXPECT_LT(SteadyClock::now() - start, 1s) << "refused at once, not after a wait";
    EXPECT_TRUE(gate.admit("198.51.100.7", "z").admitted());

    gate.close();
    for (auto& pass : waiting) EXPECT_FALSE(pass.get().admitted());
    EXPECT_FALSE(gate.admit("198.51.100.7", "z").admitted()) << "closed: nothing more is let in";
}

// On the gate's own clock: the 90 seconds decline a waiting connection.
TEST(AskingGateTest, AWaitingConnectionIsDeclinedWhenNinetySecondsPassOnTheClock) {
    TestClock clock;
    AskingGate gate(ReceivePolicy::ask, {}, table({}), AskingLimits{}, clock.clock());
    auto pass = std::async(std::launch::async, [&] { return gate.admit("198.51.100.50", "a.jpg"); });
    ASSERT_TRUE(eventually([&] { return gate.requests().size() == 1; }));
    clock.advance(89s);
    EXPECT_EQ(pass.wait_for(300ms), std::future_status::timeout);
    clock.advance(1s);
    ASSERT_EQ(pass.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(pass.get().admitted());
    EXPECT_TRUE(gate.requests().empty());
}

// "Always accept" lets the waiting connections in and trusts the sender from
// then on, also after the answer would have stopped covering it; the
// request carries the hardware address to keep.
TEST(AskingGateTest, AlwaysAcceptTrustsTheSenderFromThenOn) {
    TestClock clock;
    AskingGate gate(ReceivePolicy::ask, {}, table({{"198.51.100.50", kOther}}), AskingLimits{}, clock.clock());
    auto pass = std::async(std::launch::async, [&] { return gate.admit("198.51.100.50", "a.jpg"); });
    ASSERT_TRUE(eventually([&] { return gate.requests().size() == 1; }));
    const std::optional<SendRequest> answered = gate.answer(gate.requests().front().id, Answer::always);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->hardwareAddress, kOther);
    EXPECT_TRUE(pass.get().admitted());
    clock.advance(1h);
    EXPECT_TRUE(gate.admit("198.51.100.50", "b.jpg").admitted());
}

// A new choice decides the requests it can: "everyone" or a newly trusted
// sender lets them in, "trusted" declines them.
TEST(AskingGateTest, ANewChoiceAnswersTheRequestsItDecides) {
    AskingGate gate(ReceivePolicy::ask, {}, table({}));
    auto first = std::async(std::launch::async, [&] { return gate.admit("198.51.100.50", "a.jpg"); });
    auto second = std::async(std::launch::async, [&] { return gate.admit("198.51.100.51", "b.jpg"); });
    ASSERT_TRUE(eventually([&] { return gate.requests().size() == 2; }));
    gate.setPolicy(ReceivePolicy::ask, {{"198.51.100.50", ""}});
    EXPECT_TRUE(first.get().admitted());
    EXPECT_EQ(gate.requests().size(), 1u);
    gate.setPolicy(ReceivePolicy::trusted, {{"198.51.100.50", ""}});
    EXPECT_FALSE(second.get().admitted());
}

TEST(NeighboursTest, ReadsCompleteEntriesOfTheArpTable) {
    const std::string table =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "198.51.100.7     0x1         0x2         02:00:5E:10:00:07     *        veth0\n"
        "198.51.100.8     0x1         0x0         00:00:00:00:00:00     *        veth0\n"
        "198.51.100.9     0x1         0x6         02:00:5e:10:00:09     *        veth0\n"
        "198.51.100.10    0x1         0x2         00:00:00:00:00:00     *        veth0\n"
        "198.51.100.11    0x1         0x2         02:00:5e:10:00        *        veth0\n";
    EXPECT_EQ(hardwareAddressInArpTable(table, "198.51.100.7"), kPhone);
    EXPECT_EQ(hardwareAddressInArpTable(table, "198.51.100.8"), "") << "incomplete";
    EXPECT_EQ(hardwareAddressInArpTable(table, "198.51.100.9"), "02:00:5e:10:00:09") << "complete and permanent";
    EXPECT_EQ(hardwareAddressInArpTable(table, "198.51.100.10"), "") << "all zero";
    EXPECT_EQ(hardwareAddressInArpTable(table, "198.51.100.11"), "") << "cut short";
    EXPECT_EQ(hardwareAddressInArpTable(table, "198.51.100.1"), "") << "absent";
    EXPECT_EQ(hardwareAddressInArpTable(table, "IP"), "") << "the heading is no entry";
    EXPECT_EQ(hardwareAddressInArpTable("", "198.51.100.7"), "");
}

}  // namespace
}  // namespace ambrix::netlan
