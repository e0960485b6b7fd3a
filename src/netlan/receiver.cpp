#include "netlan/receiver.h"

#include "base/tasks.h"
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

    void run() {
        Result<std::vector<std::uint8_t>> announcement =
            wire::encodeAnnouncement(record_->id, record_->name, fallbackPort_);
        if (!announcement) {
            record_->status(i18n::msg("receive.advertise_error", "error", announcement.error()), fallbackPort_);
            return;
        }
        defaultAnnouncement_ = std::move(announcement).value();
        while (!context_.done()) {
            Error failure = serveOneSocket();
            if (context_.done()) return;
            record_->status(i18n::msg("receive.advertise_unavailable", "error", failure), fallbackPort_);
            if (!wait(context_, record_->options.retryDelay)) return;
        }
    }

private:
    // Opens a discovery socket and answers on it until it fails (the error) or
    // the context ends (no error).
    Error serveOneSocket() {
        Result<UdpSocketPtr> opened = openDiscoverySocket();
        if (!opened) {
            std::lock_guard lock(record_->mu);
            record_->advertiseReady = false;
            return opened.error();
        }
        UdpSocketPtr socket = *opened;
        {
            std::lock_guard lock(record_->mu);
            if (context_.done()) {
                socket->close();
                return Error();
            }
            record_->udp = socket;
            record_->advertiseReady = true;
            record_->advertiseLimited = false;
            record_->readyStatusLocked(fallbackPort_);
        }
        Error failure = readLoop(*socket);
        socket->close();
        std::lock_guard lock(record_->mu);
        if (record_->udp == socket) record_->udp = nullptr;
        record_->advertiseReady = false;
        return failure;
    }

    Result<UdpSocketPtr> openDiscoverySocket() {
        Result<UdpSocketPtr> socket =
            listenUDP(context_, Endpoint{kAnyAddress, record_->options.discoveryPort}, nullptr);
        if (!socket) return socket.error();
        Error err = enablePacketInfo(**socket);
        if (!err) err = setReadTimeout(**socket, record_->options.discoveryReadTimeout);
        if (err) {
            (*socket)->close();
            return err;
        }
        return socket;
    }

    Error readLoop(UdpSocket& socket) {
        bool previousLimited = false;
        std::uint8_t buffer[kPacketBuffer];
        while (!context_.done()) {
            Result<DiscoveryPacket> packet = readDiscoveryPacket(socket, buffer);
            if (!packet) {
                if (packet.error().is(errTimeout())) continue;
                return context_.done() ? Error() : packet.error();
            }
            if (packet->oversized || !wire::isRequest({buffer, packet->size}) || packet->from.port == 0) continue;
            bool limited = packet->interfaceIndex == 0;
            if (limited != previousLimited) {
                previousLimited = limited;
                std::lock_guard lock(record_->mu);
                record_->advertiseLimited = limited;
                record_->readyStatusLocked(fallbackPort_);
            }
            answer(socket, *packet);
        }
        return Error();
    }

    void answer(UdpSocket& socket, const DiscoveryPacket& request) {
        auto [port, route, onLink] =
            record_->selectReceiveRoute(request.interfaceIndex, request.from.ip, fallbackPort_);
        // Beyond the budget a request goes unanswered, silently: the sender
        // asks again, and a forged source gets nothing more.
        if (!budget_.allow(request.from.ip, onLink, SteadyClock::now())) return;
        std::vector<std::uint8_t> announcement = defaultAnnouncement_;
        if (port != fallbackPort_) {
            Result<std::vector<std::uint8_t>> own = wire::encodeAnnouncement(record_->id, record_->name, port);
            if (!own) return;
            announcement = std::move(own).value();
        }
        // Send errors are ignored: the sender simply asks again.
        if (route) {
            (void)setWriteTimeout(*route->reply, record_->options.announcementWriteTimeout);
            (void)sendDatagram(*route->reply, announcement, request.from);
        } else {
            (void)replyDiscoveryPacket(socket, announcement, request.from, request.interfaceIndex, std::nullopt);
        }
    }

    ReceiverRecordPtr record_;
    Context context_;
    std::uint16_t fallbackPort_;
    std::vector<std::uint8_t> defaultAnnouncement_;
    AnswerBudget budget_{record_->options.answerLimits};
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
    const Context& context = record->scope.context();
    std::uint16_t port = listener->port();
    record->status(i18n::msg("receive.tcp_starting_discovery"), port);

    CancelScope managerScope(context);
    Signal ready, managerDone;
    Error failure = startWatchedTask(
        [record, managerContext = managerScope.context(), port, ready] {
            manageInterfaceListeners(record, managerContext, port, ready);
        },
        managerDone);
    while (!failure && !ready.waitFor(hours(1)) && !managerDone.fired()) {
    }

    Signal advertiserDone;
    CancelScope advertiserScope(context);
    if (failure || context.done()) {
        advertiserDone.fire();
    } else {
        failure = startWatchedTask(
            [record, advertiserContext = advertiserScope.context(), port] {
                Advertiser(record, advertiserContext, port).run();
            },
            advertiserDone);
        if (!failure) failure = acceptConnections(record, context, *listener);
    }

    advertiserScope.cancel();
    managerScope.cancel();
    {
        std::lock_guard lock(record->mu);
        if (record->udp) record->udp->close();
        if (record->listener == listener) record->listener = nullptr;
    }
    listener->close();
    waitForever(advertiserDone);
    waitForever(managerDone);
    return context.done() ? Error() : failure;
}

void runReceiver(const ReceiverRecordPtr& record) {
    const Context& context = record->scope.context();
    std::uint16_t lastPort = 0;
    while (!context.done()) {
        // Peers that know the port keep reaching the receiver when it can
        // listen there again.
        Result<TcpListenerPtr> listener = listenOnPortOrAny(context, kAnyAddress, lastPort, nullptr);
        if (!listener) {
            record->status(i18n::msg("receive.tcp_start_error", "error", listener.error()), 0);
            if (!wait(context, record->options.retryDelay)) break;
            continue;
        }
        {
            std::lock_guard lock(record->mu);
            if (context.done()) {
                (*listener)->close();
                break;
            }
            record->listener = *listener;
        }
        lastPort = (*listener)->port();
        Error failure = serveFallbackListener(record, *listener);
        if (context.done()) break;
        record->status(i18n::msg("receive.tcp_error", "error", failure), 0);
        if (!wait(context, record->options.retryDelay)) break;
    }
    while (!record->workers.waitZero(hours(1))) {
    }
    record->done.fire();
}

}  // namespace

void ReceiveRoute::close() {
    listener->close();
    reply->close();
}

void ReceiverRecord::status(i18n::Message message, int port) {
    std::lock_guard lock(mu);
    if (!state.active) return;
    state.status = std::move(message);
    state.port = port;
    changes.bump();
}

void ReceiverRecord::readyStatusLocked(int fallbackPort) {
    if (!state.active || !advertiseReady) return;
    if (advertiseLimited) {
        state.status = i18n::msg("receive.advertise_limited", "port", fallbackPort);
    } else if (routeFailures < 1) {
        state.status = i18n::msg("receive.on", "name", name, "port", fallbackPort);
    } else {
        state.status = i18n::msg("receive.route_partial", "working", routeWorking, "failed", routeFailures, "error",
                               routeError);
    }
    state.port = fallbackPort;
    changes.bump();
}

void ReceiverRecord::setRouteHealth(int working, int failures, Error error, int fallbackPort) {
    std::lock_guard lock(mu);
    routeWorking = working;
    routeFailures = failures;
    routeError = std::move(error);
    readyStatusLocked(fallbackPort);
}

Result<std::unique_ptr<Receiver>> Receiver::newReceiver(std::string_view id, std::string_view name,
                                                        const storage::PreparedFolder& folder,
                                                        ReceiverOptions options) {
    Result<std::vector<std::uint8_t>> check = wire::encodeAnnouncement(id, name, 1);
    if (!check) return check.error();

    auto record = std::make_shared<ReceiverRecord>();
    record->id = std::string(id);
    record->name = std::string(name);
    record->options = std::move(options);
    record->timing = record->options.transfer;
    record->markFiles = record->options.markReceivedFiles;
    record->folder = folder.path();
    record->state.active = true;
    record->state.status = i18n::msg("receive.starting");
    record->state.progress = i18n::msg("receive.waiting");
    if (Error err = startTask([record] { runReceiver(record); })) return err;
    return std::unique_ptr<Receiver>(new Receiver(std::move(record)));
}

Receiver::~Receiver() { stop(); }

const ChangeCounter& Receiver::changes() const { return record_->changes; }

ReceiverState Receiver::snapshot() const {
    std::lock_guard lock(record_->mu);
    return record_->state;
}

void Receiver::setFolder(const storage::PreparedFolder& folder) {
    std::lock_guard lock(record_->mu);
    record_->folder = folder.path();
}

void Receiver::stop() {
    {
        std::lock_guard lock(record_->mu);
        if (!record_->state.active) return;
        record_->state.active = false;
        record_->state.status = i18n::msg("receive.off");
        record_->state.progress = i18n::Message();
        record_->state.port = 0;
        record_->changes.bump();
        record_->scope.cancel();
        if (record_->udp) record_->udp->close();
        if (record_->listener) record_->listener->close();
        for (auto& [key, route] : record_->routes) route->close();
        for (const auto& [client, activity] : record_->clients) client->close();
    }
    record_->done.waitFor(record_->options.stopWait);
}

}  // namespace ambrix::netlan
