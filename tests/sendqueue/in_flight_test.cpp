#include "sendqueue/in_flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/notify.h"

#include "fake_transfer.h"

namespace ambrix::sendqueue {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// A receiver behind a link, on the injected clock: each file is confirmed
// `delay` after it starts (its round trips), and the receiver confirms at
// most `perSecond` files a second, one after the other; beyond `slots`
// connections at once it refuses at once.
struct Receiver {
    SteadyClock::duration delay = 10ms;
    double perSecond = 1e9;
    int slots = kMaxInFlight;
};

// Sends `files` small files through `flight` to a receiver that `at` gives
// for each point in time; returns the limit after each look, by the count
// of files confirmed then, and the confirmation times.
struct LinkRun {
    std::map<int, int> limitAt;  // files confirmed -> limit
    std::vector<SteadyClock::time_point> confirmedAt;
    int refusals = 0;
    int starts = 0;
};
LinkRun sendThrough(InFlight& flight, FakeSenders& senders, int files,
                const std::function<Receiver(int confirmed)>& receiverAt) {
    LinkRun run;
    SteadyClock::time_point now = at(0s);
    SteadyClock::time_point lastDone = now;
    std::map<FakeState*, SteadyClock::time_point> due;  // confirmation time
    std::vector<FakeState*> refusedNow;
    int next = 0;
    int confirmedCount = 0;
    while (confirmedCount < files) {
        const Receiver receiver = receiverAt(confirmedCount);
        while (next < files && flight.room(4096, now)) {
            flight.start(testing::receiver("Phone"), numbered("/l/f", next), 4096, static_cast<std::uint64_t>(next),
                         now);
            ++next;
            ++run.starts;
            FakeState* state = &senders.last();
            if (static_cast<int>(due.size()) >= receiver.slots) {
                state->refuse();
                ++run.refusals;
                continue;
            }
            const auto service = std::chrono::duration_cast<SteadyClock::duration>(
                std::chrono::duration<double>(1.0 / receiver.perSecond));
            lastDone = std::max(now + receiver.delay, lastDone + service);
            due[state] = lastDone;
        }
        // On to the next confirmation, unless a refusal waits to be seen.
        if (flight.count() > static_cast<int>(due.size()) || due.empty()) {
            // refused ones end at once
        } else {
            SteadyClock::time_point soonest = SteadyClock::time_point::max();
            for (const auto& [state, when] : due) soonest = std::min(soonest, when);
            now = soonest;
        }
        for (auto it = due.begin(); it != due.end();) {
            if (it->second <= now) {
                it->first->succeed();
                it = due.erase(it);
            } else {
                ++it;
            }
        }
        for (const Ended& ended : flight.collect(now)) {
            if (ended.kind == Ended::Kind::confirmed) {
                ++confirmedCount;
                run.confirmedAt.push_back(now);
            } else if (ended.kind == Ended::Kind::refused) {
                --next;  // goes again; all files are alike
            } else {
                ADD_FAILURE() << "a file failed: " << english(ended.state.status);
                return run;
            }
        }
        if (std::optional<SteadyClock::time_point> paused = flight.pausedTill(now)) now = *paused;
        run.limitAt[confirmedCount] = flight.limit();
    }
    return run;
}

// Files a second confirmed between the `from`th and the `to`th confirmation.
double rateBetween(const LinkRun& run, std::size_t from, std::size_t to) {
    const double seconds = std::chrono::duration<double>(run.confirmedAt[to] - run.confirmedAt[from]).count();
    return static_cast<double>(to - from) / seconds;
}

// The limit once `confirmed` files were confirmed.
int limitAfter(const LinkRun& run, int confirmed) { return std::prev(run.limitAt.upper_bound(confirmed))->second; }

class InFlightTest : public ::testing::Test {
protected:
    // Starts files while there is room; returns how many started.
    int fill(InFlight& flight, std::int64_t size = 10) {
        int started = 0;
        while (flight.room(size)) {
            const int n = next_++;
            flight.start(receiver("Phone"), numbered("/files/f", n), size, static_cast<std::uint64_t>(n));
            ++started;
        }
        return started;
    }

    FakeSenders senders_;
    int next_ = 0;
};

TEST_F(InFlightTest, LimitIsKeptBetweenOneAndTheMost) {
    for (auto [asked, kept] : {std::pair{0, kStartInFlight}, {-1, kStartInFlight}, {1, 1}, {3, 3}, {kMaxInFlight, kMaxInFlight}, {99, kMaxInFlight}}) {
        InFlight flight(senders_.factory(), asked);
        EXPECT_EQ(fill(flight), kept) << asked;
        flight.close();
    }
}

// After a refusal the limit is what the receiver took; it grows by one after
// every kRegrowAfter confirmed files, up to the most, and a new run starts at
// the most again.
TEST_F(InFlightTest, RefusalLowersTheLimitAndConfirmationsRaiseItAgain) {
    InFlight flight(senders_.factory(), kStartInFlight);
    ASSERT_EQ(fill(flight), kStartInFlight);
    for (std::size_t i = 2; i < senders_.count(); ++i) senders_.at(i).refuse();
    std::vector<Ended> ended = flight.collect();
    ASSERT_EQ(ended.size(), static_cast<std::size_t>(kStartInFlight - 2));
    for (const Ended& e : ended) {
        EXPECT_EQ(e.kind, Ended::Kind::refused) << e.path;
        EXPECT_EQ(e.state.status.key, "send.error");
    }
    EXPECT_EQ(ended.front().tag, 2u) << "the tag given to start comes back";
    EXPECT_EQ(flight.limit(), 2);

    for (int round = 0; round < kRegrowAfter; ++round) {
        senders_.active().front()->succeed();
        ASSERT_EQ(flight.collect().front().kind, Ended::Kind::confirmed);
        fill(flight);
        EXPECT_EQ(flight.limit(), round + 1 < kRegrowAfter ? 2 : 3) << round;
    }
    EXPECT_EQ(flight.count(), 3);

    flight.close();
    flight.restart();
    EXPECT_EQ(fill(flight), kStartInFlight);
    flight.close();
}

// A connection whose stream the receiver did not take counts as a refusal
// while another transfer holds a connection (going, or confirmed in the same
// look), whichever started first: a receiver takes its connections in an
// order of its own. With no other holding one it goes again too, for a while
// (RefusedAloneIsTriedAgainForAWhile). A connection that ended without a reply
// after the whole stream (unconfirmed) never goes again: the receiver may
// have saved the file.
TEST_F(InFlightTest, WhatCountsAsARefusal) {
    using Kind = Ended::Kind;
    struct Case {
        const char* what;
        // per transfer: 'a' active, 'c' confirmed, 'f' failed, 'r' not taken, 'u' unconfirmed
        std::vector<char> ends;
        std::vector<Kind> kinds;  // of those that ended, in start order
    };
    const Case cases[] = {
        {"first refused alone", {'r'}, {Kind::refused}},
        {"all refused", {'r', 'r', 'r'}, {Kind::refused, Kind::refused, Kind::refused}},
        {"first refused, second going", {'r', 'a'}, {Kind::refused}},
        {"beside a going one", {'a', 'r', 'r'}, {Kind::refused, Kind::refused}},
        {"beside a confirmed one", {'r', 'c'}, {Kind::refused, Kind::confirmed}},
        {"beside a failed one", {'f', 'r'}, {Kind::failed, Kind::refused}},
        {"another failure is no refusal", {'a', 'f'}, {Kind::failed}},
        {"unconfirmed alone", {'u'}, {Kind::failed}},
        {"unconfirmed beside a going one", {'a', 'u'}, {Kind::failed}},
        {"unconfirmed beside a confirmed one", {'u', 'c', 'r'}, {Kind::failed, Kind::confirmed, Kind::refused}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSenders senders;
        InFlight flight(senders.factory());
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            flight.start(receiver("Phone"), numbered("/w/f", static_cast<int>(i)), 1);
        }
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            FakeState& transfer = senders.at(i);
            switch (c.ends[i]) {
                case 'c': transfer.succeed(); break;
                case 'f': transfer.fail("broken"); break;
                case 'r': transfer.refuse(); break;
                case 'u': transfer.endUnconfirmed(); break;
                default: break;
            }
        }
        std::vector<Kind> kinds;
        for (const Ended& e : flight.collect()) kinds.push_back(e.kind);
        EXPECT_EQ(kinds, c.kinds);
        flight.close();
    }
}

TEST_F(InFlightTest, CancelEndsEveryTransferAndTellsWhichWereConfirmedFirst) {
    InFlight flight(senders_.factory());
    ASSERT_EQ(fill(flight), kStartInFlight);
    senders_.at(3).succeed();
    std::vector<Ended> ended = flight.cancel();
    ASSERT_EQ(ended.size(), static_cast<std::size_t>(kStartInFlight));
    for (std::size_t i = 0; i < ended.size(); ++i) {
        EXPECT_EQ(ended[i].path, senders_.at(i).path);
        EXPECT_EQ(ended[i].kind, i == 3 ? Ended::Kind::confirmed : Ended::Kind::failed) << i;
        EXPECT_EQ(ended[i].state.status.key, i == 3 ? "send.done" : "send.cancelled") << i;
    }
    EXPECT_TRUE(flight.empty());
    EXPECT_TRUE(senders_.active().empty());
}

// The number in flight grows while the confirmed rate grows with it, and no
// further than the receiver's slots.
TEST_F(InFlightTest, GrowsWhileTheRateGrows) {
    InFlight flight(senders_.factory());
    EXPECT_EQ(flight.limit(), kStartInFlight);
    LinkRun run = sendThrough(flight, senders_, 2000, [](int) { return Receiver{}; });
    EXPECT_EQ(limitAfter(run, 1999), kMaxInFlight);
    // With 64 in flight over 10 ms: 6400 files a second.
    EXPECT_GT(rateBetween(run, 1000, 1999), 6000.0);
    flight.restart();
    EXPECT_EQ(flight.limit(), kStartInFlight) << "a new run starts again";
}

// A machine busy with other work now and then (a stretch of 40 files every
// 250 whose replies come three times as late, with a quick one among them)
// does not keep the number low: it stays near the slots, and the rate near
// what all of them in flight carry.
TEST_F(InFlightTest, MomentsOfLoadDoNotKeepItLow) {
    auto busyNowAndThen = [](int confirmed) {
        const int phase = confirmed % 250;
        const bool loaded = phase >= 200 && phase < 240 && phase != 220;
        return Receiver{.delay = loaded ? 30ms : 10ms};
    };
    InFlight flight(senders_.factory());
    LinkRun run = sendThrough(flight, senders_, 6000, busyNowAndThen);
    int low = 0;
    for (int confirmed = 1000; confirmed < 6000; confirmed += 50) low += limitAfter(run, confirmed) < 48 ? 1 : 0;
    EXPECT_LE(low, 10) << "of 100 looks";

    FakeSenders senders;
    InFlight all(senders.factory(), kMaxInFlight);
    LinkRun allRun = sendThrough(all, senders, 6000, busyNowAndThen);
    EXPECT_GT(rateBetween(run, 1000, 5999), 0.9 * rateBetween(allRun, 1000, 5999));
}

// Where more in flight carries no more (the receiver confirms 1500 files a
// second, which 15 in flight over 10 ms already reach), the number stops
// near that and does not run up to the slots, while the rate stays there.
TEST_F(InFlightTest, StopsGrowingWhereTheRateIsFlat) {
    InFlight flight(senders_.factory());
    LinkRun run = sendThrough(flight, senders_, 4000, [](int) { return Receiver{.perSecond = 1500}; });
    for (int confirmed : {1000, 2000, 3999}) {
        EXPECT_GE(limitAfter(run, confirmed), 15) << confirmed;
        EXPECT_LE(limitAfter(run, confirmed), 24) << confirmed;
    }
    EXPECT_GT(rateBetween(run, 1000, 3999), 1500 * 0.95);
}

// A receiver whose replies slow down (4000 files a second, then 500) makes
// the number shrink to what carries the new rate; a faster one again makes
// it grow again.
TEST_F(InFlightTest, ShrinksWhenRepliesSlowDownAndGrowsAgain) {
    InFlight flight(senders_.factory());
    LinkRun run = sendThrough(flight, senders_, 6000, [](int confirmed) {
        return Receiver{.perSecond = confirmed < 2000 || confirmed >= 4000 ? 4000.0 : 500.0};
    });
    EXPECT_GE(limitAfter(run, 1999), 40) << "4000 a second over 10 ms needs 40";
    EXPECT_LE(limitAfter(run, 3000), 12) << "500 a second needs 5";
    EXPECT_GT(rateBetween(run, 2500, 3999), 500 * 0.95) << "and still gets them";
    EXPECT_GE(limitAfter(run, 5999), 40);
}

// A receiver that takes 4 connections at a time refuses the others: the
// number backs off to 4 and rises again only slowly, every file is sent, and
// none is lost or sent twice by itself.
TEST_F(InFlightTest, ReceiverThatTakesFourAtATimeMakesItBackOff) {
    InFlight flight(senders_.factory());
    LinkRun run = sendThrough(flight, senders_, 1000, [](int) { return Receiver{.slots = 4}; });
    EXPECT_EQ(run.confirmedAt.size(), 1000u);
    EXPECT_LE(limitAfter(run, 999), 5);
    EXPECT_LT(run.refusals, 200) << "it does not keep knocking";
}

// A fixed number stays what it is, whatever the rate.
TEST_F(InFlightTest, FixedNumberStays) {
    for (int fixed : {1, 3, 12, kMaxInFlight}) {
        FakeSenders senders;
        InFlight flight(senders.factory(), fixed);
        LinkRun run = sendThrough(flight, senders, 600, [](int) { return Receiver{}; });
        for (const auto& [confirmed, limit] : run.limitAt) ASSERT_EQ(limit, fixed) << confirmed;
    }
}

// A connection not taken with no other holding one goes again after a pause
// that doubles each time, for kRetryFor; a confirmation starts the count
// again.
TEST_F(InFlightTest, RefusedAloneIsTriedAgainForAWhile) {
    InFlight flight(senders_.factory());
    SteadyClock::time_point now = at(0s);
    auto tryOnce = [&] {
        EXPECT_TRUE(flight.room(10, now));
        flight.start(receiver("Phone"), "/r/f", 10, 0, now);
        senders_.last().refuse();
        std::vector<Ended> ended = flight.collect(now);
        EXPECT_EQ(ended.size(), 1u);
        return ended.front().kind;
    };
    std::vector<SteadyClock::duration> pauses;
    while (tryOnce() == Ended::Kind::refused) {
        std::optional<SteadyClock::time_point> paused = flight.pausedTill(now);
        ASSERT_TRUE(paused);
        EXPECT_FALSE(flight.room(10, now));
        pauses.push_back(*paused - now);
        now = *paused;
        ASSERT_LT(pauses.size(), 20u);
    }
    EXPECT_GE(now - at(0s), kRetryFor);
    const std::vector<SteadyClock::duration> expected = {250ms, 500ms, 1s, 1s, 1s, 1s};
    EXPECT_EQ(pauses, expected);

    // A confirmation in between: the count starts again.
    flight.restart();
    now += 1s;
    const SteadyClock::time_point first = now;
    EXPECT_EQ(tryOnce(), Ended::Kind::refused);
    now = first + 3s;
    flight.start(receiver("Phone"), "/r/ok", 10, 0, now);
    senders_.last().succeed();
    EXPECT_EQ(flight.collect(now).front().kind, Ended::Kind::confirmed);
    now = first + 5s;
    EXPECT_EQ(tryOnce(), Ended::Kind::refused) << "4 s after the first try, but 2 s after the confirmation";

    // A try that took its whole connection timeout to fail has had its time.
    flight.restart();
    now += 1s;
    flight.start(receiver("Phone"), "/r/slow", 10, 0, now);
    now += 8s;
    senders_.last().refuse();
    EXPECT_EQ(flight.collect(now).front().kind, Ended::Kind::failed);
}

// Two runs toward one receiver share its slots evenly, so neither takes the
// last ones the other needs; alone again, a run may have them all.
TEST(SlotSharesTest, RunsTowardOneReceiverShareItsSlots) {
    SlotShares shares;
    std::unique_ptr<SlotShares::Claim> first = shares.claim("id a");
    EXPECT_EQ(first->share(), kMaxInFlight);
    std::unique_ptr<SlotShares::Claim> second = shares.claim("id a");
    std::unique_ptr<SlotShares::Claim> elsewhere = shares.claim("id b");
    EXPECT_EQ(first->share(), kMaxInFlight / 2);
    EXPECT_EQ(second->share(), kMaxInFlight / 2);
    EXPECT_EQ(elsewhere->share(), kMaxInFlight);
    first->setInFlight(60);
    EXPECT_EQ(second->share(), 4) << "only what the first leaves free";
    first->setInFlight(20);
    EXPECT_EQ(second->share(), kMaxInFlight / 2);
    first->setInFlight(64);
    EXPECT_EQ(second->share(), 1) << "one in flight in any case";
    second.reset();
    EXPECT_EQ(first->share(), kMaxInFlight);
    EXPECT_EQ(shares.runs("id a"), 1);
    std::vector<std::unique_ptr<SlotShares::Claim>> many;
    for (int i = 0; i < 99; ++i) many.push_back(shares.claim("id a"));
    EXPECT_EQ(first->share(), 1) << "at least one each";
}


namespace followers {

// Transfers prepared for followers: each runs on whichever thread runs it
// until the test ends it (end), and tells on which threads it was prepared
// and run.
class ThreadedFakes {
public:
    struct Made {
        std::shared_ptr<FakeState> state;
        Signal ended;  // the test ended the transfer
        std::thread::id preparedOn;
        std::thread::id ranOn;
        Signal ran;
    };

    PreparedFactory factory() {
        return [this](const netlan::Device& device, const std::string& path) {
            auto made = std::make_shared<Made>();
            made->state = std::make_shared<FakeState>();
            made->state->device = device;
            made->state->path = path;
            made->state->status = i18n::msg("send.connecting", "name", device.name);
            made->state->calls = std::make_shared<std::vector<std::string>>();
            made->preparedOn = std::this_thread::get_id();
            {
                std::lock_guard lock(mutex_);
                made_[path] = made;
            }
            auto run = [made] {
                made->ranOn = std::this_thread::get_id();
                made->ran.fire();
                made->ended.waitFor(std::chrono::seconds(20));
                return FakeTransfer(made->state).snapshot();
            };
            return PreparedTransfer{std::make_unique<FakeTransfer>(made->state), run, [](const Error&) {}};
        };
    }
    // The transfer of `path` once prepared (waits for it a while); null if never.
    std::shared_ptr<Made> of(const std::string& path, SteadyClock::duration wait = std::chrono::seconds(5)) {
        const SteadyClock::time_point until = SteadyClock::now() + wait;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                auto it = made_.find(path);
                if (it != made_.end()) return it->second;
            }
            if (SteadyClock::now() >= until) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Ends the transfer of `path` with `how` (succeed, fail, refuse).
    void end(const std::string& path, const std::function<void(FakeState&)>& how) {
        std::shared_ptr<Made> made = of(path);
        ASSERT_TRUE(made) << path;
        how(*made->state);
        made->ended.fire();
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Made>> made_;
};

// Collects until `want` transfers or followers came out, or a while passed.
std::vector<Ended> collectUntil(InFlight& flight, std::size_t want) {
    std::vector<Ended> all;
    const SteadyClock::time_point until = SteadyClock::now() + std::chrono::seconds(5);
    while (all.size() < want && SteadyClock::now() < until) {
        for (Ended& ended : flight.collect()) all.push_back(std::move(ended));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return all;
}

// A file given to follow starts on the very thread of the transfer it
// follows, once that one is confirmed: no task is handed it. Until then it
// counts as held, not as in flight; once started it is in flight as any.
TEST(InFlightFollowersTest, FollowerStartsOnTheThreadOfTheConfirmedOne) {
    ThreadedFakes fakes;
    ChangeCounter told;
    InFlight flight(fakes.factory(), [told]() mutable { told.bump(); }, 2);
    const netlan::Device phone = receiver("Phone");
    EXPECT_FALSE(flight.followRoom(10)) << "nothing in flight to follow";
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(flight.room(10));
        flight.start(phone, numbered("/c/f", i), 10, static_cast<std::uint64_t>(i));
    }
    EXPECT_FALSE(flight.room(10));
    EXPECT_FALSE(flight.followRoom(kFollowerBytes + 1)) << "too large to follow";
    for (int i = 2; i < 4; ++i) {
        ASSERT_TRUE(flight.followRoom(10));
        flight.follow(phone, numbered("/c/f", i), 10, static_cast<std::uint64_t>(i));
    }
    EXPECT_FALSE(flight.followRoom(10)) << "each transfer has its follower";
    EXPECT_TRUE(flight.holds("/c/f2"));
    EXPECT_EQ(flight.count(), 2);
    EXPECT_EQ(fakes.of("/c/f2", std::chrono::milliseconds(0)), nullptr) << "not started before its turn";

    const std::uint64_t seen = told.value();
    fakes.end("/c/f0", [](FakeState& s) { s.succeed(); });
    std::shared_ptr<ThreadedFakes::Made> follower = fakes.of("/c/f2");
    ASSERT_TRUE(follower);
    ASSERT_TRUE(follower->ran.waitFor(std::chrono::seconds(5)));
    std::shared_ptr<ThreadedFakes::Made> first = fakes.of("/c/f0");
    EXPECT_EQ(follower->ranOn, first->ranOn) << "on the thread of the one it followed";
    EXPECT_EQ(follower->preparedOn, first->ranOn);
    EXPECT_NE(follower->ranOn, std::this_thread::get_id());
    told.waitPast(seen, Context(), std::chrono::seconds(5));
    EXPECT_GT(told.value(), seen) << "the driving thread is told";

    std::vector<Ended> ended = collectUntil(flight, 1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].kind, Ended::Kind::confirmed);
    EXPECT_EQ(ended[0].tag, 0u);
    EXPECT_EQ(flight.count(), 2) << "the follower took its place";
    EXPECT_TRUE(flight.holds("/c/f2"));
    EXPECT_TRUE(flight.followRoom(10)) << "the follower has none yet";

    for (const char* path : {"/c/f1", "/c/f2", "/c/f3"}) fakes.end(path, [](FakeState& s) { s.succeed(); });
    ended = collectUntil(flight, 3);
    std::vector<std::uint64_t> tags;
    for (const Ended& e : ended) {
        EXPECT_EQ(e.kind, Ended::Kind::confirmed) << e.path;
        tags.push_back(e.tag);
    }
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_TRUE(flight.empty());
}

// A follower of a transfer that was not confirmed never starts (the run
// decides again what to send), and comes back with its tag; so do the
// followers still waiting at a cancel, after which none starts.
TEST(InFlightFollowersTest, FollowerOfAFailureOrACancelComesBackUnstarted) {
    ThreadedFakes fakes;
    InFlight flight(fakes.factory(), {}, 3);
    const netlan::Device phone = receiver("Phone");
    for (int i = 0; i < 3; ++i) flight.start(phone, numbered("/d/f", i), 10, static_cast<std::uint64_t>(i));
    for (int i = 3; i < 6; ++i) flight.follow(phone, numbered("/d/f", i), 10, static_cast<std::uint64_t>(i));

    fakes.end("/d/f0", [](FakeState& s) { s.fail("disk full"); });
    fakes.end("/d/f1", [](FakeState& s) { s.refuse(); });
    std::vector<Ended> ended = collectUntil(flight, 4);
    ASSERT_EQ(ended.size(), 4u);
    std::map<std::uint64_t, Ended::Kind> kinds;
    for (const Ended& e : ended) kinds[e.tag] = e.kind;
    EXPECT_EQ(kinds[0], Ended::Kind::failed);
    EXPECT_EQ(kinds[1], Ended::Kind::refused) << "another still holds a connection";
    EXPECT_EQ(kinds[3], Ended::Kind::notStarted);
    EXPECT_EQ(kinds[4], Ended::Kind::notStarted);
    EXPECT_EQ(fakes.of("/d/f3", std::chrono::milliseconds(0)), nullptr);
    EXPECT_FALSE(flight.holds("/d/f3"));

    ended = flight.cancel();
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].tag, 2u);
    EXPECT_EQ(ended[0].state.status.key, "send.cancelled");
    EXPECT_EQ(ended[1].tag, 5u);
    EXPECT_EQ(ended[1].kind, Ended::Kind::notStarted);
    EXPECT_EQ(ended[1].transfer, nullptr);
    fakes.end("/d/f2", [](FakeState&) {});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fakes.of("/d/f5", std::chrono::milliseconds(0)), nullptr) << "nothing starts after a cancel";
}

}  // namespace followers

}  // namespace
}  // namespace ambrix::sendqueue
