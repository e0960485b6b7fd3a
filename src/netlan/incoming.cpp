#include "netlan/incoming.h"

#include <optional>

#include "base/fs.h"
#include "base/tasks.h"
#include "storage/unique_file.h"
#include "wire/protocol.h"

namespace ambrix::netlan {
namespace {

constexpr std::size_t kStreamBuffer = 65536;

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
        if (last_ && now - *last_ < host_.timing.progressEvery) return;
        last_ = now;
        host_.progress(i18n::M("receive.progress", "name", name_, "size",
                               i18n::Bytes{static_cast<std::int64_t>(received)}));
    }

private:
    TransferHost& host_;
    std::string name_;
    std::optional<SteadyClock::time_point> last_;
};

struct Streams {
    DeadlineReader deadlineReader;
    DeadlineWriter deadlineWriter;
    BufferedReader reader;
    BufferedWriter writer;

    Streams(StreamConnection& connection, SteadyClock::duration idle)
        : deadlineReader(connection, idle),
          deadlineWriter(connection, idle),
          reader(deadlineReader, kStreamBuffer),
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

void failTransfer(TransferHost& host, Streams& streams, const Error& err, const std::string& folder) {
    if (!wire::WriteReply(streams.writer, false, replyText(err, folder))) (void)streams.writer.flush();
    host.progress(i18n::M("receive.file_error", "error", err));
}

void acknowledge(TransferHost& host, Streams& streams, const std::string& name) {
    Error err = wire::WriteReply(streams.writer, true, name);
    if (!err) err = streams.writer.flush();
    if (err) host.progress(i18n::M("receive.ack_failed"));
}

// Registers the connection and starts its task, or refuses it.
void startConnectionTask(const TransferHostPtr& host, const Context& context, StreamConnectionPtr connection) {
    std::string folder;
    {
        std::lock_guard lock(host->mu);
        if (context.done() || host->clients.size() >= kMaxConnections) {
            connection->close();
            return;
        }
        host->clients.insert(connection);
        folder = host->folder;
        host->workers.add();
    }
    auto release = [host, connection] {
        {
            std::lock_guard lock(host->mu);
            host->clients.erase(connection);
        }
        host->workers.done();
    };
    Error refused = startTask([connection, folder = std::move(folder), host, release] {
        handle(*host, connection, folder);
        release();
    });
    // No thread to be had: the connection is closed unanswered, as one beyond
    // the limit is, and the receiver goes on.
    if (refused) {
        connection->close();
        release();
    }
}

}  // namespace

void TransferHost::progress(i18n::Message message) {
    std::lock_guard lock(mu);
    if (!state.Active) return;
    state.Progress = std::move(message);
    changes.bump();
}

Error acceptConnections(const TransferHostPtr& host, const Context& context, StreamListener& listener) {
    while (!context.done()) {
        Result<StreamConnectionPtr> accepted = listener.accept();
        if (!accepted) return context.done() ? context.err() : accepted.error();
        startConnectionTask(host, context, std::move(accepted).value());
    }
    return context.err();
}

void handle(TransferHost& host, const StreamConnectionPtr& connection, const std::string& folder) {
    ConnectionCloser closer{connection};
    Streams streams(*connection, host.timing.idle);

    Result<std::string> sentName = wire::ReadHeader(streams.reader);
    if (!sentName) return failTransfer(host, streams, sentName.error(), folder);
    // Until its commit the file has no name, or a partial one; however the
    // transfer ends before that, it goes (the destructor discards it).
    Result<storage::IncomingFile> created = storage::IncomingFile::Create(folder, *sentName);
    if (!created) return failTransfer(host, streams, created.error(), folder);
    storage::IncomingFile& file = *created;
    host.progress(i18n::M("receive.progress", "name", file.name(), "size", i18n::Bytes{0}));

    ProgressThrottle throttle(host, file.name());
    wire::ReadBodyResult body = wire::ReadBody(streams.reader, file.writer(), std::ref(throttle));
    if (body.err) return failTransfer(host, streams, body.err, folder);
    // The digest matched: on the disk, under its name, and only then "saved".
    Result<std::string> saved = file.Commit();
    if (!saved) return failTransfer(host, streams, saved.error(), folder);

    host.progress(i18n::M("receive.saved", "name", *saved, "size",
                          i18n::Bytes{static_cast<std::int64_t>(body.received)}));
    acknowledge(host, streams, *saved);
}

}  // namespace ambrix::netlan
