#include "netlan/scanner.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "base/guarded.h"
#include "base/tasks.h"
#include "i18n/catalog.h"
#include "netlan/device_list.h"
#include "netlan/sender.h"

namespace ambrix::netlan {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kReplyQueueCapacity = 256;
constexpr std::size_t kReceiveBuffer = 1024;
constexpr std::chrono::milliseconds kWriteDeadline{1000};
constexpr SteadyClock::duration kCloseWait = 3s;

// What a reader task hands to the background task: an announcement heard on
// its socket, or the read error that ended the reader.
struct ScanReply {
    std::string routeKey;  // the key the socket was opened under
    UdpSocketPtr socket;
    wire::Announcement announcement;
    std::string ip;
    Error err;
};

// The events that wake the background task: replies (at most 256 waiting), the
// one-slot refresh request, and the end of the context.
class Inbox {
public:
    // Blocks while the queue is full; false when the context ended first, so
    // that shutdown never waits on a reader.
    bool push(ScanReply reply, const Context& context) {
        auto pending = pending_.lock();
        while (pending->replies.size() >= kReplyQueueCapacity && !context.done()) {
            pending.waitUntil(SteadyClock::now() + 100ms);
        }
        if (context.done()) return false;
        pending->replies.push_back(std::move(reply));
        pending_.notifyAll();
        return true;
    }

    // A request that is already pending absorbs this one.
    void offerRefresh() {
        pending_.lock()->refresh = true;
        pending_.notifyAll();
    }

    // Wakes the background task without an event (the context ended).
    void wake() {
        pending_.lock()->woken = true;
        pending_.notifyAll();
    }

    struct Event {
        std::optional<ScanReply> reply;
        bool refresh = false;
    };

    // The next event, waiting until `until`; an empty Event on time-out or wake.
    Event next(SteadyClock::time_point until) {
        auto pending = pending_.lock();
        pending.waitUntil(until, [](const Pending& p) { return !p.replies.empty() || p.refresh || p.woken; });
        pending->woken = false;
        Event event;
        // Alternate between the two kinds so that a flood of replies never
        // starves a refresh, nor the other way round.
        pending->preferRefresh = !pending->preferRefresh;
        if (pending->refresh && (pending->preferRefresh || pending->replies.empty())) {
            pending->refresh = false;
            event.refresh = true;
        } else if (!pending->replies.empty()) {
            event.reply = std::move(pending->replies.front());
            pending->replies.pop_front();
            pending_.notifyAll();
        }
        return event;
    }

private:
    struct Pending {
        std::deque<ScanReply> replies;
        bool refresh = false;
        bool woken = false;
        bool preferRefresh = false;
    };
    Guarded<Pending> pending_;
};

}  // namespace

// The scanner record shared by the window's calls and the background tasks.
class ScannerRecord {
public:
    ScannerRecord(std::string ownId, ScannerOptions options) : ownId_(std::move(ownId)), options_(std::move(options)) {
        addresses_.lock()->list = options_.addresses;
    }

    // The scanning instance's own ID (its announcements are not listed) and
    // how it scans, fixed at construction.
    const std::string& ownId() const { return ownId_; }
    const ScannerOptions& options() const { return options_; }
    // Ends every task of the scanner.
    CancelScope& scope() { return scope_; }
    // Fired once the scan task has ended.
    Signal& done() { return done_; }
    // What the reader tasks hand to the scan task.
    Inbox& inbox() { return inbox_; }
    // Bumped whenever the snapshot may read differently; renewing a device
    // that is listed already changes nothing.
    const ChangeCounter& changes() const { return changes_; }

    ScanSnapshot snapshot() const {
        auto seen = seen_.lock();
        return ScanSnapshot{seen->devices.snapshot(), seen->status, seen->addressNotes};
    }

    // --- The receivers added by address ---

    std::vector<std::string> addresses() const { return addresses_.lock()->list; }

    // The devices of an address no longer given go at once.
    void setAddresses(std::vector<std::string> list) {
        std::set<std::string> kept(list.begin(), list.end());
        {
            auto addresses = addresses_.lock();
            addresses->list = std::move(list);
            std::erase_if(addresses->lookups, [&](const auto& entry) { return !kept.contains(entry.first); });
        }
        auto seen = seen_.lock();
        bool changed = seen->devices.removeAddedUnless([&](const std::string& address) { return kept.contains(address); });
        std::erase_if(seen->addressNotes, [&](const i18n::Message& note) { return !kept.contains(noteAddress(note)); });
        if (changed) changes_.bump();
    }

    void setAddressNotes(std::vector<i18n::Message> notes) {
        const i18n::Language& english = i18n::builtinEnglish();
        auto seen = seen_.lock();
        bool changed = seen->addressNotes.size() != notes.size();
        for (std::size_t i = 0; !changed && i < notes.size(); ++i) {
            changed = english.render(seen->addressNotes[i]) != english.render(notes[i]);
        }
        seen->addressNotes = std::move(notes);
        if (changed) changes_.bump();
    }

    // What is known of the address now: a dotted address at once, a host name
    // from its last lookup. True in `lookUp` when a new lookup should start
    // (none was made, or the last one is old); it is then marked as running.
    struct Known {
        std::optional<IPv4> ip;
        Error error;
        bool lookUp = false;
    };
    Known known(const std::string& address, SteadyClock::time_point now) {
        if (std::optional<IPv4> literal = parseIPv4(address)) return Known{literal, Error(), false};
        auto addresses = addresses_.lock();
        Lookup& lookup = addresses->lookups[address];
        Known known{lookup.ip, lookup.error, false};
        if (!lookup.running && (!lookup.done || now - lookup.at >= options_.lookUpAgain)) {
            lookup.running = true;
            known.lookUp = true;
        }
        return known;
    }

    // The end of a lookup; dropped when the address went meanwhile.
    void lookedUp(const std::string& address, const Result<IPv4>& result, SteadyClock::time_point now) {
        auto addresses = addresses_.lock();
        auto it = addresses->lookups.find(address);
        if (it == addresses->lookups.end()) return;
        Lookup& lookup = it->second;
        lookup.running = false;
        lookup.done = true;
        lookup.at = now;
        if (result) {
            lookup.ip = *result;
            lookup.error = Error();
        } else {
            lookup.ip.reset();
            lookup.error = result.error();
        }
    }

    // Every scan sets its status; a watcher hears of it only when it reads
    // differently.
    void setStatus(i18n::Message message) {
        const i18n::Language& english = i18n::builtinEnglish();
        std::string text = english.render(message);
        auto seen = seen_.lock();
        bool changed = english.render(seen->status) != text;
        seen->status = std::move(message);
        if (changed) changes_.bump();
    }

    void removeRoute(const std::string& routeKey) {
        if (seen_.lock()->devices.removeRoute(routeKey)) changes_.bump();
    }

    void expireSeen() {
        SteadyClock::time_point now = SteadyClock::now();
        if (seen_.lock()->devices.expire(now, options_.expire)) changes_.bump();
    }

    // Lists the device unless the list is full; a listed one is always renewed.
    void takeIn(Device device) {
        if (seen_.lock()->devices.takeIn(std::move(device), SteadyClock::now())) changes_.bump();
    }

    // Forgets every device, for a scan from scratch.
    void forgetAll() {
        auto seen = seen_.lock();
        seen->devices.clear();
        seen->status = i18n::msg("scan.refreshing");
        changes_.bump();
    }

private:
    // The address a scan.address_* note is about.
    static std::string noteAddress(const i18n::Message& note) {
        if (!note.args) return {};
        auto it = note.args->find("address");
        const std::string* text = it == note.args->end() ? nullptr : it->second.text();
        return text ? *text : std::string();
    }

    struct Seen {
        DeviceList devices;
        i18n::Message status = i18n::msg("scan.starting");
        std::vector<i18n::Message> addressNotes;
    };
    struct Lookup {
        bool running = false;
        bool done = false;
        SteadyClock::time_point at{};
        std::optional<IPv4> ip;  // of the last lookup that answered
        Error error;             // of the last lookup that failed
    };
    struct Addresses {
        std::vector<std::string> list;
        std::map<std::string, Lookup> lookups;  // host names only
    };
    const std::string ownId_;
    const ScannerOptions options_;
    CancelScope scope_{Context()};
    Signal done_;
    Inbox inbox_;
    ChangeCounter changes_;
    Guarded<Seen> seen_;
    Guarded<Addresses> addresses_;
};

namespace {

// One reader task per open scan socket: hands every foreign announcement to
// the inbox until its socket is closed or the context ends.
void readReplies(const std::shared_ptr<ScannerRecord>& record, const Context& context, const std::string& routeKey,
                 const UdpSocketPtr& socket) {
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
    while (!context.done()) {
        Result<DiscoveryPacket> packet = record->options().readPacket(*socket, buffer);
        if (!packet) {
            record->inbox().push(ScanReply{routeKey, socket, {}, {}, packet.error()}, context);
            return;
        }
        if (packet->oversized) continue;
        Result<wire::Announcement> announcement =
            wire::decodeAnnouncement(std::span<const std::uint8_t>(buffer.data(), packet->size));
        if (!announcement || announcement->id == record->ownId()) continue;
        ScanReply reply{routeKey, socket, std::move(announcement).value(), formatIPv4(packet->from.ip), Error()};
        if (!record->inbox().push(std::move(reply), context)) return;
    }
}

// The background task. The socket table and the reader count are its own.
class ScanLoop {
public:
    explicit ScanLoop(std::shared_ptr<ScannerRecord> record)
        : record_(std::move(record)), context_(record_->scope().context()) {}

    void run() {
        CancelHook wakeOnEnd = context_.onDone([record = record_.get()] { record->inbox().wake(); });
        const ScannerOptions& options = record_->options();
        scan();
        SteadyClock::time_point nextScan = SteadyClock::now() + options.interval;
        SteadyClock::time_point nextExpiry = SteadyClock::now() + options.expireTick;
        while (!context_.done()) {
            Inbox::Event event = record_->inbox().next(std::min(nextScan, nextExpiry));
            if (context_.done()) break;
            if (event.reply) handleReply(*event.reply);
            if (event.refresh) scan();
            SteadyClock::time_point now = SteadyClock::now();
            if (now >= nextExpiry) {
                record_->expireSeen();
                nextExpiry = nextTick(nextExpiry, options.expireTick, now);
            }
            if (now >= nextScan) {
                scan();
                nextScan = nextTick(nextScan, options.interval, SteadyClock::now());
            }
        }
        shutDown();
    }

private:
    // Like a ticker: keeps the rhythm, but drops ticks missed while busy.
    static SteadyClock::time_point nextTick(SteadyClock::time_point previous, SteadyClock::duration period,
                                            SteadyClock::time_point now) {
        SteadyClock::time_point next = previous + period;
        return next > now ? next : now + period;
    }

    void handleReply(const ScanReply& reply) {
        auto it = sockets_.find(reply.routeKey);
        if (it == sockets_.end() || it->second.conn != reply.socket) return;  // closed or replaced since
        if (reply.err) {
            it->second.conn->close();
            sockets_.erase(it);
            record_->removeRoute(reply.routeKey);
            record_->setStatus(i18n::msg("scan.error_retry", "error", reply.err));
            return;
        }
        // The device is keyed by key(route), the key this socket is listed under.
        Device device = heardDevice(reply.announcement, reply.ip, it->second.route);
        // An answer to an address the user removed since it was asked arrives
        // late: listing it would bring back what was just removed. (Should
        // the receiver also answer broadcasts, the next scan lists it.)
        const std::vector<std::string> current = record_->addresses();
        bool askedRemoved = false;
        for (auto& [address, probe] : probes_) {
            if (!probe.ip || formatIPv4(*probe.ip) != reply.ip) continue;
            if (std::find(current.begin(), current.end(), address) == current.end()) {
                askedRemoved = true;
                continue;
            }
            probe.answered = true;
            if (device.addedAs.empty()) device.addedAs = address;
        }
        if (askedRemoved && device.addedAs.empty()) return;
        record_->takeIn(std::move(device));
    }

    void scan() {
        RoutesResult listed = record_->options().routes();
        if (listed.error && listed.routes.empty()) {
            record_->setStatus(i18n::msg("scan.error_retry", "error", listed.error));
            return;
        }
        closeVanishedRoutes(listed.routes);
        int failed = listed.error ? 1 : 0;
        int working = 0;
        Error lastError = listed.error;
        for (const ScanRoute& route : listed.routes) {
            if (context_.done()) return;
            RouteOutcome outcome = sendOnRoute(route);
            if (outcome.err) lastError = outcome.err;
            if (outcome.sent) {
                ++working;
            } else {
                ++failed;
            }
        }
        if (context_.done()) return;
        std::vector<i18n::Message> notes = askAddresses(listed.routes);
        record_->setStatus(endOfScanStatus(working, failed, lastError));
        record_->setAddressNotes(std::move(notes));
    }

    // What the loop knows of one added address: where it was last asked, and
    // whether an answer came since.
    struct Probe {
        std::optional<IPv4> ip;
        std::optional<SteadyClock::time_point> askedAt;
        bool answered = false;
    };

    // Asks every added address once, after the broadcasts; the notes of
    // those that failed or stayed silent. Nothing here waits on the network:
    // a host name's lookup runs in a task of its own.
    std::vector<i18n::Message> askAddresses(const std::vector<ScanRoute>& routes) {
        const std::vector<std::string> list = record_->addresses();
        std::erase_if(probes_, [&](const auto& entry) {
            return std::find(list.begin(), list.end(), entry.first) == list.end();
        });
        const SteadyClock::time_point now = SteadyClock::now();
        std::vector<i18n::Message> notes;
        for (const std::string& address : list) {
            Probe& probe = probes_[address];
            const bool waited = probe.askedAt && now - *probe.askedAt >= record_->options().answerWait;
            if (waited && !probe.answered) notes.push_back(i18n::msg("scan.address_silent", "address", address));
            ScannerRecord::Known known = record_->known(address, now);
            if (known.lookUp) startLookup(address);
            if (!known.ip) {
                probe.ip.reset();
                if (known.error) notes.push_back(i18n::msg("scan.address_unknown", "address", address, "error", known.error));
                continue;
            }
            probe.ip = known.ip;
            if (Error err = askAddress(*known.ip, routes)) {
                notes.push_back(i18n::msg("scan.address_unreachable", "address", address, "error", err));
                probe.askedAt.reset();
                continue;
            }
            // A request still unanswered keeps its time: a scan soon after
            // another does not hide that the address is silent.
            if (!probe.askedAt || probe.answered || waited) {
                probe.askedAt = now;
                probe.answered = false;
            }
        }
        return notes;
    }

    // The request to `ip` on the socket of the route the system takes toward
    // it (else of a route whose subnet holds it).
    Error askAddress(const IPv4& ip, const std::vector<ScanRoute>& routes) {
        Result<IPv4> local = record_->options().toward(ip);
        const ScanRoute* chosen = nullptr;
        for (const ScanRoute& route : routes) {
            if (local && route.localIp == *local) {
                chosen = &route;
                break;
            }
        }
        for (const ScanRoute& route : routes) {
            if (chosen == nullptr && subnetContains(route, ip)) chosen = &route;
        }
        if (chosen == nullptr) {
            if (!local) return local.error();
            return errorf("the way there leaves from %s, which is not an active adapter's address", {formatIPv4(*local)});
        }
        auto it = sockets_.find(key(*chosen));
        if (it == sockets_.end()) {
            return errorf("the adapter %s (%s) cannot send", {chosen->name, formatIPv4(chosen->localIp)});
        }
        return sendDatagram(*it->second.conn, wire::request(), Endpoint{ip, record_->options().discoveryPort});
    }

    void startLookup(const std::string& address) {
        Error err = startTask([record = record_, address] {
            Result<IPv4> result = record->options().resolve(address);
            record->lookedUp(address, result, SteadyClock::now());
            // Asked at once, not only at the next scan.
            record->inbox().offerRefresh();
        });
        if (err) record_->lookedUp(address, err, SteadyClock::now());
    }

    static i18n::Message endOfScanStatus(int working, int failed, const Error& lastError) {
        if (working == 0 && failed == 0) return i18n::msg("scan.no_interfaces");
        if (working == 0) return i18n::msg("scan.send_error", "error", lastError);
        if (failed == 0) return i18n::msg("scan.on");
        return i18n::msg("scan.partial", "working", working, "failed", failed, "error", lastError);
    }

    void closeVanishedRoutes(const std::vector<ScanRoute>& listed) {
        std::set<std::string> present;
        for (const ScanRoute& route : listed) present.insert(key(route));
        for (auto it = sockets_.begin(); it != sockets_.end();) {
            if (present.contains(it->first)) {
                ++it;
                continue;
            }
            it->second.conn->close();
            record_->removeRoute(it->first);
            it = sockets_.erase(it);
        }
    }

    struct RouteOutcome {
        bool sent = false;  // at least one target got the request
        Error err;          // the last failure, if any
    };

    // Sends the request to every target of the route, opening its socket
    // first when needed.
    RouteOutcome sendOnRoute(const ScanRoute& route) {
        const std::string routeKey = key(route);
        auto wrap = [&](const Error& cause) {
            return placeError(route.name + " (" + formatIPv4(route.localIp) + ")", cause);
        };
        auto it = sockets_.find(routeKey);
        if (it != sockets_.end()) {
            it->second.route = route;
        } else {
            Result<ScanSocket> opened = openScanSocket(context_, route);
            if (!opened) return RouteOutcome{false, wrap(opened.error())};
            if (Error err = startReader(routeKey, opened->conn)) {
                opened->conn->close();
                return RouteOutcome{false, wrap(err)};
            }
            it = sockets_.emplace(routeKey, *opened).first;
        }
        UdpSocket& socket = *it->second.conn;
        (void)setWriteTimeout(socket, kWriteDeadline);
        RouteOutcome outcome;
        for (const IPv4& target : route.targets) {
            Error err = sendDatagram(socket, wire::request(), Endpoint{target, record_->options().discoveryPort});
            if (err) {
                outcome.err = wrap(err);
            } else {
                outcome.sent = true;
            }
        }
        return outcome;
    }

    Error startReader(const std::string& routeKey, const UdpSocketPtr& socket) {
        readers_.add();
        Error err = startTask([record = record_, context = context_, routeKey, socket, readers = readers_]() mutable {
            readReplies(record, context, routeKey, socket);
            readers.done();
        });
        if (err) readers_.done();
        return err;
    }

    // Closing every socket first makes every blocked read fail, so the
    // readers end promptly.
    void shutDown() {
        for (auto& [routeKey, socket] : sockets_) socket.conn->close();
        sockets_.clear();
        while (!readers_.waitZero(std::chrono::hours(1))) {
        }
    }

    std::shared_ptr<ScannerRecord> record_;
    Context context_;
    std::map<std::string, ScanSocket> sockets_;  // the loop's own; no lock
    std::map<std::string, Probe> probes_;        // by added address; the loop's own
    WaitGroup readers_;
};

}  // namespace

Scanner::~Scanner() { close(); }

const ChangeCounter& Scanner::changes() const { return record_->changes(); }

ScanSnapshot Scanner::snapshot() const { return record_->snapshot(); }

void Scanner::refresh() {
    record_->forgetAll();
    record_->inbox().offerRefresh();
}

void Scanner::setAddresses(std::vector<std::string> addresses) {
    record_->setAddresses(std::move(addresses));
    record_->inbox().offerRefresh();
}

void Scanner::close() {
    record_->scope().cancel();
    (void)record_->done().waitFor(kCloseWait);
}

ScannerPtr newScanner(std::string ownID, ScannerOptions options) {
    auto record = std::make_shared<ScannerRecord>(std::move(ownID), std::move(options));
    if (Error err = startTask([record] {
            ScanLoop(record).run();
            record->done().fire();
        })) {
        // A scanner that cannot run says why in its status, as a failed scan does.
        record->setStatus(i18n::msg("scan.error_retry", "error", err));
        record->done().fire();
    }
    return std::make_shared<Scanner>(record);
}

ScannerPtr newScanner(std::string ownID, SteadyClock::duration interval, SteadyClock::duration expire,
                      RouteSource routes, std::uint16_t discoveryPort) {
    ScannerOptions options;
    options.interval = interval;
    options.expire = expire;
    options.routes = std::move(routes);
    options.discoveryPort = discoveryPort;
    return newScanner(std::move(ownID), std::move(options));
}

ScannerPtr newScanner(std::string ownID) { return newScanner(std::move(ownID), ScannerOptions{}); }

}  // namespace ambrix::netlan
