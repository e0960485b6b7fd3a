// Networks the system marks public (a café, a hotel, an airport): the
// receiver keeps out of them unless the user chose to receive there too. On
// Windows the category comes from the network list (INetworkListManager);
// elsewhere, and where the system cannot tell, every network is served.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"
#include "netlan/routes.h"
#include "netlan/socket.h"
#include "netlan/stream.h"

namespace ambrix::netlan {

// One network the system is connected to, through one adapter, as its
// network list knows it.
struct ConnectedNetwork {
    enum class Category { publicNetwork, privateNetwork, domain };
    int adapterIndex = 0;  // 0 when the adapter has no index
    // The network's name as the system shows it; a user or a router sets it,
    // so it is outside text, shown only escaped and cut.
    std::string name;
    Category category = Category::privateNetwork;
    friend bool operator==(const ConnectedNetwork&, const ConnectedNetwork&) = default;
};
// The system's network list, in its order (public_networks_win32.cpp:
// INetworkListManager); empty elsewhere. Any thread (COM is initialised for
// the call when the thread has none).
Result<std::vector<ConnectedNetwork>> connectedNetworks();

// The interface indexes of the adapters on networks the system marks public.
using PublicAdapterSource = std::function<Result<std::set<int>>()>;
// The system's own, from connectedNetworks; none elsewhere.
Result<std::set<int>> publicAdapters();

// What the receiver keeps out of: the adapters on public networks as the
// last look at the routes found them. Any thread.
class PublicNetworks {
public:
    // `allowed`: the user receives on public networks too, and nothing is left out.
    PublicNetworks(PublicAdapterSource source, bool allowed) : source_(std::move(source)), allowed_(allowed) {}

    // The user's choice from now on; the receiver follows at its next look
    // at the adapters (every 3 seconds).
    void setAllowed(bool allowed) { allowed_.store(allowed); }
    bool allowed() const { return allowed_.load(); }

    // The routes of `listed` on networks that are not public; the others are
    // remembered as left out. When the categories cannot be read, all are
    // kept (and nothing is left out).
    RoutesResult keepOutOfPublic(RoutesResult listed);
    // Whether a discovery request or a connection that came in on adapter
    // `index`, or to the local address `local`, came through a public network.
    bool isPublicIndex(int index) const;
    bool isPublicAddress(const IPv4& local) const;
    // Whether the last look left any adapter out: when none was, no
    // connection needs its local address looked up.
    bool leavesAnyOut() const { return leavesAnyOut_.load(std::memory_order_acquire); }
    // The names of the adapters left out, each once, in the order listed.
    std::vector<std::string> leftOut() const;

private:
    struct Seen {
        std::set<int> indexes;
        std::vector<IPv4> addresses;
        std::vector<std::string> names;
    };
    const PublicAdapterSource source_;
    std::atomic<bool> allowed_;
    std::atomic<bool> leavesAnyOut_{false};
    Guarded<Seen> seen_;
};

using PublicNetworksPtr = std::shared_ptr<PublicNetworks>;

// A listener that closes at once, unanswered, each connection that reached
// it through a public network, and hands on the others.
class PublicNetworkGuard final : public StreamListener {
public:
    PublicNetworkGuard(StreamListener& inner, PublicNetworksPtr networks)
        : inner_(inner), networks_(std::move(networks)) {}
    Result<StreamConnectionPtr> accept() override;
    void close() override { inner_.close(); }
    std::uint16_t port() const override { return inner_.port(); }

private:
    StreamListener& inner_;
    PublicNetworksPtr networks_;
};

}  // namespace ambrix::netlan
