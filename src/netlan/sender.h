// The file sender: delivers one file to one receiver over one TCP connection,
// through the adapter on which the receiver was found, and publishes how far it
// has got. It never retries: another attempt needs a new Sender.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "i18n/message.h"
#include "netlan/routes.h"
#include "netlan/tcp.h"
#include "storage/input_file.h"

namespace ambrix::netlan {

// What the sender needs to know of a discovered receiver.
struct SendTarget {
    std::string name;                // shown in send.connecting
    std::string ip;                  // dotted IPv4, or IPv4-mapped IPv6 text
    int port = 0;                    // 1 to 65535
    std::string localIp;             // our address on the receiver's adapter; empty: any
    std::int64_t interfaceIndex = 0; // > 0: the connection is pinned to that adapter
};

// The published state, a plain value.
struct SenderState {
    bool active = false;   // true from creation until a final status
    i18n::Message status;  // one of the send.* keys
    // Data bytes sent, as of the last progress status; all of them once the
    // stream is written (send.waiting).
    std::uint64_t sent = 0;
    // With a final send.error: the connection failed (it was refused, not
    // made in time, reset, or closed before a whole reply came), not the
    // file, the address or the receiver's negative answer. A receiver that
    // has no room for one more connection fails it this way.
    bool connectionFailed = false;
    // With connectionFailed: the whole stream was written and then the
    // connection ended without a reply and without a sign that the receiver
    // left the stream unread, so the receiver may have saved the file and
    // sending it again may make a second copy. The signs that it did not take
    // the stream: a refused connection; a reset (a receiver's system resets a
    // connection it closes with data unread, or that data reaches after its
    // close); a close before its system had acknowledged every byte. A wait
    // for the reply that timed out is unconfirmed too.
    bool unconfirmed = false;
};

// Durations of a sender; tests shorten them, nothing else changes them.
struct SenderOptions {
    SteadyClock::duration connectTimeout = std::chrono::seconds(8);
    // Longest wait of any single network read or write.
    SteadyClock::duration idle = std::chrono::seconds(120);
    // Shortest interval between two progress statuses.
    SteadyClock::duration progressEvery = std::chrono::milliseconds(300);
    // Longest wait of Close for the background task.
    SteadyClock::duration closeWait = std::chrono::seconds(3);
    // Called once when the sender leaves its active state (done, failed or
    // cancelled), right after the final status is published, on whichever
    // thread ended it, with no lock held. Must not block: it only tells the
    // owner to look (a posted message, a notified counter).
    std::function<void()> onFinished;
};

// The sender record shared by the handle and its background task (sender.cpp).
class SenderRecord;
using SenderRecordPtr = std::shared_ptr<SenderRecord>;

class Sender {
public:
    // A new sender whose background task has already started, active with
    // send.connecting {name: target.Name}. Ends in send.done {name: the
    // receiver's saved name, size}, send.error {error} or send.cancelled.
    static std::unique_ptr<Sender> newSender(const SendTarget& target, std::string_view path,
                                             SenderOptions options = {});
    // As newSender, but the transfer has not started: run(), called once on
    // the thread that is to carry it out, does it there. Until then the
    // sender is active with send.connecting; a cancel before run() ends it
    // as cancelled, and run() then returns at once.
    static std::unique_ptr<Sender> prepareSender(const SendTarget& target, std::string_view path,
                                                 SenderOptions options = {});
    // The transfer of a prepared sender, carried out on the calling thread:
    // its final state. The sender itself may be dropped meanwhile.
    class Run {
    public:
        SenderState operator()() const;
        // No thread could be had for it: send.error {error}.
        void failToStart(const Error& err) const;

    private:
        friend class Sender;
        explicit Run(SenderRecordPtr record) : record_(std::move(record)) {}
        SenderRecordPtr record_;
    };
    // Once, for a prepared sender.
    Run run() const { return Run(record_); }

    // Dropping a sender leaves its task to run to its end.
    ~Sender() = default;

    SenderState snapshot() const;
    // While active: send.cancelled at once, the transfer's context ended (which
    // aborts a connection attempt) and its connection and file closed (which
    // fails a blocked read or write). Does nothing after a final status.
    void cancel();
    // Cancel, then wait for the task at most options.closeWait.
    void close();
    // Whether the task has ended, the connection and the file released.
    bool settled() const;

private:
    explicit Sender(SenderRecordPtr record) : record_(std::move(record)) {}
    SenderRecordPtr record_;
};

// The IPv4 address in dotted text "a.b.c.d" (each part 0-255 in decimal, at
// most three digits) or in IPv4-mapped IPv6 text "::ffff:a.b.c.d" (any case);
// absent for anything else.
std::optional<IPv4> parseIPv4(std::string_view text);

// The progress status for `sent` bytes of a file of `size` bytes (0 or less:
// unknown): percent = sent * 100 / size, remainder dropped, capped at 100.
i18n::Message progressStatus(const std::string& name, std::uint64_t sent, std::int64_t size);

}  // namespace ambrix::netlan
