// Who gives way when every connection slot of the receiver is taken and a new
// connection waits. Whoever holds slots without sending, or holds more than
// its address's share, goes first, so that neither one host with many
// connections nor many addresses that each stall can keep a real sender out
// for long. Pure logic: the caller passes what it sees of each connection and
// the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/context.h"

namespace ambrix::netlan {

// What the rules see of one connection holding a slot.
struct SlotView {
    std::string address;                 // the sender's address, without its port
    SteadyClock::time_point admitted{};  // when it got its slot
    SteadyClock::time_point lastHeard{}; // its last read that brought data, or its admission
    SteadyClock::duration waited{0};     // time spent waiting for its sender so far, in all
    std::uint64_t heard = 0;             // bytes heard from its sender
    bool waitingOnSender = false;        // in a read now: not writing to the disk, not replying
    bool badHeader = false;              // its stream did not begin as a transfer does
    bool lingering = false;              // its failure reply is out; it only lets the reply leave
};

struct SlotRules {
    // A connection's first moments, in which it is not judged by its pace.
    SteadyClock::duration trial = std::chrono::seconds(1);
    // The pace, in bytes per second of waiting for the sender, below which a
    // connection past its trial is poor. A phone on weak Wi-Fi sends ten
    // times faster; one that sends a header and stalls, or drips, does not.
    std::uint64_t fairPace = 8 * 1024;
    // A connection waiting for its sender that heard nothing for this long
    // gives way to anyone, also to a newcomer from its own address.
    SteadyClock::duration quietLimit = std::chrono::seconds(5);
    // What a poor connection, or one with a bad header, weighs in its
    // address's load; a good one weighs 1.
    int poorWeight = 4;
    // How long an address is remembered for a connection that ended poor or
    // with a bad header: its next connections give way already in their trial.
    SteadyClock::duration memory = std::chrono::seconds(60);
    std::size_t rememberedAddresses = 4096;
};

// A connection's standing, worst last.
enum class SlotStanding {
    good,     // past its trial, keeping its pace; or busy (not waiting for its sender)
    onTrial,  // in its trial, from an address not remembered
    suspect,  // in its trial, from an address remembered for poor connections
    poor,     // past its trial, below the fair pace
    quiet,    // heard nothing for quietLimit
    failed,   // a bad header, or a failure reply sent: nothing left but to close
};

class SlotPolicy {
public:
    explicit SlotPolicy(SlotRules rules = {}) : rules_(rules) {}

    const SlotRules& rules() const { return rules_; }

    SlotStanding standing(const SlotView& connection, SteadyClock::time_point now) const;

    // With every slot taken by `held`, the connection that gives way to a
    // newcomer from `newcomer`, or none (the newcomer waits). A failed or
    // quiet one gives way to anyone; a poor or suspect one to a newcomer from
    // another address; a good one waiting for its sender only when its
    // address holds more than a fair share of the slots (the slots divided
    // among the addresses that hold or want them) and the newcomer's holds
    // less. Among those, connections that give way for their own conduct go
    // first, then those of the address with the highest load (the weights of
    // its connections), then the worst standing, then the longest quiet.
    std::optional<std::size_t> giveWay(std::span<const SlotView> held, std::string_view newcomer,
                                       SteadyClock::time_point now) const;

    // A connection's slot is free: its address is remembered when it sent a
    // bad header, or its pace over its whole life fell short after its trial.
    void ended(const SlotView& connection, SteadyClock::time_point now);

private:
    bool remembered(const std::string& address, SteadyClock::time_point now) const;
    bool belowPace(const SlotView& connection) const;

    SlotRules rules_;
    std::unordered_map<std::string, SteadyClock::time_point> poorAddresses_;  // address -> when last remembered
};

}  // namespace ambrix::netlan
