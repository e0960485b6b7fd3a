/*
 * Rates each held connection from a snapshot and the caller's clock, then picks the one a newcomer
 * may displace. The rating feeds both the per-address loads and the final ranking. The only state
 * kept between calls is the table of poor addresses: ended() writes it and later ratings read it,
 * so an address's past counts against its next connections. Nothing here locks, so calls from
 * several threads need outside serialising.
 */
#include "netlan/slot_policy.h"

#include <tuple>
#include <vector>

namespace ambrix::netlan {
namespace {

struct AddressLoad {
    std::size_t holds = 0;  // slots
    int load = 0;           // the weights of its connections
};

}  // namespace

bool SlotPolicy::belowPace(const SlotView& connection) const {
    const double waited = std::chrono::duration<double>(connection.waited).count();
    // With no waiting time yet the right side is 0 and the result is false. At 8192 bytes per
    // second, 0.5 s of waiting demands 4096 bytes, and exactly 4096 passes.
    return static_cast<double>(connection.heard) < static_cast<double>(rules_.fairPace) * waited;
}

bool SlotPolicy::remembered(const std::string& address, SteadyClock::time_point now) const {
    const auto found = poorAddresses_.find(address);
    return found != poorAddresses_.end() && now - found->second < rules_.memory;
}

SlotStanding SlotPolicy::standing(const SlotView& connection, SteadyClock::time_point now) const {
    if (connection.badHeader || connection.lingering) return SlotStanding::failed;
    // Must precede the quiet test, or a long disk write would count as the sender's silence.
    if (!connection.waitingOnSender) return SlotStanding::good;
    if (now - connection.lastHeard >= rules_.quietLimit) return SlotStanding::quiet;
    if (now - connection.admitted < rules_.trial) {
        return remembered(connection.address, now) ? SlotStanding::suspect : SlotStanding::onTrial;
    }
    return belowPace(connection) ? SlotStanding::poor : SlotStanding::good;
}

std::optional<std::size_t> SlotPolicy::giveWay(std::span<const SlotView> held, std::string_view newcomer,
                                               SteadyClock::time_point now) const {
    std::vector<SlotStanding> standings;
    standings.reserve(held.size());
    // The keys view the strings inside `held`, so the map must not outlive this call.
    std::unordered_map<std::string_view, AddressLoad> addresses;
    for (const SlotView& connection : held) {
        const SlotStanding s = standing(connection, now);
        standings.push_back(s);
        AddressLoad& address = addresses[connection.address];
        ++address.holds;
        address.load += s == SlotStanding::good || s == SlotStanding::onTrial ? 1 : rules_.poorWeight;
    }
    // Checking contains first keeps operator[] from inserting the newcomer, which the next line
    // would then count twice.
    const std::size_t newcomerHolds = addresses.contains(newcomer) ? addresses[newcomer].holds : 0;
    const std::size_t claimants = addresses.size() + (newcomerHolds == 0 ? 1 : 0);
    // Rounded up; claimants is at least 1 even when `held` is empty. Eight slots held by one
    // address plus a new one give (8 + 1) / 2 = 4.
    const std::size_t fairShare = (held.size() + claimants - 1) / claimants;

    std::optional<std::size_t> chosen;
    std::tuple<bool, int, SlotStanding, SteadyClock::duration> chosenKey{};
    for (std::size_t i = 0; i < held.size(); ++i) {
        const SlotView& connection = held[i];
        const SlotStanding s = standings[i];
        const bool ownAddress = connection.address == newcomer;
        const AddressLoad& address = addresses[connection.address];
        const bool forConduct = s == SlotStanding::failed || s == SlotStanding::quiet ||
                                (!ownAddress && (s == SlotStanding::poor || s == SlotStanding::suspect));
        const bool forShare = !ownAddress && connection.waitingOnSender && address.holds > fairShare &&
                              newcomerHolds < fairShare;
        if (!forConduct && !forShare) continue;
        // Compared left to right, so the order of the fields and of the SlotStanding values is the
        // ranking; on a full tie the earlier index stays.
        const auto key = std::tuple(forConduct, address.load, s, now - connection.lastHeard);
        if (!chosen || key > chosenKey) {
            chosen = i;
            chosenKey = key;
        }
    }
    return chosen;
}

void SlotPolicy::ended(const SlotView& connection, SteadyClock::time_point now) {
    const bool poor = connection.badHeader || (now - connection.admitted >= rules_.trial && belowPace(connection));
    if (!poor) return;
    // Expired marks are purged only when a new address finds the table full; renewing a known one
    // adds no entry.
    if (poorAddresses_.size() >= rules_.rememberedAddresses && !poorAddresses_.contains(connection.address)) {
        std::erase_if(poorAddresses_, [&](const auto& entry) { return now - entry.second >= rules_.memory; });
        // Full of fresh marks: this address is judged by its conduct alone.
        if (poorAddresses_.size() >= rules_.rememberedAddresses) return;
    }
    poorAddresses_[connection.address] = now;
}

}  // namespace ambrix::netlan
