// Incoming transfers: the accept loop that every receive listener feeds, and the
// handling of one connection — one file read into the receive folder under a
// new Windows-safe name, its digest checked, the sender answered.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/context.h"
#include "base/notify.h"
#include "i18n/message.h"
#include "netlan/stream.h"

namespace ambrix::netlan {

using namespace std::chrono_literals;

// At most this many connections are handled at once over all listeners.
inline constexpr std::size_t kMaxConnections = 64;

// The published state of a receiver.
struct ReceiverState {
    bool Active = false;
    i18n::Message Status;
    i18n::Message Progress;  // the progress line of transfers
    int Port = 0;            // the fallback TCP port that goes with the status, or 0
};

// Durations of a transfer; tests shorten them, nothing else changes them.
struct TransferTiming {
    // Longest wait of any single network read or write.
    SteadyClock::duration idle = 120s;
    // Shortest interval between two published progress lines of one transfer.
    SteadyClock::duration progressEvery = 300ms;
};

// The part of the receiver record that transfers share. Every field but
// `timing`, `workers` and `changes` is guarded by `mu`.
struct TransferHost {
    std::mutex mu;
    std::string folder;                     // receive folder, read once per connection
    std::set<StreamConnectionPtr> clients;  // connections being handled; Stop closes them
    ReceiverState state;
    WaitGroup workers;  // running connection tasks
    TransferTiming timing;
    // Bumped whenever `state` changes, so that a watcher waits instead of polling.
    ChangeCounter changes;

    // Sets the progress line while the receiver is active; does nothing after Stop.
    void progress(i18n::Message message);
};

using TransferHostPtr = std::shared_ptr<TransferHost>;

// Serves `listener` until it fails or the context ends: each accepted connection
// runs handle() on a task of its own, with the folder as it is at accept time.
// A connection beyond the 64th, or one accepted after the context ended, is
// closed at once without a reply. Returns the accept error, or the context's
// error once it ended. Never closes the listener.
Error acceptConnections(const TransferHostPtr& host, const Context& context, StreamListener& listener);

// Carries out one transfer into `folder` and closes the connection. On any
// failure the sender gets status 0 with the error's English text, the partial
// file is deleted, and the progress line shows receive.file_error.
void handle(TransferHost& host, const StreamConnectionPtr& connection, const std::string& folder);

}  // namespace ambrix::netlan
