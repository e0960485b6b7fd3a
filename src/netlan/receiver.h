// The receiver: a fallback TCP listener on all adapters, one listener and reply
// socket per adapter address, the advertiser that answers discovery requests,
// and one status line and one progress line for the window. Created when
// receiving is switched on; a stopped receiver is never restarted.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "netlan/answer_budget.h"
#include "netlan/incoming.h"
#include "netlan/public_networks.h"
#include "netlan/socket.h"
#include "netlan/tcp.h"
#include "storage/folder.h"
#include "wire/protocol.h"

namespace ambrix::netlan {

// Durations and sources of a receiver, which tests shorten or replace, and
// the settings' choice of the mark on received files.
struct ReceiverOptions {
    SteadyClock::duration retryDelay = std::chrono::seconds(2);
    std::chrono::milliseconds discoveryReadTimeout{500};
    std::chrono::milliseconds announcementWriteTimeout{1000};
    SteadyClock::duration stopWait = std::chrono::seconds(3);
    SteadyClock::duration routeRefresh = std::chrono::seconds(3);
    TransferTiming transfer;
    std::uint16_t discoveryPort = wire::kDiscoveryPort;
    // How many discovery answers go out, per source and in all.
    AnswerLimits answerLimits;
    // Where the adapters' routes come from.
    std::function<RoutesResult()> routeSource = interfaceRoutes;
    // Whether received files carry the mark of a file from another computer
    // (the settings' mark_received_files).
    bool markReceivedFiles = true;
    // The public networks it keeps out of, which the caller may keep to
    // change the user's choice while it runs; null: the system's categories,
    // and every public network left out.
    PublicNetworksPtr publicNetworks;
    // Whom files are taken from (null: everyone, unasked); the caller keeps
    // it to answer the requests it holds. Stopping the receiver closes it.
    AskingGatePtr asking;
};

// The sockets of one open per-adapter route: its listener with the port it
// got, and its reply socket. Fixed once opened.
struct ReceiveRoute {
    TcpListenerPtr listener;
    UdpSocketPtr reply;
    std::uint16_t port = 0;
    // Closes the listener, then the reply socket; harmless twice.
    void close();
};

using ReceiveRoutePtr = std::shared_ptr<ReceiveRoute>;

// Where a discovery request is answered from.
struct ReceiveRouteChoice {
    std::uint16_t port = 0;
    ReceiveRoutePtr route;  // null: the fallback port and the discovery socket
    bool onLink = false;    // the source lies in the route's subnet
};

// The receiver record shared by its tasks: the transfers' part (TransferHost),
// what it announces and how it runs (fixed at construction), and its
// sockets, routes and discovery state behind a lock of their own. That lock
// is taken before the transfers' one, never after it.
class ReceiverRecord final : public TransferHost {
public:
    ReceiverRecord(std::string id, std::string name, ReceiverOptions options);

    // What it announces and how it runs, fixed at construction.
    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    const ReceiverOptions& options() const { return options_; }
    // The public networks it keeps out of (their routes never reach the
    // adapter manager: options().routeSource leaves them out).
    const PublicNetworks& publicNetworks() const { return *publicNetworks_; }
    const PublicNetworksPtr& publicNetworksPtr() const { return publicNetworks_; }
    // Ends every task of the receiver.
    CancelScope& scope() { return scope_; }
    // Fired once the fallback listener's task has ended.
    Signal& done() { return done_; }

    // The fallback listener of this life of the receiver; false (and nothing
    // kept) once it is stopping.
    bool takeListener(const TcpListenerPtr& listener);
    // That life ended: the discovery socket closes and the listener is let go.
    void listenerEnded(const TcpListenerPtr& listener);
    // The advertiser's socket is open and answering; false (and nothing kept)
    // once the advertiser's `context` has ended.
    bool advertiserOpened(const Context& context, const UdpSocketPtr& socket, int fallbackPort);
    // The advertiser cannot answer: `socket` (null when none opened) is let go.
    void advertiserDown(const UdpSocketPtr& socket);
    // Whether the last request came without its adapter (the status says so).
    void setAdvertiseLimited(bool limited, int fallbackPort);
    void setRouteHealth(int working, int failures, Error error, int fallbackPort);

    // The per-adapter routes, by key(route). addRoute is false (and keeps
    // nothing) once the adapter manager's `context` has ended.
    bool addRoute(const Context& context, const std::string& routeKey, const ScanRoute& route,
                  ReceiveRoutePtr sockets);
    // The adapter's description of an open route, as the system lists it now.
    void refreshRoute(const std::string& routeKey, const ScanRoute& route);
    void removeRoute(const std::string& routeKey);
    // Every route forgotten, and their health with them.
    void clearRoutes();
    // The port to announce to a request that came in on adapter `index` from
    // `source`, the route to answer through (null: the fallback port and the
    // discovery socket), and whether the source lies in that route's subnet.
    ReceiveRouteChoice selectReceiveRoute(std::int64_t index, const IPv4& source, std::uint16_t fallbackPort) const;

    // Switches off at once (receive.off): no connection is taken from now on,
    // every socket and connection closes. False when already off.
    bool stop();

private:
    struct OpenRoute {
        ScanRoute route;  // as the system listed it last
        ReceiveRoutePtr sockets;
    };
    struct Links {
        TcpListenerPtr listener;
        UdpSocketPtr udp;
        std::map<std::string, OpenRoute> routes;
        bool advertiseReady = false;
        bool advertiseLimited = false;
        int routeFailures = 0;
        int routeWorking = 0;
        Error routeError;
    };
    // The ready status, when the advertiser is ready: limited, on, or partial.
    void showReady(const Links& links, int fallbackPort);
    // The addresses of the open routes, for the window's line (under the
    // links' lock, which comes before the transfers' one).
    void publishAddresses(const Links& links);

    const std::string id_;
    const std::string name_;
    const PublicNetworksPtr publicNetworks_;
    const ReceiverOptions options_;
    CancelScope scope_{Context()};
    Signal done_;
    Guarded<Links> links_;
};

using ReceiverRecordPtr = std::shared_ptr<ReceiverRecord>;

class Receiver {
public:
    // Checks the ID and name as an announcement would carry them
    // ("error.invalid_announcement"), then starts receiving into `folder`, which
    // is not checked again; fails too when no thread can be started.
    static Result<std::unique_ptr<Receiver>> newReceiver(std::string_view id, std::string_view name,
                                                         const storage::PreparedFolder& folder,
                                                         ReceiverOptions options = {});
    // Stops the receiver if it still runs.
    ~Receiver();

    ReceiverState snapshot() const;
    // The files that ended after serial `seen` (0: from the first), oldest
    // first, and how many more ended after it than the receiver still keeps.
    OutcomesSince outcomesSince(std::uint64_t seen) const;
    // Moves on every change of what Snapshot returns: wait on it instead of
    // polling the snapshot.
    const ChangeCounter& changes() const;
    // The folder for connections accepted from now on; those already accepted
    // finish in the folder they started in. The folder is not checked again.
    void setFolder(const storage::PreparedFolder& folder);
    // Switches off at once (status receive.off), closes every socket and
    // connection, and waits for the tasks at most options.stopWait.
    void stop();

private:
    explicit Receiver(ReceiverRecordPtr record) : record_(std::move(record)) {}
    ReceiverRecordPtr record_;
};

// The adapter manager: keeps one ReceiveRoute per adapter address in step with
// the adapters until the context ends; fires `ready` after its first pass.
void manageInterfaceListeners(const ReceiverRecordPtr& record, const Context& context, std::uint16_t fallbackPort,
                              Signal ready);

}  // namespace ambrix::netlan
