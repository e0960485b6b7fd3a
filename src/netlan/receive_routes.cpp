// The adapter manager: one TCP listener and one reply socket per adapter
// address, kept in step with the adapters, and the choice of route for a
// discovery reply.
#include <deque>
#include <set>
#include <thread>

#include "base/guarded.h"
#include "base/tasks.h"
#include "netlan/receiver.h"

namespace ambrix::netlan {
namespace {

// Bounds the reports not yet read: with 128 waiting, an accept task that has another one waits in
// push instead of growing the queue.
constexpr std::size_t kFailureQueueCapacity = 128;

struct ListenerFailure {
    std::string key;
    ReceiveRoutePtr route;
    Error err;
};

// Accept tasks report here when their listener stops; the manager reads.
class FailureQueue {
public:
    // Blocks while the queue is full; gives up when the context ends.
    void push(ListenerFailure failure, const Context& context) {
        // The wait for room is cut into slices of 100 ms, so that a task facing a full queue looks
        // at the context again even when nobody pops.
        auto queue = queue_.lock();
        while (queue->failures.size() >= kFailureQueueCapacity) {
            if (context.done()) return;
            queue.waitUntil(SteadyClock::now() + std::chrono::milliseconds(100));
        }
        // Room may come only as the context ends; the report is then dropped, since the manager
        // reads no more of them.
        if (context.done()) return;
        queue->failures.push_back(std::move(failure));
        queue_.notifyAll();
    }

    // The next report, waiting until `until`; nothing on time-out or wake().
    std::optional<ListenerFailure> pop(SteadyClock::time_point until) {
        auto queue = queue_.lock();
        // The flag is part of the condition, so a wake() that comes before the manager waits is
        // not lost. When a report and a wake() arrive together the report is returned and the flag
        // cleared, which is why run checks the context after every pop.
        queue.waitUntil(until, [](const Queue& q) { return !q.failures.empty() || q.woken; });
        queue->woken = false;
        if (queue->failures.empty()) return std::nullopt;
        ListenerFailure failure = std::move(queue->failures.front());
        queue->failures.pop_front();
        // Tasks waiting in push for room sleep on this same queue.
        queue_.notifyAll();
        return failure;
    }

    void wake() {
        queue_.lock()->woken = true;
        queue_.notifyAll();
    }

private:
    struct Queue {
        std::deque<ListenerFailure> failures;
        bool woken = false;
    };
    Guarded<Queue> queue_;
};

// Runs on one thread, which alone uses open_ and lastPorts_. The accept tasks reach the manager
// only through failures_, so a stopped listener is dropped by that thread and not by its own task.
class AdapterManager {
public:
    AdapterManager(ReceiverRecordPtr record, Context context, std::uint16_t fallbackPort)
        : record_(std::move(record)), context_(std::move(context)), fallbackPort_(fallbackPort) {}

    // The first refresh comes before `ready`, because the advertiser is started only after that
    // signal: its first answers can then already name adapter ports.
    void run(Signal ready) {
        // Without this hook pop would sleep on until the next tick, up to a whole routeRefresh,
        // after the context ended.
        CancelHook wakeOnEnd = context_.onDone([this] { failures_.wake(); });
        refresh();
        ready.fire();
        SteadyClock::time_point nextTick = SteadyClock::now() + record_->options().routeRefresh;
        while (!context_.done()) {
            std::optional<ListenerFailure> failure = failures_.pop(nextTick);
            if (context_.done()) break;
            if (failure) {
                dropFailedRoute(*failure);
            } else if (SteadyClock::now() >= nextTick) {
                refresh();
                // Counted from the end of the refresh, so a slow listing does not cause the next
                // one at once.
                nextTick = SteadyClock::now() + record_->options().routeRefresh;
            }
        }
        shutDown();
    }

private:
    // The route is compared as well as the key. If a refresh closed route A and a later one opened
    // B under the same key, A's late report must not take B down. A dropped route leaves open_, so
    // the next refresh opens it again.
    void dropFailedRoute(const ListenerFailure& failure) {
        auto it = open_.find(failure.key);
        if (it == open_.end() || it->second != failure.route) return;  // removed or replaced already
        removeRoute(failure.key);
        record_->setRouteHealth(static_cast<int>(open_.size()), 1, failure.err, fallbackPort_);
    }

    // The record forgets the route before its sockets close, so no new answer picks it; an answer
    // already under way holds its own pointer. `key` must not refer to the key stored in open_,
    // which the erase destroys while it is still needed.
    void removeRoute(const std::string& key) {
        ReceiveRoutePtr route = open_.at(key);
        open_.erase(key);
        record_->removeRoute(key);
        route->close();
    }

    void refresh() {
        RoutesResult listed = record_->options().routeSource();
        // An error without routes tells nothing about the adapters, so the open routes stay. An
        // empty list without an error closes them all.
        if (listed.error && listed.routes.empty()) {
            record_->setRouteHealth(static_cast<int>(open_.size()), 1, listed.error, fallbackPort_);
            return;
        }
        closeVanishedRoutes(listed.routes);
        // A partial listing counts as one failure: with a listing error and two routes that fail
        // to open, the health shows 3 failures and the error of the last route.
        int failures = listed.error ? 1 : 0;
        Error lastError = listed.error;
        for (const ScanRoute& route : listed.routes) {
            if (context_.done()) return;
            if (Error err = keepOrOpen(route)) {
                if (context_.done()) return;
                ++failures;
                lastError = err;
            }
        }
        record_->setRouteHealth(static_cast<int>(open_.size()), failures, lastError, fallbackPort_);
    }

    void closeVanishedRoutes(const std::vector<ScanRoute>& listed) {
        std::set<std::string> present;
        for (const ScanRoute& route : listed) present.insert(key(route));
        // Collected first, because removeRoute erases from the map this loop walks through.
        std::vector<std::string> vanished;
        for (const auto& [routeKey, route] : open_) {
            if (!present.contains(routeKey)) vanished.push_back(routeKey);
        }
        for (const std::string& routeKey : vanished) removeRoute(routeKey);
    }

    // Refreshes an open route's description, or opens the route; the error
    // describes a route that failed to open.
    Error keepOrOpen(const ScanRoute& route) {
        const std::string routeKey = key(route);
        if (open_.contains(routeKey)) {
            record_->refreshRoute(routeKey, route);
            return Error();
        }
        const std::string address = formatIPv4(route.localIp);
        SocketHook hook = route.index > 0 ? streamInterfaceControl(route.index) : SocketHook();
        // A route opened again takes its old port when it can: peers that
        // learned it from an announcement keep reaching it.
        const auto last = lastPorts_.find(routeKey);
        Result<TcpListenerPtr> listener =
            listenOnPortOrAny(context_, route.localIp, last == lastPorts_.end() ? 0 : last->second, hook);
        const std::string place = route.name + " (" + address + ")";
        if (!listener) return placeError(place, listener.error());
        Result<UdpSocketPtr> reply = openBoundUDP(context_, route);
        if (!reply) {
            (*listener)->close();
            return placeError(place + " UDP", reply.error());
        }
        auto opened = std::make_shared<ReceiveRoute>();
        opened->listener = *listener;
        opened->reply = *reply;
        opened->port = (*listener)->port();
        open_[routeKey] = opened;
        // Kept when the route is removed, so an adapter that comes back asks for the port it had
        // before.
        lastPorts_[routeKey] = opened->port;
        if (!record_->addRoute(context_, routeKey, route, opened)) {
            open_.erase(routeKey);
            opened->close();
            return Error();
        }
        // Comes last, when open_ and the record both know the route; a failed start takes it out
        // of both again.
        if (Error err = startAcceptTask(routeKey, opened)) {
            record_->removeRoute(routeKey);
            open_.erase(routeKey);
            opened->close();
            return placeError(place, err);
        }
        return Error();
    }

    Error startAcceptTask(const std::string& routeKey, const ReceiveRoutePtr& route) {
        // Counted before the start, so that a quick task cannot call done() before its add(); a
        // task that never started is taken off again below.
        acceptTasks_.add();
        // The manager outlives its accept tasks (it waits for them), but the last
        // act of a task must not touch the manager itself.
        Error err = startTask([record = record_, context = context_, routeKey, route, tasks = acceptTasks_,
                               this]() mutable {
            Error err = acceptConnections(record, context, *route->listener);
            failures_.push({routeKey, route, err}, context);
            tasks.done();
        });
        if (err) acceptTasks_.done();
        return err;
    }

    // Closing the listeners makes the accept tasks return. The wait must come before the manager
    // is destroyed, since they still push into failures_; push gives up once the context has
    // ended, so a full queue does not hold them.
    void shutDown() {
        for (auto& [routeKey, route] : open_) route->close();
        open_.clear();
        while (!acceptTasks_.waitZero(std::chrono::hours(1))) {
        }
        record_->clearRoutes();
    }

    ReceiverRecordPtr record_;
    Context context_;
    std::uint16_t fallbackPort_;
    std::map<std::string, ReceiveRoutePtr> open_;  // the manager's own; no lock
    std::map<std::string, std::uint16_t> lastPorts_;  // each route's last port; the manager's own
    FailureQueue failures_;
    WaitGroup acceptTasks_;
};

// The prefix length of a canonical mask; 0 when its ones are not contiguous.
int prefixLength(const IPv4& mask) {
    std::uint32_t bits = (std::uint32_t{mask[0]} << 24) | (std::uint32_t{mask[1]} << 16) |
                         (std::uint32_t{mask[2]} << 8) | std::uint32_t{mask[3]};
    int ones = 0;
    while (ones < 32 && (bits & (0x80000000u >> ones))) ++ones;
    // No ones is a case of its own, as shifting a 32-bit value by 32 is undefined.
    std::uint32_t canonical = ones == 0 ? 0 : ~std::uint32_t{0} << (32 - ones);
    return bits == canonical ? ones : 0;
}

}  // namespace

void manageInterfaceListeners(const ReceiverRecordPtr& record, const Context& context, std::uint16_t fallbackPort,
                              Signal ready) {
    AdapterManager(record, context, fallbackPort).run(std::move(ready));
}

ReceiveRouteChoice ReceiverRecord::selectReceiveRoute(std::int64_t index, const IPv4& source,
                                                     std::uint16_t fallbackPort) const {
    if (index <= 0) return {fallbackPort, nullptr, false};
    auto links = links_.lock();
    ReceiveRoutePtr best;
    int bestScore = -2;
    std::string bestAddress;
    for (const auto& [routeKey, open] : links->routes) {
        if (open.route.index != index) continue;
        int score = subnetContains(open.route, source) ? prefixLength(open.route.mask) : -1;
        std::string address = formatIPv4(open.route.localIp);
        // Equal scores go to the address that is smaller as text, so the choice does not hang on
        // the order of the routes.
        if (score > bestScore || (score == bestScore && address < bestAddress)) {
            best = open.sockets;
            bestScore = score;
            bestAddress = std::move(address);
        }
    }
    if (!best) return {fallbackPort, nullptr, false};
    return {best->port, best, bestScore >= 0};
}

}  // namespace ambrix::netlan
