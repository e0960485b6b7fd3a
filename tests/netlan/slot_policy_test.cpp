// The rules of who gives way when every slot is taken, against connections
// described by the test, with a clock of the test's own: single choices in a
// table, then whole attacks played against 64 slots.
#include "netlan/slot_policy.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace ambrix::netlan {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kSlots = 64;
const SteadyClock::time_point kNow{std::chrono::hours(100)};

std::string addressNumber(std::size_t n) { return "198.51.100." + std::to_string(n % 250 + 2); }

// A connection admitted `age` ago that has heard `heard` bytes, the last of
// them `quiet` ago, waiting for its sender all along.
SlotView connection(std::string address, SteadyClock::duration age, std::uint64_t heard,
                    SteadyClock::duration quiet = 0s) {
    return SlotView{.address = std::move(address),
                    .admitted = kNow - age,
                    .lastHeard = kNow - quiet,
                    .waited = age,
                    .heard = heard,
                    .waitingOnSender = true,
                    .badHeader = false,
                    .lingering = false};
}

// Fast senders: 1 MiB a second, heard a moment ago.
SlotView fast(std::string address, SteadyClock::duration age = 3s) {
    return connection(std::move(address), age, static_cast<std::uint64_t>(std::chrono::duration<double>(age).count() * (1 << 20)));
}

// A header, then nothing.
SlotView stalled(std::string address, SteadyClock::duration age = 3s) { return connection(std::move(address), age, 20, age); }

SlotView busy(SlotView view) {
    view.waitingOnSender = false;
    return view;
}

SlotView badHeader(SlotView view) {
    view.badHeader = true;
    return view;
}

struct Choice {
    const char* what;
    std::function<std::vector<SlotView>()> held;
    std::string newcomer;
    // The address of the connection that gives way, and which one it is;
    // "" when nobody does.
    std::string givesWay;
    int index = -1;  // -1: any of that address
};

std::vector<SlotView> filled(const std::function<SlotView(std::size_t)>& make) {
    std::vector<SlotView> out;
    for (std::size_t i = 0; i < kSlots; ++i) out.push_back(make(i));
    return out;
}

// Fast senders of an address each, but for `odd` at `at`.
std::vector<SlotView> fastBut(std::size_t at, SlotView odd) {
    std::vector<SlotView> held = filled([](std::size_t i) { return fast(addressNumber(i)); });
    held[at] = std::move(odd);
    return held;
}

TEST(SlotPolicyTest, ChoosesWhoGivesWay) {
    const Choice choices[] = {
        {"fast senders of many addresses keep their slots", [] { return filled([](std::size_t i) { return fast(addressNumber(i)); }); },
         "203.0.113.5", ""},
        {"busy connections keep their slots, however they did",
         [] { return filled([](std::size_t i) { return busy(stalled(addressNumber(i))); }); }, "203.0.113.5", ""},
        {"nobody is judged by pace in the trial",
         [] { return filled([](std::size_t i) { return stalled(addressNumber(i), 500ms); }); }, "203.0.113.5", ""},
        {"a bad header goes first",
         [] {
             auto held = filled([](std::size_t i) { return stalled(addressNumber(i)); });
             held[17] = badHeader(fast(addressNumber(17)));
             return held;
         },
         "203.0.113.5", addressNumber(17), 17},
        {"a stalled connection gives way to another address", [] { return fastBut(30, stalled(addressNumber(30), 1500ms)); },
         "203.0.113.5", addressNumber(30), 30},
        {"a drip of 1.2 KiB/s is poor",
         [] { return fastBut(3, connection(addressNumber(3), 2s, 2 * 1229, 100ms)); }, "203.0.113.5", addressNumber(3),
         3},
        {"a stalled connection keeps its slot against its own address",
         [] { return fastBut(30, stalled(addressNumber(30), 1500ms)); }, addressNumber(30), ""},
        {"a quiet one gives way to its own address too",
         [] { return filled([](std::size_t) { return stalled("203.0.113.5", 6s); }); }, "203.0.113.5", "203.0.113.5"},
        {"the poor ones of the address with the highest load go first",
         [] {
             auto held = filled([](std::size_t i) { return fast(addressNumber(i)); });
             held[5] = stalled("203.0.113.7");
             held[40] = stalled("203.0.113.9");
             held[41] = stalled("203.0.113.9");
             return held;
         },
         "203.0.113.5", "203.0.113.9"},
        {"one address holding every slot gives way to another, even in the trial",
         [] { return filled([](std::size_t) { return fast("203.0.113.7", 200ms); }); }, "203.0.113.5", "203.0.113.7"},
        {"one address holding every slot keeps them against itself",
         [] { return filled([](std::size_t) { return fast("203.0.113.7"); }); }, "203.0.113.7", ""},
        {"beyond its share, a good connection gives way to an address below it",
         [] {
             return filled([](std::size_t i) { return fast(i < 40 ? "203.0.113.7" : "203.0.113.8"); });
         },
         "203.0.113.8", "203.0.113.7"},
        {"two addresses at their share keep their slots against one another",
         [] {
             return filled([](std::size_t i) { return fast(i < 32 ? "203.0.113.7" : "203.0.113.8"); });
         },
         "203.0.113.8", ""},
        {"poor conduct goes before a share exceeded",
         [] {
             auto held = filled([](std::size_t i) { return stalled(addressNumber(i)); });
             for (std::size_t i = 0; i < 8; ++i) held[i] = fast("203.0.113.7");
             return held;
         },
         "203.0.113.5", "", -2},
    };
    for (const Choice& choice : choices) {
        SlotPolicy policy;
        const std::vector<SlotView> held = choice.held();
        const std::optional<std::size_t> chosen = policy.giveWay(held, choice.newcomer, kNow);
        if (choice.index == -2) {  // any, but not one of the fast ones
            ASSERT_TRUE(chosen) << choice.what;
            EXPECT_NE(held[*chosen].address, "203.0.113.7") << choice.what;
            continue;
        }
        if (choice.givesWay.empty()) {
            EXPECT_FALSE(chosen) << choice.what << ": " << held[chosen.value_or(0)].address << " gave way";
            continue;
        }
        ASSERT_TRUE(chosen) << choice.what;
        EXPECT_EQ(held[*chosen].address, choice.givesWay) << choice.what;
        if (choice.index >= 0) EXPECT_EQ(*chosen, static_cast<std::size_t>(choice.index)) << choice.what;
    }
}

// An address whose connection ended poor, or with a bad header, is
// remembered for a while: its next connections give way already in their
// trial. One that sent a file at a good pace, or ended in its trial, is not.
TEST(SlotPolicyTest, AnAddressIsRememberedForItsPoorConnections) {
    struct Ending {
        const char* what;
        SlotView ended;
        bool remembered;
    };
    const Ending endings[] = {
        {"stalled past its trial", stalled("203.0.113.7", 2s), true},
        {"a bad header at once", badHeader(connection("203.0.113.7", 10ms, 20)), true},
        {"a file sent fast", fast("203.0.113.7", 2s), false},
        {"closed in its trial", stalled("203.0.113.7", 500ms), false},
    };
    for (const Ending& ending : endings) {
        SlotPolicy policy;
        policy.ended(ending.ended, kNow);
        std::vector<SlotView> held = fastBut(9, stalled("203.0.113.7", 200ms));
        const std::optional<std::size_t> chosen = policy.giveWay(held, "203.0.113.5", kNow);
        EXPECT_EQ(chosen.has_value(), ending.remembered) << ending.what;
        EXPECT_EQ(policy.standing(held[9], kNow), ending.remembered ? SlotStanding::suspect : SlotStanding::onTrial)
            << ending.what;
        // Forgotten after the memory.
        SlotView later = held[9];
        later.admitted += policy.rules().memory;
        later.lastHeard += policy.rules().memory;
        EXPECT_EQ(policy.standing(later, kNow + policy.rules().memory), SlotStanding::onTrial) << ending.what;
    }
}

// Whole attacks, played in steps of 10 ms against 64 slots: attacking
// connections arrive at their rate from one address or from 150 and take a
// slot, or wait for one (retrying every 100 ms) and are turned away after 6
// s, as the receiver does; a real sender arrives every few seconds and sends
// its file in 10 ms once it has a slot. Every real sender gets its slot
// within 1 second and keeps it to the end.
class AttackPlay {
public:
    struct Attack {
        const char* what;
        int perSecond;               // new connections
        std::uint64_t dripPerSecond; // bytes after the header; 0: a stall
        SteadyClock::duration dripEvery;
        bool badHeader;              // a bad header, then a second of lingering
        std::size_t addresses;
    };

    explicit AttackPlay(const Attack& attack) : attack_(attack) {}

    // The longest wait of a real sender for its slot, over `senders` of them;
    // max() when one was turned away or displaced.
    SteadyClock::duration worstWait(int senders) {
        SteadyClock::duration worst{0};
        const SteadyClock::time_point start = kNow;
        SteadyClock::time_point nextAttacker = start;
        SteadyClock::time_point nextReal = start + 10s;
        int realsLeft = senders;
        std::uint64_t attackers = 0;
        for (now_ = start; (realsLeft > 0 || real_) && now_ - start < 10min; now_ += 10ms) {
            endLingering();
            while (nextAttacker <= now_) {
                arrive(Held{.view = attackerView(attackers++), .real = false, .arrived = now_});
                nextAttacker += std::chrono::milliseconds(1000) / attack_.perSecond;
            }
            if (realsLeft > 0 && !real_ && nextReal <= now_) {
                --realsLeft;
                real_ = true;
                realArrived_ = now_;
                arrive(Held{.view = SlotView{.address = "198.51.100.1"}, .real = true, .arrived = now_});
                nextReal = now_ + 3700ms;
            }
            retryWaiting();
            advanceHeld();
            if (realAdmitted_ && now_ - *realAdmitted_ >= 10ms) {  // its file is in
                std::erase_if(slots_, [](const Held& h) { return h.real; });
                worst = std::max(worst, *realAdmitted_ - realArrived_);
                real_ = false;
                realAdmitted_.reset();
            }
            if (realFailed_) return SteadyClock::duration::max();
        }
        return worst;
    }

private:
    struct Held {
        SlotView view;
        bool real;
        SteadyClock::time_point arrived;
    };

    SlotView attackerView(std::uint64_t n) const {
        SlotView view;
        view.address = attack_.addresses == 1 ? "203.0.113.66" : "203.0.113." + std::to_string(n % attack_.addresses + 2);
        view.badHeader = attack_.badHeader;
        return view;
    }

    bool admit(Held& held) {
        if (slots_.size() >= kSlots) {
            std::vector<SlotView> views;
            for (const Held& h : slots_) views.push_back(h.view);
            const std::optional<std::size_t> out = policy_.giveWay(views, held.view.address, now_);
            if (!out) return false;
            if (slots_[*out].real) realFailed_ = true;
            policy_.ended(slots_[*out].view, now_);
            slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(*out));
        }
        held.view.admitted = now_;
        held.view.lastHeard = now_;
        held.view.heard = 20;  // its header, read at once
        held.view.waitingOnSender = !held.view.badHeader;
        held.view.lingering = held.view.badHeader;
        if (held.real) realAdmitted_ = now_;
        slots_.push_back(held);
        return true;
    }

    void arrive(Held held) {
        if (admit(held)) return;
        if (waiting_.size() >= kSlots) {
            if (held.real) realFailed_ = true;
            return;
        }
        waiting_.push_back(held);
    }

    void retryWaiting() {
        std::deque<Held> still;
        for (Held& held : waiting_) {
            const bool retryNow = (now_ - held.arrived) % 100ms < 10ms;
            if (retryNow && admit(held)) continue;
            if (now_ - held.arrived >= 6s) {
                if (held.real) realFailed_ = true;
                continue;
            }
            still.push_back(held);
        }
        waiting_ = std::move(still);
    }

    void endLingering() {
        std::erase_if(slots_, [this](const Held& h) {
            const bool done = h.view.lingering && now_ - h.view.admitted >= 1s;
            if (done) policy_.ended(h.view, now_);
            return done;
        });
    }

    void advanceHeld() {
        for (Held& held : slots_) {
            if (held.view.lingering) continue;
            held.view.waited += 10ms;
            if (held.real) {
                held.view.heard += 1 << 17;
                held.view.lastHeard = now_;
            } else if (attack_.dripPerSecond > 0 && (now_ - held.view.admitted) % attack_.dripEvery < 10ms &&
                       now_ > held.view.admitted) {
                held.view.heard += attack_.dripPerSecond * static_cast<std::uint64_t>(attack_.dripEvery / 1ms) / 1000;
                held.view.lastHeard = now_;
            }
        }
    }

    Attack attack_;
    SlotPolicy policy_;
    SteadyClock::time_point now_{};
    std::vector<Held> slots_;
    std::deque<Held> waiting_;
    bool real_ = false;
    SteadyClock::time_point realArrived_{};
    std::optional<SteadyClock::time_point> realAdmitted_;
    bool realFailed_ = false;
};

TEST(SlotPolicyTest, ARealSenderGetsItsSlotWithinASecondOfEachAttack) {
    const AttackPlay::Attack attacks[] = {
        {"header and stall, 20 a second, one address", 20, 0, 1s, false, 1},
        {"header and stall, 20 a second, 150 addresses", 20, 0, 1s, false, 150},
        {"bad headers, 100 a second, one address", 100, 0, 1s, true, 1},
        {"bad headers, 100 a second, 150 addresses", 100, 0, 1s, true, 150},
        {"a byte every 4 s, 20 a second, one address", 20, 1, 4s, false, 1},
        {"a byte every 4 s, 20 a second, 150 addresses", 20, 1, 4s, false, 150},
        {"1.2 KiB/s, 20 a second, one address", 20, 1229, 1s, false, 1},
        {"1.2 KiB/s, 20 a second, 150 addresses", 20, 1229, 1s, false, 150},
        {"header and stall, 200 a second, 150 addresses", 200, 0, 1s, false, 150},
    };
    for (const AttackPlay::Attack& attack : attacks) {
        const SteadyClock::duration worst = AttackPlay(attack).worstWait(6);
        EXPECT_LE(worst, 1s) << attack.what << ": "
                             << (worst == SteadyClock::duration::max()
                                     ? std::string("a real sender was turned away")
                                     : std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()) + " ms");
    }
}

}  // namespace
}  // namespace ambrix::netlan
