// One running transfer of one file, as the send queue sees it, and the
// factory that starts them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "netlan/scanner.h"
#include "netlan/sender.h"

namespace ambrix::sendqueue {

// What the queue needs of one running transfer. Snapshot and Cancel may be
// called while the transfer runs on its own task.
class Transfer {
public:
    virtual ~Transfer() = default;
    // Asks the transfer to stop; a transfer already finished keeps its status.
    virtual void cancel() = 0;
    // Cancels and waits (boundedly) for the transfer's task to end.
    virtual void close() = 0;
    // Active while running; the status is one of the send.* messages. A transfer
    // succeeded exactly when it is inactive with send.done.
    virtual netlan::SenderState snapshot() const = 0;
    // Whether the transfer's task has ended, so that nothing is left to wait
    // for (close would return at once); false when it cannot tell.
    virtual bool settled() const { return false; }
};

// Starts the transfer of the file at `path` to `device`; never returns null.
using SenderFactory =
    std::function<std::unique_ptr<Transfer>(const netlan::Device& device, const std::string& path)>;

// What a transfer calls, from its own task, the moment it ends (confirmed,
// failed or cancelled), so that whoever drives the queues ticks them at once
// instead of at its next periodic look. It must only post or signal: it runs on
// the transfer's task and must never touch a queue. Empty: nobody is told.
using FinishedNotice = std::function<void()>;

// Starts real netlan::Sender transfers, pinned to the device's adapter; each
// calls `finished` when it ends.
SenderFactory networkSenders(FinishedNotice finished = {});

// A transfer made but not started: `run` carries it out on the calling thread
// and returns its final state (once); `failToStart` ends it with send.error
// when no thread could be had for it.
struct PreparedTransfer {
    std::unique_ptr<Transfer> transfer;
    std::function<netlan::SenderState()> run;
    std::function<void(const Error&)> failToStart;
};
// Makes the transfer of the file at `path` to `device` without starting it;
// may be called on any thread.
using PreparedFactory =
    std::function<PreparedTransfer(const netlan::Device& device, const std::string& path)>;

// Real netlan::Sender transfers as PreparedFactory makes them; they tell no
// one when they end (whoever runs them knows).
PreparedFactory preparedNetworkSenders();

// Whether a final state is the receiver's confirmation.
bool confirmed(const netlan::SenderState& state);

}  // namespace ambrix::sendqueue
