#include "netlan/incoming.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/fs.h"
#include "base/tasks.h"
#include "netlan/reply_text.h"
#include "storage/unique_file.h"
#include "wire/protocol.h"

namespace ambrix::netlan {

using namespace std::chrono_literals;
namespace {

constexpr std::size_t kStreamBuffer = 65536;
// Reads of a chunk's payload (up to 64 KiB and the next length field) go
// straight from the socket into place; a socket often hands over less than
// asked, so what is left of a payload is read directly too unless it is tiny.
constexpr std::size_t kDirectRead = 4096;
// How long one look at the volume's space serves a transfer (SpaceGauge): a
// small file looks once, a large one a few hundred times a second at most.
constexpr auto kSpaceLookFresh = 5ms;

// Closes the connection however the transfer ends.
struct ConnectionCloser {
    const StreamConnectionPtr& connection;
    ~ConnectionCloser() { connection->close(); }
};

// Publishes receive.progress at most once per interval, counting from the
// line that announced the file (published at `announced`): a small file that
// arrives whole in its first reads goes straight from that line to its
// "saved" line, as a watcher refreshing every few hundred milliseconds would
// see it anyway.
class ProgressThrottle {
public:
    ProgressThrottle(TransferHost& host, const storage::IncomingFile& file, SteadyClock::time_point announced)
        : host_(host), file_(file), last_(announced) {}
    void operator()(std::uint64_t received) {
        SteadyClock::time_point now = SteadyClock::now();
        if (now - last_ < host_.timing().progressEvery) return;
        last_ = now;
        host_.progress(i18n::msg("receive.progress", "name", file_.name(), "size",
                               i18n::Bytes{static_cast<std::int64_t>(received)}));
    }

private:
    TransferHost& host_;
    const storage::IncomingFile& file_;
    SteadyClock::time_point last_;
};

// Reads from the sender under the idle deadline and the pace budget, and
// tells the accept loop when it waits, how much it heard and when it last
// heard something. A read whose deadline the budget set fails with
// error.sender_too_slow; a read of a connection displaced by a newer one, with
// error.sender_displaced or error.sender_gave_way.
class PacedReader final : public Reader {
public:
    PacedReader(StreamConnection& connection, const TransferTiming& timing, ConnectionActivity& activity)
        : connection_(connection),
          idle_(timing.idle),
          minRate_(timing.minRate),
          budget_(timing.rateGrace, timing.rateWindow, timing.minRate),
          activity_(activity) {}

    IoResult read(std::span<std::uint8_t> buffer) override {
        const SteadyClock::time_point start = SteadyClock::now();
        // A sender that keeps its pace needs only the cheap check.
        const bool budgetFirst = !budget_.holdsAt(waited_ + idle_);
        const SteadyClock::duration budgetLeft = budgetFirst ? budget_.breaksAt(waited_) - waited_ : idle_;
        connection_.setReadDeadline(start + (budgetFirst ? budgetLeft : idle_));
        activity_.waitStarted.store(start.time_since_epoch().count());
        activity_.waitingOnSender.store(true);
        IoResult got = connection_.read(buffer);
        const SteadyClock::time_point end = SteadyClock::now();
        waited_ += end - start;
        activity_.waited.store(waited_.count());
        if (got.n > 0) {
            budget_.heard(waited_, got.n);
            activity_.heard.fetch_add(got.n);
            activity_.lastHeard.store(end.time_since_epoch().count());
        }
        activity_.waitingOnSender.store(false);
        if (!got.err) return got;
        if (const std::int64_t after = activity_.displacedAfter.load(); after >= 0) {
            got.err = i18n::newError("error.sender_displaced", "seconds", after);
        } else if (activity_.gaveWay.load()) {
            got.err = i18n::newError("error.sender_gave_way");
        } else if (budgetFirst && got.err.is(errTimeout())) {
            got.err = i18n::newError("error.sender_too_slow", "size",
                                     i18n::Bytes{static_cast<std::int64_t>(minRate_)});
        }
        return got;
    }

    ConnectionActivity& activity() { return activity_; }

private:
    StreamConnection& connection_;
    SteadyClock::duration idle_;
    std::uint64_t minRate_;
    RateBudget budget_;
    ConnectionActivity& activity_;
    SteadyClock::duration waited_{0};
};

struct Streams {
    PacedReader pacedReader;
    DeadlineWriter deadlineWriter;
    BufferedReader reader;
    BufferedWriter writer;

    Streams(StreamConnection& connection, const TransferTiming& timing, ConnectionActivity& activity)
        : pacedReader(connection, timing, activity),
          deadlineWriter(connection, timing.idle),
          reader(pacedReader, kStreamBuffer, kDirectRead),
          writer(deadlineWriter, kStreamBuffer) {}
};

// A sender still sending when its transfer fails reads the reply only once
// its write fails. Closed at once, the connection would drop the reply if it
// had not left yet (a socket closed with unread data is reset and discards
// what it still holds to send), and the sender would show a reset instead of
// the reason. Reading and dropping what the sender still sends, for at most
// `linger` or until it stops, lets the reply out first.
void drainBeforeClose(StreamConnection& connection, SteadyClock::duration linger) {
    connection.setReadDeadline(SteadyClock::now() + linger);
    std::array<std::uint8_t, 16384> scrap{};
    while (true) {
        IoResult dropped = connection.read(scrap);
        if (dropped.err || dropped.n == 0) return;
    }
}

// Replies `err` to the sender in plain words (replyTextFor) and shows it;
// whether the reply went out. `received`: the data bytes that had arrived.
bool replyFailure(TransferHost& host, Streams& streams, const Error& err, std::uint64_t received = 0) {
    Error replied = wire::writeReply(streams.writer, false, replyTextFor(err, received));
    if (!replied) replied = streams.writer.flush();
    host.progress(i18n::msg("receive.file_error", "error", err));
    return !replied;
}

// Lingering after a failure reply, a connection has nothing left to do: the
// slot rules let it give way to anyone.
void lingerBeforeClose(StreamConnection& connection, Streams& streams, SteadyClock::duration linger) {
    streams.pacedReader.activity().lingering.store(true);
    drainBeforeClose(connection, linger);
}

// The stream did not begin as a transfer does: the connection's address
// counts as one with poor connections (SlotPolicy).
void failTransfer(TransferHost& host, StreamConnection& connection, Streams& streams, const Error& err) {
    streams.pacedReader.activity().badHeader.store(true);
    if (replyFailure(host, streams, err)) lingerBeforeClose(connection, streams, host.timing().failureLinger);
}

// The sender's address of "address:port", for the user.
std::string peerAddress(const StreamConnection& connection) {
    std::string text = connection.remoteText();
    if (std::size_t colon = text.rfind(':'); colon != std::string::npos) text.resize(colon);
    return text;
}

// A transfer that failed after the sender named its file: the file counts as
// failed, under the name it was sent with.
void failFile(TransferHost& host, StreamConnection& connection, Streams& streams, const Error& err,
              const std::string& name, const std::string& peer, std::uint64_t received = 0) {
    const bool replied = replyFailure(host, streams, err, received);
    host.failed({.serial = 0, .saved = false, .name = name, .path = {}, .peer = peer, .error = err});
    if (replied) lingerBeforeClose(connection, streams, host.timing().failureLinger);
}

// A file the user (or the choice of whom to receive from) did not let in:
// the sender is told so, nothing was created, and the line says from whom.
void declineFile(TransferHost& host, StreamConnection& connection, Streams& streams, const Error& reason,
                 const std::string& name, const std::string& peer) {
    Error replied = wire::writeReply(streams.writer, false, reason.text());
    if (!replied) replied = streams.writer.flush();
    host.progress(i18n::msg("receive.declined", "name", name, "device", peer));
    if (!replied) lingerBeforeClose(connection, streams, host.timing().failureLinger);
}

void acknowledge(TransferHost& host, Streams& streams, const std::string& name) {
    Error err = wire::writeReply(streams.writer, true, name);
    if (!err) err = streams.writer.flush();
    if (err) host.progress(i18n::msg("receive.ack_failed"));
}

SteadyClock::time_point pointOf(const std::atomic<SteadyClock::rep>& ticks) {
    return SteadyClock::time_point(SteadyClock::duration(ticks.load()));
}

// What the slot rules see of a connection at `now`.
SlotView viewOf(const ConnectionActivity& activity, SteadyClock::time_point now) {
    const bool waiting = activity.waitingOnSender.load();
    SteadyClock::duration waited(activity.waited.load());
    if (waiting) waited += std::max(SteadyClock::duration(0), now - pointOf(activity.waitStarted));
    return SlotView{.address = activity.address,
                    .admitted = pointOf(activity.admitted),
                    .lastHeard = pointOf(activity.lastHeard),
                    .waited = waited,
                    .heard = activity.heard.load(),
                    .waitingOnSender = waiting,
                    .badHeader = activity.badHeader.load(),
                    .lingering = activity.lingering.load()};
}

// How much longer than displaceIdle a connection that found every slot taken
// waits for one: by then each connection that was quiet at its arrival can
// be displaced.
constexpr auto kRoomWaitMargin = 1s;
// How often a waiting connection looks again for a quiet one to displace.
constexpr auto kRoomRecheck = 100ms;

// How long the accept loop pauses when the system is out of descriptors or
// buffers, or after this many connections in a row failed before they were
// taken.
constexpr auto kAcceptPause = 100ms;
constexpr int kConnectionFailuresBeforePause = 64;

}  // namespace

TransferHost::TransferHost(TransferTiming timing, bool markFiles, AskingGatePtr gate)
    : timing_(timing), markFiles_(markFiles), gate_(std::move(gate)) {
    SlotRules rules;
    rules.quietLimit = timing.displaceIdle;
    shared_.lock()->slots = SlotPolicy(rules);
}

bool TransferHost::admitLocked(Shared& shared, const StreamConnectionPtr& connection,
                               const std::shared_ptr<ConnectionActivity>& activity) {
    const SteadyClock::time_point now = SteadyClock::now();
    if (shared.clients.size() >= kMaxConnections) {
        std::vector<ClientMap::iterator> held;
        std::vector<SlotView> views;
        for (auto it = shared.clients.begin(); it != shared.clients.end(); ++it) {
            held.push_back(it);
            views.push_back(viewOf(*it->second, now));
        }
        const std::optional<std::size_t> out = shared.slots.giveWay(views, activity->address, now);
        if (!out) return false;
        ConnectionActivity& leaving = *held[*out]->second;
        if (shared.slots.standing(views[*out], now) == SlotStanding::quiet) {
            leaving.displacedAfter.store(std::chrono::duration_cast<std::chrono::seconds>(now - views[*out].lastHeard).count());
        } else {
            leaving.gaveWay.store(true);
        }
        held[*out]->first->close();
        // Its task ends on its own; the slot is the new connection's now.
        shared.clients.erase(held[*out]);
    }
    activity->admitted.store(now.time_since_epoch().count());
    shared.clients.emplace(connection, activity);
    return true;
}

void TransferHost::run(Admitted connection) {
    for (std::optional<Admitted> next = std::move(connection); next;) {
        // The wait for the slot counts as heard: a connection that just got
        // its slot must not be the next one displaced.
        next->activity->lastHeard.store(SteadyClock::now().time_since_epoch().count());
        next->activity->takesNext = true;
        handle(*this, next->connection, next->folder, *next->activity);
        next = releaseAndTakeNext(*next);
    }
}

std::optional<TransferHost::Admitted> TransferHost::releaseAndTakeNext(const Admitted& ended) {
    std::optional<Admitted> next;
    std::optional<Admitted> another;  // the freed slot's, when this thread has one to run already
    std::vector<StreamConnectionPtr> dropped;
    ClientMap::node_type slot;  // freed after the lock
    {
        auto shared = shared_.lock();
        slot = shared->clients.extract(ended.connection);
        const SteadyClock::time_point now = SteadyClock::now();
        shared->slots.ended(viewOf(*ended.activity, now), now);
        if (ended.activity->finishing) {
            --shared->finishing;
            if (!shared->handOver.empty()) {
                next = std::move(shared->handOver.front());
                shared->handOver.pop_front();
            }
        }
        // The slot goes to the connection that has waited longest, on this
        // thread when it has none yet: no other thread needs waking for it.
        while (!another && !shared->queue.empty()) {
            Queued first = std::move(shared->queue.front());
            shared->queue.pop_front();
            if (first.context.done() || !admitLocked(*shared, first.admitted.connection, first.admitted.activity)) {
                dropped.push_back(std::move(first.admitted.connection));
                continue;
            }
            another = std::move(first.admitted);
        }
    }
    for (const StreamConnectionPtr& connection : dropped) {
        connection->close();
        workers_.done();
    }
    workers_.done();
    if (!next) return another;
    if (another) startRun(std::move(*another));
    return next;
}

void TransferHost::keepQueue() {
    std::vector<StreamConnectionPtr> dropped;
    std::vector<Admitted> admitted;
    auto shared = shared_.lock();
    while (!shared->queue.empty()) {
        const SteadyClock::time_point now = SteadyClock::now();
        SteadyClock::time_point wake = now + kRoomRecheck;
        for (auto it = shared->queue.begin(); it != shared->queue.end();) {
            if (it->context.done() || now >= it->giveUp) {
                dropped.push_back(std::move(it->admitted.connection));
                it = shared->queue.erase(it);
            } else if (admitLocked(*shared, it->admitted.connection, it->admitted.activity)) {
                admitted.push_back(std::move(it->admitted));
                it = shared->queue.erase(it);
            } else {
                wake = std::min(wake, it->giveUp);
                ++it;
            }
        }
        if (!dropped.empty() || !admitted.empty()) {
            shared.unlocked([&] {
                for (const StreamConnectionPtr& connection : dropped) {
                    connection->close();
                    workers_.done();
                }
                for (Admitted& connection : admitted) startRun(std::move(connection));
                dropped.clear();
                admitted.clear();
            });
            continue;
        }
        shared.waitUntil(wake);
    }
    shared->keeping = false;
}

void TransferHost::startRun(Admitted connection) {
    std::shared_ptr<TransferHost> self = shared_from_this();
    for (std::optional<Admitted> next = std::move(connection); next;) {
        const StreamConnectionPtr held = next->connection;
        const std::shared_ptr<ConnectionActivity> activity = next->activity;
        Error refused = startTask([self, admitted = std::move(*next)]() mutable { self->run(std::move(admitted)); });
        if (!refused) return;
        // No thread to be had: the connection is closed unanswered, as one
        // beyond the limit is, and the receiver goes on; its slot goes to the
        // next in the queue, which tries for a thread of its own.
        held->close();
        next = releaseAndTakeNext(Admitted{held, activity, {}});
    }
}

void TransferHost::serve(const Context& context, StreamConnectionPtr connection) {
    auto activity = std::make_shared<ConnectionActivity>();
    activity->address = peerAddress(*connection);
    activity->lastHeard.store(SteadyClock::now().time_since_epoch().count());
    Admitted admitted{std::move(connection), std::move(activity), {}};
    bool startKeeper = false;
    {
        auto shared = shared_.lock();
        if (context.done()) {
            admitted.connection->close();
            return;
        }
        admitted.folder = shared->folder;
        if (!admitLocked(*shared, admitted.connection, admitted.activity)) {
            if (shared->queue.size() >= kMaxConnections) {
                admitted.connection->close();
                return;
            }
            workers_.add();
            shared->queue.push_back(Queued{std::move(admitted), context,
                                           SteadyClock::now() + timing_.displaceIdle + kRoomWaitMargin});
            startKeeper = !std::exchange(shared->keeping, true);
            if (!startKeeper) return;
        } else {
            workers_.add();
            // A thread about to finish its connection takes this one next:
            // none needs waking for it.
            if (shared->handOver.size() < shared->finishing) {
                shared->handOver.push_back(std::move(admitted));
                return;
            }
        }
    }
    if (!startKeeper) return startRun(std::move(admitted));
    std::shared_ptr<TransferHost> self = shared_from_this();
    if (Error refused = startTask([self] { self->keepQueue(); })) {
        // Without a keeper the queue empties only as slots free; its oldest
        // connection (this one, alone there) is closed as one beyond the
        // limit is.
        std::vector<StreamConnectionPtr> dropped;
        {
            auto shared = shared_.lock();
            shared->keeping = false;
            for (Queued& queued : shared->queue) dropped.push_back(std::move(queued.admitted.connection));
            shared->queue.clear();
        }
        for (const StreamConnectionPtr& held : dropped) {
            held->close();
            workers_.done();
        }
    }
}

storage::SpaceSource TransferHost::spaceOf(const std::string& folder) const {
    return [lookup = spaceLookup_, folder] { return lookup(folder); };
}

AskingGate::Pass TransferHost::askFirst(const std::string& address, const std::string& name) {
    if (!gate_) return AskingGate::Pass::letIn();
    return gate_->admit(address, name);
}

ReceiverState TransferHost::state() const {
    ReceiverState state;
    std::optional<StartLine> start;
    {
        auto shared = shared_.lock();
        state = shared->state;
        start = shared->startLine;
    }
    // Made only for a watcher that reads it: a small file's line is replaced
    // by its "saved" line long before anyone looks.
    if (start) state.progress = i18n::msg("receive.progress", "name", start->name, "size", i18n::Bytes{0});
    return state;
}

void TransferHost::activate(i18n::Message status, i18n::Message progress) {
    {
        auto shared = shared_.lock();
        shared->state.active = true;
        shared->state.status = std::move(status);
        shared->state.progress = std::move(progress);
        shared->startLine.reset();
    }
    changes_.bump();
}

void TransferHost::setStatus(i18n::Message status, int port) {
    {
        auto shared = shared_.lock();
        if (!shared->state.active) return;
        shared->state.status = std::move(status);
        shared->state.port = port;
    }
    changes_.bump();
}

void TransferHost::setAddresses(std::vector<std::string> addresses) {
    {
        auto shared = shared_.lock();
        if (shared->state.addresses == addresses) return;
        shared->state.addresses = std::move(addresses);
    }
    changes_.bump();
}

bool TransferHost::deactivate(i18n::Message status) {
    {
        auto shared = shared_.lock();
        if (!shared->state.active) return false;
        shared->state.active = false;
        shared->state.status = std::move(status);
        shared->state.progress = i18n::Message();
        shared->startLine.reset();
        shared->state.port = 0;
        for (const auto& [client, activity] : shared->clients) client->close();
        for (const Queued& queued : shared->queue) queued.admitted.connection->close();
    }
    shared_.notifyAll();  // the keeper of the queue drops what waits there
    if (gate_) gate_->close();
    changes_.bump();
    return true;
}

void TransferHost::progress(i18n::Message message) {
    {
        auto shared = shared_.lock();
        if (!shared->state.active) return;
        shared->state.progress = std::move(message);
        shared->startLine.reset();
    }
    changes_.bump();
}

void TransferHost::incomingStarted(std::string name) {
    // What the lines it replaces held is freed after the lock.
    std::optional<StartLine> start = StartLine{std::move(name)};
    {
        auto shared = shared_.lock();
        ++shared->state.incoming;
        if (shared->state.active) std::swap(shared->startLine, start);
    }
    changes_.bump();
}

void TransferHost::incomingEnded() {
    --shared_.lock()->state.incoming;
    changes_.bump();
}

void TransferHost::log(FileOutcome outcome) { outcomes_.lock()->add(std::move(outcome)); }

OutcomesSince TransferHost::outcomesSince(std::uint64_t seen) const { return outcomes_.lock()->since(seen); }

void TransferHost::saved(i18n::Message message, FileOutcome outcome) {
    outcome.saved = true;
    log(std::move(outcome));
    // What the lines it replaces held is freed after the lock.
    std::optional<StartLine> start;
    {
        auto shared = shared_.lock();
        --shared->state.incoming;
        ++shared->state.saved;
        if (shared->state.active) {
            std::swap(shared->state.progress, message);
            std::swap(shared->startLine, start);
        }
    }
    changes_.bump();
}

void TransferHost::failed(FileOutcome outcome) {
    outcome.saved = false;
    log(std::move(outcome));
    ++shared_.lock()->state.failed;
    changes_.bump();
}

void TransferHost::finishing(ConnectionActivity& activity) {
    if (!activity.takesNext || activity.finishing) return;
    activity.finishing = true;
    ++shared_.lock()->finishing;
}

void TransferHost::setFolder(std::string folder) { shared_.lock()->folder = std::move(folder); }

Error acceptConnections(const TransferHostPtr& host, const Context& context, StreamListener& listener) {
    int failedInARow = 0;
    while (!context.done()) {
        Result<StreamConnectionPtr> accepted = listener.accept();
        if (accepted) {
            failedInARow = 0;
            host->serve(context, std::move(accepted).value());
            continue;
        }
        if (context.done()) break;
        switch (acceptFailureOf(accepted.error())) {
            case AcceptFailure::listener:
                return accepted.error();
            case AcceptFailure::resources:
                if (!wait(context, kAcceptPause)) return context.err();
                break;
            case AcceptFailure::connection:
                // Each such failure takes one connection out of the backlog;
                // a system that kept repeating one must not spin this loop.
                if (++failedInARow % kConnectionFailuresBeforePause == 0 && !wait(context, kAcceptPause)) {
                    return context.err();
                }
                break;
        }
    }
    return context.err();
}

void handle(TransferHost& host, const StreamConnectionPtr& connection, const std::string& folder,
            ConnectionActivity& activity) {
    ConnectionCloser closer{connection};
    Streams streams(*connection, host.timing(), activity);

    Result<std::string> sentName = wire::readHeader(streams.reader);
    if (!sentName) return failTransfer(host, *connection, streams, sentName.error());
    const std::string& peer = activity.address;  // found once, at the accept
    // Nothing is created, nor a file byte read, before the sender is let in.
    const AskingGate::Pass pass = host.askFirst(peer, *sentName);
    if (!pass.admitted()) return declineFile(host, *connection, streams, pass.reason(), *sentName, peer);
    // The wait for an answer was no silence of the sender's.
    activity.lastHeard.store(SteadyClock::now().time_since_epoch().count());
    // A disk already within its reserve takes nothing; one that would cross
    // it stops the body (ReservedWriter).
    storage::SpaceGauge space(host.spaceOf(folder), kSpaceLookFresh);
    if (Error full = space.checkRoom(0)) {
        return failFile(host, *connection, streams, full, *sentName, peer);
    }
    // Until its commit the file has no name, or a partial one; however the
    // transfer ends before that, it goes (the destructor discards it).
    const auto mark = host.marksFiles() ? storage::IncomingFile::Mark::otherComputer : storage::IncomingFile::Mark::none;
    Result<storage::IncomingFile> created = storage::IncomingFile::create(folder, *sentName, mark);
    if (!created) return failFile(host, *connection, streams, created.error(), *sentName, peer);
    storage::IncomingFile& file = *created;
    host.incomingStarted(file.safeName());
    const SteadyClock::time_point announced = SteadyClock::now();
    // Saved, the file stops counting as incoming with its publication.
    struct Ended {
        TransferHost& host;
        bool saved = false;
        ~Ended() {
            if (!saved) host.incomingEnded();
        }
    } ended{host};

    ProgressThrottle throttle(host, file, announced);
    storage::ReservedWriter reserved(file.writer(), space);
    wire::ReadBodyResult body = wire::readBody(streams.reader, reserved, std::ref(throttle));
    if (body.err) return failFile(host, *connection, streams, body.err, *sentName, peer, body.received);
    // The digest matched: on the disk, under its name, and only then "saved".
    Result<std::string> saved = file.commit();
    if (!saved) return failFile(host, *connection, streams, saved.error(), *sentName, peer);
    // Left: the line, the reply (a few bytes into an empty send buffer, which
    // never waits) and the close.
    host.finishing(activity);

    const i18n::Bytes size{static_cast<std::int64_t>(body.received)};
    // A shortcut or shell file got an inert name: the line says why.
    host.saved(file.madeInert() ? i18n::msg("receive.saved_inert", "name", *saved, "size", size, "extension",
                                          std::string(storage::kInertExtension))
                                : i18n::msg("receive.saved", "name", *saved, "size", size),
               {.serial = 0,
                .saved = true,
                .name = *saved,
                .path = fs::join(folder, *saved),
                .peer = peer,
                .error = {},
                .inert = file.madeInert()});
    ended.saved = true;
    acknowledge(host, streams, *saved);
}

RateBudget::RateBudget(SteadyClock::duration grace, SteadyClock::duration window, std::uint64_t minRate)
    : grace_(grace), window_(window), minRate_(minRate) {}

void RateBudget::heard(SteadyClock::duration waited, std::uint64_t bytes) {
    total_ += bytes;
    // Reads within one second of waiting share a mark, which keeps the later
    // time: the bytes count as heard as late as they may have been.
    using std::chrono::seconds;
    if (!marks_.empty() && std::chrono::floor<seconds>(marks_.back().waited) == std::chrono::floor<seconds>(waited)) {
        marks_.back() = Mark{waited, total_};
    } else {
        marks_.push_back(Mark{waited, total_});
    }
    // Marks older than the window matter only as the total before it: keep one.
    while (marks_.size() > 1 && marks_[1].waited <= waited - window_) marks_.pop_front();
}

std::uint64_t RateBudget::heardBefore(SteadyClock::duration moment) const {
    std::uint64_t total = 0;
    for (const Mark& mark : marks_) {
        if (mark.waited > moment) break;
        total = mark.total;
    }
    return total;
}

bool RateBudget::holdsAt(SteadyClock::duration moment) const {
    if (moment < grace_) return true;
    const double span = std::chrono::duration<double>(std::min(moment, window_)).count();
    const std::uint64_t inWindow = total_ - heardBefore(moment - window_);
    return static_cast<double>(inWindow) >= static_cast<double>(minRate_) * span;
}

SteadyClock::duration RateBudget::breaksAt(SteadyClock::duration waited) const {
    if (minRate_ == 0) return SteadyClock::duration::max();
    // With nothing more heard, the bytes in the window only fall and the
    // bytes required only grow: the budget holds up to one moment and is
    // broken from then on. Every mark has left the window one window after
    // now, so the moment lies before that.
    SteadyClock::duration low = std::max(waited, grace_);
    if (!holdsAt(low)) return low;
    SteadyClock::duration high = std::max(waited, grace_) + window_;
    while (high - low > std::chrono::milliseconds(1)) {
        const SteadyClock::duration middle = low + (high - low) / 2;
        if (holdsAt(middle)) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return high;
}

}  // namespace ambrix::netlan
