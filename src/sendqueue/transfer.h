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

// Whether a final state is the receiver's confirmation.
bool confirmed(const netlan::SenderState& state);

}  // namespace ambrix::sendqueue
