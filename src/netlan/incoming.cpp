#include "netlan/incoming.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/fs.h"
#include "base/tasks.h"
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

// Closes the connection however the transfer ends.
struct ConnectionCloser {
    const StreamConnectionPtr& connection;
    ~ConnectionCloser() { connection->close(); }
};

// Publishes receive.progress at most once per interval; the first call always does.
class ProgressThrottle {
public:
    ProgressThrottle(TransferHost& host, std::string name) : host_(host), name_(std::move(name)) {}
    void operator()(std::uint64_t received) {
        SteadyClock::time_point now = SteadyClock::now();
        if (last_ && now - *last_ < host_.timing().progressEvery) return;
        last_ = now;
        host_.progress(i18n::msg("receive.progress", "name", name_, "size",
                               i18n::Bytes{static_cast<std::int64_t>(received)}));
    }

private:
    TransferHost& host_;
    std::string name_;
    std::optional<SteadyClock::time_point> last_;
};

// Reads from the sender under the idle deadline and the pace budget, and
// tells the accept loop when it waits and when it last heard something. A
// read whose deadline the budget set fails with error.sender_too_slow; a read
// of a connection displaced by a newer one, with error.sender_displaced.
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
        activity_.waitingOnSender.store(true);
        IoResult got = connection_.read(buffer);
        activity_.waitingOnSender.store(false);
        const SteadyClock::time_point end = SteadyClock::now();
        waited_ += end - start;
        if (got.n > 0) {
            budget_.heard(waited_, got.n);
            activity_.lastHeard.store(end.time_since_epoch().count());
        }
        if (!got.err) return got;
        if (const std::int64_t after = activity_.displacedAfter.load(); after >= 0) {
            got.err = i18n::newError("error.sender_displaced", "seconds", after);
        } else if (budgetFirst && got.err.is(errTimeout())) {
            got.err = i18n::newError("error.sender_too_slow", "size",
                                     i18n::Bytes{static_cast<std::int64_t>(minRate_)});
        }
        return got;
    }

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

// The error's text for the peer: the receive folder's path (which names the
// user's account) is left out; the local status line keeps it.
std::string replyText(const Error& err, const std::string& folder) {
    std::string text = err.text();
    if (folder.empty()) return text;
    auto replaceAll = [&text](const std::string& from, std::string_view to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    };
    std::string inside = fs::join(folder, "");
    if (inside != folder) replaceAll(inside, "");
    replaceAll(folder, "(receive folder)");
    return text;
}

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

// Replies `err` to the sender and shows it; whether the reply went out.
bool replyFailure(TransferHost& host, Streams& streams, const Error& err, const std::string& folder) {
    Error replied = wire::writeReply(streams.writer, false, replyText(err, folder));
    if (!replied) replied = streams.writer.flush();
    host.progress(i18n::msg("receive.file_error", "error", err));
    return !replied;
}

void failTransfer(TransferHost& host, StreamConnection& connection, Streams& streams, const Error& err,
                  const std::string& folder) {
    if (replyFailure(host, streams, err, folder)) drainBeforeClose(connection, host.timing().failureLinger);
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
              const std::string& folder, const std::string& name, const std::string& peer) {
    const bool replied = replyFailure(host, streams, err, folder);
    host.failed({.serial = 0, .saved = false, .name = name, .path = {}, .peer = peer, .error = err});
    if (replied) drainBeforeClose(connection, host.timing().failureLinger);
}

void acknowledge(TransferHost& host, Streams& streams, const std::string& name) {
    Error err = wire::writeReply(streams.writer, true, name);
    if (!err) err = streams.writer.flush();
    if (err) host.progress(i18n::msg("receive.ack_failed"));
}

using ClientMap = std::map<StreamConnectionPtr, std::shared_ptr<ConnectionActivity>>;

// The connection that has waited longest for its sender, if that wait reached
// `least`; a connection that is writing to the disk or replying is busy.
ClientMap::iterator longestWaiting(ClientMap& clients, SteadyClock::time_point now, SteadyClock::duration least) {
    ClientMap::iterator chosen = clients.end();
    SteadyClock::duration longest = least;
    for (auto it = clients.begin(); it != clients.end(); ++it) {
        const ConnectionActivity& activity = *it->second;
        if (!activity.waitingOnSender.load()) continue;
        const SteadyClock::duration quiet = now - SteadyClock::time_point(SteadyClock::duration(activity.lastHeard.load()));
        if (quiet >= longest) {
            longest = quiet;
            chosen = it;
        }
    }
    return chosen;
}

// Makes room for one more connection when every slot is taken: closes the one
// that has waited longest, if any waited long enough.
bool makeRoom(ClientMap& clients, SteadyClock::time_point now, SteadyClock::duration displaceIdle) {
    if (clients.size() < kMaxConnections) return true;
    auto displaced = longestWaiting(clients, now, displaceIdle);
    if (displaced == clients.end()) return false;
    const SteadyClock::time_point heard(SteadyClock::duration(displaced->second->lastHeard.load()));
    displaced->second->displacedAfter.store(std::chrono::duration_cast<std::chrono::seconds>(now - heard).count());
    displaced->first->close();
    // Its task ends on its own; the slot is the new connection's now.
    clients.erase(displaced);
    return true;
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

bool TransferHost::admitLocked(Shared& shared, const StreamConnectionPtr& connection,
                               const std::shared_ptr<ConnectionActivity>& activity) {
    if (!makeRoom(shared.clients, SteadyClock::now(), timing_.displaceIdle)) return false;
    shared.clients.emplace(connection, activity);
    return true;
}

bool TransferHost::waitForRoom(const Context& context, const StreamConnectionPtr& connection,
                               const std::shared_ptr<ConnectionActivity>& activity) {
    auto shared = shared_.lock();
    const SteadyClock::time_point giveUp = SteadyClock::now() + timing_.displaceIdle + kRoomWaitMargin;
    bool admitted = false;
    while (!context.done() && SteadyClock::now() < giveUp) {
        if ((admitted = admitLocked(*shared, connection, activity))) break;
        shared.waitUntil(std::min(giveUp, SteadyClock::now() + kRoomRecheck));
    }
    --shared->waiting;
    return admitted;
}

void TransferHost::release(const StreamConnectionPtr& connection) {
    shared_.lock()->clients.erase(connection);
    shared_.notifyAll();
    workers_.done();
}

void TransferHost::serve(const Context& context, StreamConnectionPtr connection) {
    std::string folder;
    auto activity = std::make_shared<ConnectionActivity>();
    activity->lastHeard.store(SteadyClock::now().time_since_epoch().count());
    bool admitted = false;
    {
        auto shared = shared_.lock();
        if (context.done()) {
            connection->close();
            return;
        }
        admitted = admitLocked(*shared, connection, activity);
        if (!admitted) {
            if (shared->waiting >= kMaxConnections) {
                connection->close();
                return;
            }
            ++shared->waiting;
        }
        folder = shared->folder;
        workers_.add();
    }
    std::shared_ptr<TransferHost> self = shared_from_this();
    Error refused = startTask([self, connection, folder = std::move(folder), context, activity, admitted] {
        if (admitted || self->waitForRoom(context, connection, activity)) {
            // The wait counts as heard: a connection that just got its slot
            // must not be the next one displaced.
            activity->lastHeard.store(SteadyClock::now().time_since_epoch().count());
            handle(*self, connection, folder, *activity);
        } else {
            connection->close();
        }
        self->release(connection);
    });
    // No thread to be had: the connection is closed unanswered, as one beyond
    // the limit is, and the receiver goes on.
    if (refused) {
        if (!admitted) --shared_.lock()->waiting;
        connection->close();
        release(connection);
    }
}

ReceiverState TransferHost::state() const { return shared_.lock()->state; }

void TransferHost::activate(i18n::Message status, i18n::Message progress) {
    {
        auto shared = shared_.lock();
        shared->state.active = true;
        shared->state.status = std::move(status);
        shared->state.progress = std::move(progress);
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

bool TransferHost::deactivate(i18n::Message status) {
    {
        auto shared = shared_.lock();
        if (!shared->state.active) return false;
        shared->state.active = false;
        shared->state.status = std::move(status);
        shared->state.progress = i18n::Message();
        shared->state.port = 0;
        for (const auto& [client, activity] : shared->clients) client->close();
    }
    changes_.bump();
    return true;
}

void TransferHost::progress(i18n::Message message) {
    {
        auto shared = shared_.lock();
        if (!shared->state.active) return;
        shared->state.progress = std::move(message);
    }
    changes_.bump();
}

void TransferHost::incomingStarted() {
    ++shared_.lock()->state.incoming;
    changes_.bump();
}

void TransferHost::incomingEnded() {
    --shared_.lock()->state.incoming;
    changes_.bump();
}

void TransferHost::keepLocked(Shared& shared, FileOutcome outcome) {
    std::vector<FileOutcome>& recent = shared.state.recent;
    outcome.serial = shared.state.saved + shared.state.failed;
    if (recent.size() >= kRecentOutcomes) recent.erase(recent.begin());
    recent.push_back(std::move(outcome));
}

void TransferHost::saved(i18n::Message message, FileOutcome outcome) {
    {
        auto shared = shared_.lock();
        ++shared->state.saved;
        outcome.saved = true;
        keepLocked(*shared, std::move(outcome));
        if (shared->state.active) shared->state.progress = std::move(message);
    }
    changes_.bump();
}

void TransferHost::failed(FileOutcome outcome) {
    {
        auto shared = shared_.lock();
        ++shared->state.failed;
        outcome.saved = false;
        keepLocked(*shared, std::move(outcome));
    }
    changes_.bump();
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
    if (!sentName) return failTransfer(host, *connection, streams, sentName.error(), folder);
    const std::string peer = peerAddress(*connection);
    // Until its commit the file has no name, or a partial one; however the
    // transfer ends before that, it goes (the destructor discards it).
    const auto mark = host.marksFiles() ? storage::IncomingFile::Mark::otherComputer : storage::IncomingFile::Mark::none;
    Result<storage::IncomingFile> created = storage::IncomingFile::create(folder, *sentName, mark);
    if (!created) return failFile(host, *connection, streams, created.error(), folder, *sentName, peer);
    storage::IncomingFile& file = *created;
    host.incomingStarted();
    struct Ended {
        TransferHost& host;
        ~Ended() { host.incomingEnded(); }
    } ended{host};
    host.progress(i18n::msg("receive.progress", "name", file.name(), "size", i18n::Bytes{0}));

    ProgressThrottle throttle(host, file.name());
    wire::ReadBodyResult body = wire::readBody(streams.reader, file.writer(), std::ref(throttle));
    if (body.err) return failFile(host, *connection, streams, body.err, folder, *sentName, peer);
    // The digest matched: on the disk, under its name, and only then "saved".
    Result<std::string> saved = file.commit();
    if (!saved) return failFile(host, *connection, streams, saved.error(), folder, *sentName, peer);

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
