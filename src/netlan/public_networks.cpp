/*
 * Sorts routes and connections by whether they belong to a public network. Each look at the routes
 * passes through keepOutOfPublic, which drops the public ones and records their indexes, addresses
 * and names. PublicNetworkGuard then checks the local address of accepted connections against that
 * record. The record is shared under a lock, with an atomic flag beside it that spares accept the
 * lock and the address lookup when nothing was left out.
 */
#include "netlan/public_networks.h"

#include <algorithm>

#include "netlan/tcp.h"

namespace ambrix::netlan {

Result<std::set<int>> publicAdapters() {
    Result<std::vector<ConnectedNetwork>> networks = connectedNetworks();
    if (!networks) return networks.error();
    std::set<int> marked;
    for (const ConnectedNetwork& network : *networks) {
        if (network.category == ConnectedNetwork::Category::publicNetwork && network.adapterIndex > 0) {
            marked.insert(network.adapterIndex);
        }
    }
    return marked;
}

RoutesResult PublicNetworks::keepOutOfPublic(RoutesResult listed) {
    Seen seen;
    if (!allowed_.load() && source_) {
        if (Result<std::set<int>> marked = source_()) seen.indexes = std::move(*marked);
    }
    // Two routes on one adapter name add both addresses but the name once.
    std::erase_if(listed.routes, [&seen](const ScanRoute& route) {
        if (!seen.indexes.contains(route.index)) return false;
        seen.addresses.push_back(route.localIp);
        if (std::find(seen.names.begin(), seen.names.end(), route.name) == seen.names.end()) {
            seen.names.push_back(route.name);
        }
        return true;
    });
    // Read before `seen` is moved from below.
    const bool anyOut = !seen.addresses.empty();
    {
        auto kept = seen_.lock();
        *kept = std::move(seen);
        // Stored while the lock is still held, so two overlapping looks cannot leave the flag of
        // one beside the record of the other.
        leavesAnyOut_.store(anyOut, std::memory_order_release);
    }
    return listed;
}

bool PublicNetworks::isPublicIndex(int index) const { return index > 0 && seen_.lock()->indexes.contains(index); }

bool PublicNetworks::isPublicAddress(const IPv4& local) const {
    auto seen = seen_.lock();
    return std::find(seen->addresses.begin(), seen->addresses.end(), local) != seen->addresses.end();
}

std::vector<std::string> PublicNetworks::leftOut() const { return seen_.lock()->names; }

Result<StreamConnectionPtr> PublicNetworkGuard::accept() {
    // A connection closed here is not reported to the caller; the loop waits for the next one, and
    // an accept error ends it.
    while (true) {
        Result<StreamConnectionPtr> accepted = inner_.accept();
        if (!accepted || !networks_->leavesAnyOut()) return accepted;
        auto tcp = std::dynamic_pointer_cast<TcpConnection>(*accepted);
        Result<Endpoint> local = tcp ? tcp->localAddress() : Result<Endpoint>(Endpoint{});
        if (!local || !networks_->isPublicAddress(local->ip)) return accepted;
        (*accepted)->close();
    }
}

}  // namespace ambrix::netlan
