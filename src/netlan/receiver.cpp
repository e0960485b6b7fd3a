/*
 * Runs a receiver as nested loops, each of which reopens what failed until the receiver's scope is
 * cancelled. One task binds a TCP listener on all addresses; for each such listener it starts an
 * adapter manager, then a discovery advertiser, and accepts connections itself. These tasks meet
 * in ReceiverRecord, whose links_ lock guards the sockets, the routes and the values the status
 * line is built from: the manager registers routes there and the advertiser picks its answers from
 * them. Stopping cancels the scope before it closes the sockets, so a task whose call fails finds
 * the context ended and does not retry.
 */
#include "netlan/receiver.h"

#include "base/tasks.h"
#include "base/unicode.h"
#include "netlan/answer_budget.h"
#include "storage/folder.h"

namespace ambrix::netlan {
namespace {

using std::chrono::hours;

constexpr std::size_t kPacketBuffer = 1024;
constexpr IPv4 kAnyAddress{0, 0, 0, 0};

// Tasks of this kind never wait for anything unbounded but the network, which
// Stop closes; the loop only keeps the waits themselves bounded.
void waitForever(const Signal& signal) {
    while (!signal.waitFor(hours(1))) {
    }
}

// The advertiser: answers discovery requests with announcements until its
// context ends, reopening its socket after failures.
class Advertiser {
public:
    Advertiser(ReceiverRecordPtr record, Context context, std::uint16_t fallbackPort)
        : record_(std::move(record)), context_(std::move(context)), fallbackPort_(fallbackPort) {}

    // An announcement that cannot be encoded ends the advertiser without a retry, since ID, name
    // and port stay the same for its whole life. Connections are still accepted then.
    void run() {
        Result<std::vector<std::uint8_t>> announcement =
            wire::encodeAnnouncement(record_->id(), record_->name(), fallbackPort_);
        if (!announcement) {
            record_->setStatus(i18n::msg("receive.advertise_error", "error", announcement.error()), fallbackPort_);
            return;
        }
        defaultAnnouncement_ = std::move(announcement).value();
        while (!context_.done()) {
            Error failure = serveOneSocket();
            // Checked before the status is set, so that a stop is not shown as a discovery
            // failure.
            if (context_.done()) return;
            record_->setStatus(i18n::msg("receive.advertise_unavailable", "error", failure), fallbackPort_);
            if (!wait(context_, record_->options().retryDelay)) return;
        }
    }

private:
    // Opens a discovery socket and answers on it until it fails (the error) or
    // the context ends (no error).
    Error serveOneSocket() {
        Result<UdpSocketPtr> opened = openDiscoverySocket();
        if (!opened) {
            // Clears the ready flag, so that a later route health update does not replace the
            // failure status with a ready one.
            record_->advertiserDown(nullptr);
            return opened.error();
        }
        UdpSocketPtr socket = *opened;
        // The context ended between opening and registering. The record kept nothing, so nobody
        // else would close this socket.
        if (!record_->advertiserOpened(context_, socket, fallbackPort_)) {
            socket->close();
            return Error();
        }
        Error failure = readLoop(*socket);
        socket->close();
        record_->advertiserDown(socket);
        return failure;
    }

    Result<UdpSocketPtr> openDiscoverySocket() {
        Result<UdpSocketPtr> socket =
            listenUDP(context_, Endpoint{kAnyAddress, record_->options().discoveryPort}, nullptr);
        if (!socket) return socket.error();
        // The packet info carries the adapter index by which answer picks a route, and the read
        // timeout lets readLoop look at its context while no requests come. A socket that lacks
        // either is closed and reported as a failure.
        Error err = enablePacketInfo(**socket);
        if (!err) err = setReadTimeout(**socket, record_->options().discoveryReadTimeout);
        if (err) {
            (*socket)->close();
            return err;
        }
        return socket;
    }

    Error readLoop(UdpSocket& socket) {
        // Starts as false to match the flag that advertiserOpened has just reset; from then on
        // only changes are reported. Requests with index 0, 0, 7 set the status twice: limited at
        // the first, normal again at the third.
        bool previousLimited = false;
        std::uint8_t buffer[kPacketBuffer];
        while (!context_.done()) {
            Result<DiscoveryPacket> packet = readDiscoveryPacket(socket, buffer);
            if (!packet) {
                // A time-out only means that no request came; the loop goes back to check the
                // context.
                if (packet.error().is(errTimeout())) continue;
                // Stopping closes the socket under a blocked read, so an error after the context's
                // end is not a failure.
                return context_.done() ? Error() : packet.error();
            }
            if (packet->oversized || !wire::isRequest({buffer, packet->size}) || packet->from.port == 0) continue;
            // A public network gets no answer: nobody there learns of this PC.
            if (record_->publicNetworks().isPublicIndex(packet->interfaceIndex)) continue;
            bool limited = packet->interfaceIndex == 0;
            if (limited != previousLimited) {
                previousLimited = limited;
                record_->setAdvertiseLimited(limited, fallbackPort_);
            }
            answer(socket, *packet);
        }
        return Error();
    }

    // The route is chosen before the budget is asked, because the budget takes into account
    // whether the source is on link. With a route the answer leaves through that route's own reply
    // socket, so the port announced and the adapter used belong together.
    void answer(UdpSocket& socket, const DiscoveryPacket& request) {
        auto [port, route, onLink] =
            record_->selectReceiveRoute(request.interfaceIndex, request.from.ip, fallbackPort_);
        // Beyond the budget a request goes unanswered, silently: the sender
        // asks again, and a forged source gets nothing more.
        if (!budget_.allow(request.from.ip, onLink, SteadyClock::now())) return;
        std::vector<std::uint8_t> announcement = defaultAnnouncement_;
        // The prepared announcement carries the fallback port. With fallback port 50000 and a
        // route listening on 50123 a new one is encoded for 50123; a request without a route
        // reuses the prepared bytes.
        if (port != fallbackPort_) {
            Result<std::vector<std::uint8_t>> own = wire::encodeAnnouncement(record_->id(), record_->name(), port);
            if (!own) return;
            announcement = std::move(own).value();
        }
        // Send errors are ignored: the sender simply asks again.
        if (route) {
            (void)setWriteTimeout(*route->reply, record_->options().announcementWriteTimeout);
            (void)sendDatagram(*route->reply, announcement, request.from);
        } else {
            (void)replyDiscoveryPacket(socket, announcement, request.from, request.interfaceIndex, std::nullopt);
        }
    }

    ReceiverRecordPtr record_;
    Context context_;
    std::uint16_t fallbackPort_;
    std::vector<std::uint8_t> defaultAnnouncement_;
    // Initialised from record_, which must therefore stay declared before it. It lives as long as
    // the advertiser, so reopening the socket does not reset what has been spent.
    AnswerBudget budget_{record_->options().answerLimits};
};

// Runs `body` on a task of its own and fires `finished` when it returns. When
// no thread can be had, fires it at once and returns the error.
template <class Body>
Error startWatchedTask(Body body, Signal finished) {
    Error err = startTask([body = std::move(body), finished]() mutable {
        body();
        finished.fire();
    });
    if (err) finished.fire();
    return err;
}

// One life of the fallback listener with its adapters and advertiser: returns
// the error that ended it (none when the receiver's context ended).
Error serveFallbackListener(const ReceiverRecordPtr& record, const TcpListenerPtr& listener) {
    const Context& context = record->scope().context();
    std::uint16_t port = listener->port();
    record->setStatus(i18n::msg("receive.tcp_starting_discovery"), port);

    // A scope of its own, so that the manager can be ended with this listener while the receiver
    // goes on to the next one.
    CancelScope managerScope(context);
    Signal ready, managerDone;
    Error failure = startWatchedTask(
        [record, managerContext = managerScope.context(), port, ready] {
            manageInterfaceListeners(record, managerContext, port, ready);
        },
        managerDone);
    // Skipped when the manager's thread could not start, since `ready` would then never fire.
    while (!failure && !ready.waitFor(hours(1)) && !managerDone.fired()) {
    }

    Signal advertiserDone;
    CancelScope advertiserScope(context);
    if (failure || context.done()) {
        // Fired by hand, because the wait at the end needs it even when no advertiser was started.
        advertiserDone.fire();
    } else {
        failure = startWatchedTask(
            [record, advertiserContext = advertiserScope.context(), port] {
                Advertiser(record, advertiserContext, port).run();
            },
            advertiserDone);
        // A connection through a public network reaches the fallback listener
        // too; it is closed at once.
        PublicNetworkGuard guarded(*listener, record->publicNetworksPtr());
        // Blocks here for the life of the listener. When the advertiser got no thread nothing is
        // accepted, and the caller tries again with a new listener.
        if (!failure) failure = acceptConnections(record, context, guarded);
    }

    // Both scopes are cancelled before the sockets close, so the tasks take the errors that follow
    // as an end. listenerEnded closes the discovery socket, which spares the wait for a read
    // time-out. Both tasks must be over before returning, as the next life starts new ones on the
    // same record and discovery port.
    advertiserScope.cancel();
    managerScope.cancel();
    record->listenerEnded(listener);
    listener->close();
    waitForever(advertiserDone);
    waitForever(managerDone);
    // Once the receiver is stopping, the accept error is only the effect of the closed listener.
    return context.done() ? Error() : failure;
}

void runReceiver(const ReceiverRecordPtr& record) {
    const Context& context = record->scope().context();
    // 0 in the first round, when there is no earlier port to ask for; after that the port of the
    // listener that ended, even if attempts failed in between.
    std::uint16_t lastPort = 0;
    while (!context.done()) {
        // Peers that know the port keep reaching the receiver when it can
        // listen there again.
        Result<TcpListenerPtr> listener = listenOnPortOrAny(context, kAnyAddress, lastPort, nullptr);
        if (!listener) {
            record->setStatus(i18n::msg("receive.tcp_start_error", "error", listener.error()), 0);
            if (!wait(context, record->options().retryDelay)) break;
            continue;
        }
        // Refused because the receiver is stopping; stop() does not know this listener, so it is
        // closed here.
        if (!record->takeListener(*listener)) {
            (*listener)->close();
            break;
        }
        lastPort = (*listener)->port();
        Error failure = serveFallbackListener(record, *listener);
        if (context.done()) break;
        record->setStatus(i18n::msg("receive.tcp_error", "error", failure), 0);
        if (!wait(context, record->options().retryDelay)) break;
    }
    // done() fires only after the record's workers have finished, as Receiver::stop waits for it
    // as the end of all work.
    while (!record->workers().waitZero(hours(1))) {
    }
    record->done().fire();
}

}  // namespace

void ReceiveRoute::close() {
    listener->close();
    reply->close();
}

namespace {

// The options with their route source keeping out of public networks.
ReceiverOptions keptOutOfPublic(ReceiverOptions options, const PublicNetworksPtr& networks) {
    // The filter runs on every listing and not once. A route left out in a later refresh counts as
    // vanished, and the adapter manager closes its sockets.
    options.routeSource = [networks, listed = std::move(options.routeSource)] {
        return networks->keepOutOfPublic(listed());
    };
    return options;
}

}  // namespace

// Members are initialised in the order the class declares them, so publicNetworks_ must stay
// declared before options_: it is read from `options` before they are moved from, and the wrapped
// route source needs it.
ReceiverRecord::ReceiverRecord(std::string id, std::string name, ReceiverOptions options)
    : TransferHost(options.transfer, options.markReceivedFiles, options.asking),
      id_(std::move(id)),
      name_(std::move(name)),
      publicNetworks_(options.publicNetworks ? options.publicNetworks
                                             : std::make_shared<PublicNetworks>(netlan::publicAdapters, false)),
      options_(keptOutOfPublic(std::move(options), publicNetworks_)) {}

// The context is checked under the lock, while stop() cancels before it takes the same lock. So
// either this call sees the end and keeps nothing, or stop() finds the listener here and closes
// it.
bool ReceiverRecord::takeListener(const TcpListenerPtr& listener) {
    auto links = links_.lock();
    if (scope_.context().done()) return false;
    links->listener = listener;
    return true;
}

void ReceiverRecord::listenerEnded(const TcpListenerPtr& listener) {
    auto links = links_.lock();
    // Ends the advertiser's blocked read; the pointer itself is cleared by advertiserDown.
    if (links->udp) links->udp->close();
    if (links->listener == listener) links->listener = nullptr;
}

// Pairs with serveFallbackListener, which cancels the advertiser's context before listenerEnded
// takes this lock: a socket is either refused here or found and closed there.
bool ReceiverRecord::advertiserOpened(const Context& context, const UdpSocketPtr& socket, int fallbackPort) {
    auto links = links_.lock();
    if (context.done()) return false;
    links->udp = socket;
    links->advertiseReady = true;
    links->advertiseLimited = false;
    showReady(*links, fallbackPort);
    return true;
}

void ReceiverRecord::advertiserDown(const UdpSocketPtr& socket) {
    auto links = links_.lock();
    // Only the caller's own socket is let go; null leaves the entry alone but still clears the
    // ready flag.
    if (socket && links->udp == socket) links->udp = nullptr;
    links->advertiseReady = false;
}

void ReceiverRecord::setAdvertiseLimited(bool limited, int fallbackPort) {
    auto links = links_.lock();
    links->advertiseLimited = limited;
    showReady(*links, fallbackPort);
}

// The values are kept even while no status is shown for them, so advertiserOpened can show the
// health of routes opened before it.
void ReceiverRecord::setRouteHealth(int working, int failures, Error error, int fallbackPort) {
    auto links = links_.lock();
    links->routeWorking = working;
    links->routeFailures = failures;
    links->routeError = std::move(error);
    showReady(*links, fallbackPort);
}

// Called with the links' lock held. Requests without an adapter outrank route failures; with 2
// routes working and 1 failed, the partial status appears only when discovery is not limited.
// While the advertiser is down nothing is set, so its error stays visible.
void ReceiverRecord::showReady(const Links& links, int fallbackPort) {
    if (!links.advertiseReady) return;
    i18n::Message status;
    if (links.advertiseLimited) {
        status = i18n::msg("receive.advertise_limited", "port", fallbackPort);
    } else if (links.routeFailures < 1) {
        status = i18n::msg("receive.on", "name", name_, "port", fallbackPort);
    } else {
        status = i18n::msg("receive.route_partial", "working", links.routeWorking, "failed", links.routeFailures,
                           "error", links.routeError);
    }
    // The networks left out are named after the status, and why.
    const std::vector<std::string> leftOut = publicNetworks_->leftOut();
    if (!leftOut.empty()) {
        std::string names;
        for (const std::string& name : leftOut) names += (names.empty() ? "" : ", ") + shownText(name);
        // The finished status becomes an argument of the outer message, so any of the three forms
        // can carry the names; networks A and B are listed as "A, B".
        status = i18n::msg("receive.public_left_out", "status", std::move(status), "networks", names);
    }
    setStatus(std::move(status), fallbackPort);
}

bool ReceiverRecord::addRoute(const Context& context, const std::string& routeKey, const ScanRoute& route,
                              ReceiveRoutePtr sockets) {
    auto links = links_.lock();
    // Same rule as in takeListener: stop() cancels before it takes this lock, so a route added
    // here is one it will close.
    if (context.done()) return false;
    links->routes[routeKey] = OpenRoute{route, std::move(sockets)};
    publishAddresses(*links);
    return true;
}

void ReceiverRecord::refreshRoute(const std::string& routeKey, const ScanRoute& route) {
    auto links = links_.lock();
    // Only the description changes and the sockets stay, so selectReceiveRoute judges by the
    // current index and mask.
    if (auto it = links->routes.find(routeKey); it != links->routes.end()) it->second.route = route;
    publishAddresses(*links);
}

void ReceiverRecord::removeRoute(const std::string& routeKey) {
    auto links = links_.lock();
    links->routes.erase(routeKey);
    publishAddresses(*links);
}

void ReceiverRecord::publishAddresses(const Links& links) {
    std::vector<std::string> addresses;
    // The whole list is rebuilt from the map, so the addresses come in the order of the route
    // keys.
    for (const auto& [routeKey, open] : links.routes) addresses.push_back(formatIPv4(open.route.localIp));
    setAddresses(std::move(addresses));
}

// Closes no sockets; the adapter manager has closed them before. The status line is left as it is.
void ReceiverRecord::clearRoutes() {
    auto links = links_.lock();
    links->routes.clear();
    links->routeFailures = 0;
    links->routeWorking = 0;
    links->routeError = Error();
    publishAddresses(*links);
}

bool ReceiverRecord::stop() {
    if (!state().active) return false;
    // First, so that no connection is taken any more; then every connection
    // taken before closes with the switch.
    scope_.cancel();
    if (!deactivate(i18n::msg("receive.off"))) return false;
    // The sockets are closed but stay registered; the tasks that own them clear the entries as
    // they end.
    auto links = links_.lock();
    if (links->udp) links->udp->close();
    if (links->listener) links->listener->close();
    for (auto& [routeKey, open] : links->routes) open.sockets->close();
    return true;
}

Result<std::unique_ptr<Receiver>> Receiver::newReceiver(std::string_view id, std::string_view name,
                                                        const storage::PreparedFolder& folder,
                                                        ReceiverOptions options) {
    // The real port is not known yet, so 1 stands in for it: only the ID and the name are being
    // checked.
    Result<std::vector<std::uint8_t>> check = wire::encodeAnnouncement(id, name, 1);
    if (!check) return check.error();

    auto record = std::make_shared<ReceiverRecord>(std::string(id), std::string(name), std::move(options));
    record->setFolder(folder.path());
    record->activate(i18n::msg("receive.starting"), i18n::msg("receive.waiting"));
    // The task holds its own reference to the record, which therefore outlives a Receiver
    // destroyed before the task has ended.
    if (Error err = startTask([record] { runReceiver(record); })) return err;
    return std::unique_ptr<Receiver>(new Receiver(std::move(record)));
}

// Can block for up to options.stopWait when the receiver is still running.
Receiver::~Receiver() { stop(); }

const ChangeCounter& Receiver::changes() const { return record_->changes(); }

ReceiverState Receiver::snapshot() const { return record_->state(); }

OutcomesSince Receiver::outcomesSince(std::uint64_t seen) const { return record_->outcomesSince(seen); }

void Receiver::setFolder(const storage::PreparedFolder& folder) { record_->setFolder(folder.path()); }

void Receiver::stop() {
    // Only the call that switched the receiver off waits; a second one returns at once. If
    // stopWait, 3 seconds by default, runs out, the remaining tasks finish on their own.
    if (record_->stop()) record_->done().waitFor(record_->options().stopWait);
}

}  // namespace ambrix::netlan
