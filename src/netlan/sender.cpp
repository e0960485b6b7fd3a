#include "netlan/sender.h"

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <thread>

#include "base/fs.h"
#include "base/guarded.h"
#include "base/tasks.h"
#include "netlan/reply_text.h"
#include "base/unicode.h"
#include "wire/protocol.h"

namespace ambrix::netlan {
namespace {

// Buffer size of the writer and the reader on the connection.
constexpr std::size_t kConnectionBuffer = 65536;

// Parses one decimal part of a dotted address: 1 to 3 digits, at most 255.
std::optional<std::uint8_t> parseOctet(std::string_view part) {
    if (part.empty() || part.size() > 3) return std::nullopt;
    unsigned value = 0;
    auto [end, failure] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (failure != std::errc() || end != part.data() + part.size() || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Exactly four parts separated by dots.
std::optional<IPv4> parseDotted(std::string_view text) {
    IPv4 address{};
    for (std::size_t i = 0; i < address.size(); ++i) {
        bool last = i + 1 == address.size();
        std::size_t dot = last ? text.size() : text.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        std::optional<std::uint8_t> octet = parseOctet(text.substr(0, dot));
        if (!octet) return std::nullopt;
        address[i] = *octet;
        if (!last) text.remove_prefix(dot + 1);
    }
    return address;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

Error invalidAddress() { return i18n::newError("error.invalid_address"); }

}  // namespace

// The sender record shared by the handle and its background task: what it
// sends and where, fixed at construction, and the published state with the
// connection and file that a cancel closes, behind one lock.
class SenderRecord {
public:
    SenderRecord(SendTarget target, std::string path, SenderOptions options)
        : target_(std::move(target)), path_(std::move(path)), options_(std::move(options)) {
        auto shared = shared_.lock();
        shared->state.active = true;
        shared->state.status = i18n::msg("send.connecting", "name", target_.name);
    }

    // What it sends, where and how, fixed at construction.
    const SendTarget& target() const { return target_; }
    const std::string& path() const { return path_; }
    const SenderOptions& options() const { return options_; }
    // Ends the send.
    CancelScope& scope() { return scope_; }
    // Fired once the task has released the connection and file.
    Signal& done() { return done_; }

    SenderState state() const { return shared_.lock()->state; }

    // Replaces the status while active; nothing once inactive.
    void update(i18n::Message status) {
        auto shared = shared_.lock();
        if (shared->state.active) shared->state.status = std::move(status);
    }
    // As update, with the data bytes sent so far.
    void progress(std::uint64_t sent, i18n::Message status) {
        auto shared = shared_.lock();
        if (!shared->state.active) return;
        shared->state.sent = sent;
        shared->state.status = std::move(status);
    }
    // As update, and ends the active state: the first final status wins and
    // calls options.onFinished. `connectionFailed` marks a failure of the
    // connection (SenderState).
    void finish(i18n::Message status, bool connectionFailed = false, bool unconfirmed = false) {
        {
            auto shared = shared_.lock();
            if (!shared->state.active) return;
            shared->state.status = std::move(status);
            shared->state.active = false;
            shared->state.connectionFailed = connectionFailed;
            shared->state.unconfirmed = connectionFailed && unconfirmed;
        }
        if (options_.onFinished) options_.onFinished();
    }
    // While active: send.cancelled, the context ended, the connection and file
    // closed; then options.onFinished. Nothing after a final status.
    void cancel() {
        {
            auto shared = shared_.lock();
            if (!shared->state.active) return;
            shared->state.active = false;
            shared->state.status = i18n::msg("send.cancelled");
            scope_.cancel();
            if (shared->conn) shared->conn->close();
            if (shared->file) shared->file->close();
        }
        if (options_.onFinished) options_.onFinished();
    }

    // Keeps `object` where a cancel closes it, unless the context has ended
    // (then its error): checked under the lock, so that a cancel that came
    // first is never missed.
    template <class T>
    Error hold(const std::shared_ptr<T>& object) {
        auto shared = shared_.lock();
        const Context& context = scope_.context();
        if (context.done()) return context.err();
        slot<T>(*shared) = object;
        return Error();
    }
    // Lets go of `object` if it is the one held.
    template <class T>
    void letGo(const std::shared_ptr<T>& object) {
        auto shared = shared_.lock();
        if (slot<T>(*shared) == object) slot<T>(*shared).reset();
    }

private:
    struct Shared {
        SenderState state;
        std::shared_ptr<TcpConnection> conn;
        std::shared_ptr<storage::InputFile> file;
    };
    template <class T>
    static std::shared_ptr<T>& slot(Shared& shared) {
        if constexpr (std::is_same_v<T, TcpConnection>) {
            return shared.conn;
        } else {
            return shared.file;
        }
    }

    const SendTarget target_;
    const std::string path_;
    const SenderOptions options_;
    CancelScope scope_{Context()};
    Signal done_;
    Guarded<Shared> shared_;
};

namespace {

// Keeps the task's own connection (or file) where a cancel closes it only
// while send runs, and closes it when send returns, whatever the outcome.
template <class T>
class HeldBySender {
public:
    HeldBySender(SenderRecord& record, std::shared_ptr<T> object) : record_(record), object_(std::move(object)) {}
    ~HeldBySender() {
        record_.letGo(object_);
        object_->close();
    }
    HeldBySender(const HeldBySender&) = delete;
    HeldBySender& operator=(const HeldBySender&) = delete;

private:
    SenderRecord& record_;
    std::shared_ptr<T> object_;
};

// Publishes progress at most once per interval; the first call always does.
class ProgressThrottle {
public:
    ProgressThrottle(SenderRecord& record, std::string name, std::int64_t size)
        : record_(record), name_(std::move(name)), size_(size) {}

    void operator()(std::uint64_t sent) {
        SteadyClock::time_point now = SteadyClock::now();
        if (last_ && now - *last_ < record_.options().progressEvery) return;
        last_ = now;
        record_.progress(sent, progressStatus(name_, sent, size_));
    }

private:
    SenderRecord& record_;
    std::string name_;
    std::int64_t size_;
    std::optional<SteadyClock::time_point> last_;
};

struct ConnectionPlan {
    Endpoint remote;
    std::optional<Endpoint> local;
    SocketHook hook;
};

Result<Endpoint> remoteEndpoint(const SendTarget& target) {
    std::optional<IPv4> ip = parseIPv4(target.ip);
    if (!ip || target.port < 1 || target.port > 65535) return invalidAddress();
    return Endpoint{*ip, static_cast<std::uint16_t>(target.port)};
}

// The local address (when the target names one) and the adapter pinning.
Result<ConnectionPlan> planConnection(const SendTarget& target, const Endpoint& remote) {
    ConnectionPlan plan{remote, std::nullopt, nullptr};
    if (!target.localIp.empty()) {
        std::optional<IPv4> local = parseIPv4(target.localIp);
        if (!local || *local == IPv4{0, 0, 0, 0}) return invalidAddress();
        plan.local = Endpoint{*local, 0};
    }
    if (target.interfaceIndex > 0) plan.hook = streamInterfaceControl(target.interfaceIndex);
    return plan;
}

// Checks the open file: a regular file within the size limit; what it is now.
Result<storage::InputFileInfo> checkedFile(storage::InputFile& file) {
    Result<storage::InputFileInfo> info = file.stat();
    if (!info) return info.error();
    if (!info->regular) return i18n::newError("error.not_file");
    if (info->size > 0 && static_cast<std::uint64_t>(info->size) > wire::kMaxFileSize) {
        return i18n::newError("error.file_too_large");
    }
    return info;
}

// Whether `err` is the receiver's own negative reply.
bool isReceiversAnswer(const Error& err) {
    const i18n::LocalError* remote = i18n::findLocalError(err);
    return remote != nullptr && remote->message.key == "error.remote";
}

// The most of a reply's text that is shown: a receiver may send 65,535 characters.
constexpr std::size_t kMaxShownReply = 240;

// The receiver's reply with its text made safe to show (shownText): the
// confirmed name, or the receiver's reason inside error.remote. Other errors
// are this side's own and pass unchanged.
Result<std::string> readShownReply(Reader& reader) {
    Result<std::string> reply = wire::readReply(reader);
    if (reply) return shownText(*reply, kMaxShownReply);
    const i18n::LocalError* remote = i18n::findLocalError(reply.error());
    if (remote == nullptr || remote->message.key != "error.remote" || !remote->message.args) return reply.error();
    auto message = remote->message.args->find("message");
    const std::string* text = message == remote->message.args->end() ? nullptr : message->second.text();
    if (text == nullptr) return reply.error();
    // A sentence this program's receivers send is shown in the window's language.
    if (std::optional<std::string_view> known = replyKeyOf(*text)) {
        return i18n::newError("error.remote", "message", i18n::msg(std::string(*known)));
    }
    return i18n::newError("error.remote", "message", shownText(*text, kMaxShownReply));
}

// How long a sender whose write failed waits for the receiver's reason.
constexpr auto kReasonWait = std::chrono::seconds(2);

// A receiver that gives up early (a full disk) replies with its reason and
// closes while the sender is still writing, so the sender's write fails with a
// reset. The reply may be there already: when it is, within moments, it is
// the better reason.
Error withReceiversReason(TcpConnection& connection, const Error& writeError) {
    connection.setReadDeadline(SteadyClock::now() + kReasonWait);
    Result<std::string> reply = readShownReply(connection);
    if (!reply && isReceiversAnswer(reply.error())) return reply.error();
    return writeError;
}

// A failed send: the error, whether the connection caused it and whether the
// receiver may have saved the file all the same (SenderState).
struct SendFailure {
    Error err;
    bool byConnection = false;
    bool unconfirmed = false;
};

SendFailure fromConnection(Error err) {
    const bool connection = !isReceiversAnswer(err);
    return {std::move(err), connection};
}

// Whether `err` is the peer's system resetting the connection.
bool isReset(const Error& err) {
    const SystemErrorNode* system = err.find<SystemErrorNode>();
    return system != nullptr && failureKind(system->code()) == FailureKind::connectionReset;
}

// How long a close is watched for the reset that follows it when the stream
// reached a receiver that had closed already: a round trip (as long as the
// connection took to be made) twice over, within these bounds.
constexpr auto kResetWatchLeast = std::chrono::milliseconds(20);
constexpr auto kResetWatchMost = std::chrono::milliseconds(500);
constexpr auto kResetWatchStep = std::chrono::milliseconds(5);

// Whether a reset comes within a short watch after the receiver's end of
// data: a receiver that closed before the stream reached it answers the
// stream with one, about a round trip after its end of data arrived.
bool resetFollows(TcpConnection& connection, SteadyClock::duration roundTrip) {
    const SteadyClock::time_point until =
        SteadyClock::now() + std::clamp<SteadyClock::duration>(2 * roundTrip, kResetWatchLeast, kResetWatchMost);
    for (;;) {
        if (isReset(connection.pendingSendError())) return true;
        if (SteadyClock::now() >= until) return false;
        std::this_thread::sleep_for(kResetWatchStep);
    }
}

// Whether a connection that failed after the whole stream was written shows
// that the receiver did not take it: a reset; or a close (its end of data)
// while its system had not yet acknowledged every byte, which is a close
// before the end of the stream had even reached it; where the system does
// not tell that, a reset that follows the close. A receiver that read the
// whole stream and closed without replying shows none of these.
bool streamLeftUnread(TcpConnection& connection, const Error& err, SteadyClock::duration roundTrip) {
    if (isReset(err)) return true;
    if (!err.is(errEOF()) && !err.is(errUnexpectedEOF())) return false;
    std::optional<std::uint64_t> unacknowledged = connection.unacknowledged();
    if (unacknowledged) return *unacknowledged > 0;
    return resetFollows(connection, roundTrip);
}

// Streams the file over the open connection and reads the reply.
SendFailure transfer(SenderRecord& record, TcpConnection& connection, storage::InputFile& file,
                     const std::string& name, const storage::InputFileInfo& start) {
    const std::int64_t size = start.size;
    storage::UnchangedFileReader unchanged(file, start);
    DeadlineWriter deadlineWriter(connection, record.options().idle);
    DeadlineReader deadlineReader(connection, record.options().idle);
    BufferedWriter writer(deadlineWriter, kConnectionBuffer);
    BufferedReader reader(deadlineReader, kConnectionBuffer);

    ProgressThrottle progress(record, name, size);
    wire::WriteFileResult written =
        wire::writeFile(writer, name, unchanged, [&progress](std::uint64_t sent) { progress(sent); });
    if (written.err) {
        if (unchanged.gave(written.err)) return {written.err, false};
        return fromConnection(withReceiversReason(connection, written.err));
    }
    if (Error err = writer.flush()) return fromConnection(withReceiversReason(connection, err));
    record.progress(written.written, i18n::msg("send.waiting"));

    Result<std::string> reply = readShownReply(reader);
    if (!reply) return fromConnection(reply.error());
    record.finish(i18n::msg("send.done", "name", *reply, "size",
                          i18n::Bytes{static_cast<std::int64_t>(written.written)}));
    return {};
}

SendFailure send(SenderRecord& record) {
    const Context& context = record.scope().context();
    Result<Endpoint> remote = remoteEndpoint(record.target());
    if (!remote) return {remote.error()};

    Result<std::unique_ptr<storage::InputFile>> opened = storage::openInputFile(record.path());
    if (!opened) return {opened.error()};
    std::shared_ptr<storage::InputFile> file = std::move(opened).value();
    if (Error err = record.hold(file)) {
        file->close();
        return {err};
    }
    HeldBySender<storage::InputFile> fileHeld(record, file);

    Result<storage::InputFileInfo> start = checkedFile(*file);
    if (!start) return {start.error()};
    std::string name = wire::safeFileName(fs::baseName(record.path()));

    Result<ConnectionPlan> plan = planConnection(record.target(), *remote);
    if (!plan) return {plan.error()};
    const SteadyClock::time_point dialing = SteadyClock::now();
    Result<std::shared_ptr<TcpConnection>> dialed =
        dialTCP(context, plan->remote, plan->local, plan->hook, record.options().connectTimeout);
    const SteadyClock::duration roundTrip = SteadyClock::now() - dialing;
    if (!dialed) return {dialed.error(), true};
    std::shared_ptr<TcpConnection> connection = *dialed;
    if (Error err = record.hold(connection)) {
        connection->close();
        return {err};
    }
    HeldBySender<TcpConnection> connectionHeld(record, connection);

    SendFailure failure = transfer(record, *connection, *file, name, *start);
    // A connection that failed while the sender waited for the reply, the
    // whole stream written: the receiver may have saved the file, unless the
    // connection shows otherwise. `roundTrip`: as long as it took to make.
    if (failure.byConnection && record.state().status.key == "send.waiting") {
        failure.unconfirmed = !streamLeftUnread(*connection, failure.err, roundTrip);
    }
    return failure;
}

void runTransfer(const SenderRecordPtr& record) {
    SendFailure failure = send(*record);
    // An error after Cancel is the interrupted step's: the status stays cancelled.
    if (failure.err && !record->scope().context().done()) {
        record->finish(i18n::msg("send.error", "error", failure.err), failure.byConnection, failure.unconfirmed);
    }
    record->done().fire();
}

}  // namespace

std::optional<IPv4> parseIPv4(std::string_view text) {
    constexpr std::string_view kMappedPrefix = "::ffff:";
    if (text.size() > kMappedPrefix.size() && equalsIgnoringCase(text.substr(0, kMappedPrefix.size()), kMappedPrefix)) {
        text.remove_prefix(kMappedPrefix.size());
    }
    return parseDotted(text);
}

i18n::Message progressStatus(const std::string& name, std::uint64_t sent, std::int64_t size) {
    i18n::Bytes done{static_cast<std::int64_t>(sent)};
    if (size <= 0) return i18n::msg("send.progress_unknown", "name", name, "done", done);
    std::uint64_t total = static_cast<std::uint64_t>(size);
    // sent * 100 cannot overflow: WriteFile never passes 10 GiB.
    std::uint64_t percent = std::min<std::uint64_t>(sent * 100 / total, 100);
    return i18n::msg("send.progress_known", "name", name, "done", done, "total", i18n::Bytes{size}, "percent",
                   static_cast<std::int64_t>(percent));
}

std::unique_ptr<Sender> Sender::newSender(const SendTarget& target, std::string_view path, SenderOptions options) {
    std::unique_ptr<Sender> sender = prepareSender(target, path, std::move(options));
    Run transfer = sender->run();
    if (Error err = startTask([transfer] { transfer(); })) transfer.failToStart(err);
    return sender;
}

std::unique_ptr<Sender> Sender::prepareSender(const SendTarget& target, std::string_view path, SenderOptions options) {
    auto record = std::make_shared<SenderRecord>(target, std::string(path), std::move(options));
    return std::unique_ptr<Sender>(new Sender(std::move(record)));
}

SenderState Sender::Run::operator()() const {
    runTransfer(record_);
    return record_->state();
}

void Sender::Run::failToStart(const Error& err) const {
    record_->finish(i18n::msg("send.error", "error", err));
    record_->done().fire();
}

SenderState Sender::snapshot() const { return record_->state(); }

void Sender::cancel() { record_->cancel(); }

bool Sender::settled() const { return record_->done().fired(); }

void Sender::close() {
    cancel();
    record_->done().waitFor(record_->options().closeWait);
}

}  // namespace ambrix::netlan
