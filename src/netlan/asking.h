// Who may send files to this PC. A transfer carries no sender identity and no
// secret; what this side knows is the sender's address and, on the same link,
// its hardware address. Trusted devices are matched by those; any other
// sender, when the user chose to be asked, waits with its connections until
// the user answers, a while at most.
//
// AskingBook is the bookkeeping alone, with every moment passed in, for tests
// with their own clock; AskingGate wraps it for the connection tasks, which
// wait in it, and for the window or the terminal, which answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/guarded.h"
#include "base/notify.h"
#include "i18n/message.h"

namespace ambrix::netlan {

// Whom files are taken from.
enum class ReceivePolicy {
    everyone,  // every sender, unasked
    ask,       // trusted senders unasked; any other after the user accepts
    trusted,   // trusted senders only; any other is declined at once
};

// A sender trusted by the user: its IPv4 address as it was then, and its
// hardware address when it was on the same link (empty when not known).
struct TrustedSender {
    std::string address;
    std::string hardwareAddress;
    friend bool operator==(const TrustedSender&, const TrustedSender&) = default;
};

// Whether a sender at `address`, whose hardware address the neighbour table
// gives as `hardware` (empty when it has none), is one of `trusted`. A device
// trusted with its hardware address is that hardware address wherever it
// goes: at a new address it is still trusted, and another device that now
// has its old address is not. A sender whose hardware address is not known
// (it is not on the same link) is matched by its address alone; so is a
// device trusted without one.
bool isTrusted(const std::vector<TrustedSender>& trusted, const std::string& address, const std::string& hardware);

// The durations and bounds of asking.
struct AskingLimits {
    // An answer covers its sender's connections for this long after the
    // sender's last connection ended (or arrived).
    SteadyClock::duration answerCovers = std::chrono::minutes(2);
    // A request not answered within this is declined; below the senders'
    // own 120-second deadline of a write, so that they get the reply.
    SteadyClock::duration unanswered = std::chrono::seconds(90);
    // Connections waiting for an answer, per sender and in all; beyond them a
    // new connection of a sender that is not trusted is refused at once.
    std::size_t perSender = 8;
    std::size_t total = 16;
};

// One open question to the user: a sender and the files its waiting
// connections name.
struct SendRequest {
    std::uint64_t id = 0;  // 1, 2, ... over the book's life
    std::string address;
    std::string hardwareAddress;  // empty when not known
    std::vector<std::string> names;  // one per waiting connection, in order of arrival
    SteadyClock::time_point opened;
    friend bool operator==(const SendRequest&, const SendRequest&) = default;
};

enum class Answer { accept, always, decline };

// The bookkeeping of asking for senders that are not trusted: one request per
// sender, which the sender's further connections join, and the answer that
// then covers the sender for a while. Not thread-safe; every call says when it
// is.
class AskingBook {
public:
    enum class Verdict { accepted, declined, refused, waiting };
    // What an arriving connection learns; `ticket` (0 when refused) is what
    // it leaves with.
    struct Arrival {
        Verdict verdict = Verdict::refused;
        std::uint64_t ticket = 0;
    };

    explicit AskingBook(AskingLimits limits = {}) : limits_(limits) {}

    // A connection of the sender at `address` names its file `name`: covered
    // by an answer still in force, it is accepted or declined at once;
    // otherwise it joins the sender's request (or opens one) and waits,
    // unless the bounds are reached, when it is refused.
    Arrival arrive(const std::string& address, const std::string& hardware, const std::string& name,
                   SteadyClock::time_point now);
    // The ticket's verdict now, after declining requests that have waited
    // too long.
    Verdict verdictOf(std::uint64_t ticket, SteadyClock::time_point now);
    // The ticket's connection ended: a waiting one leaves its request (a
    // request that nobody waits for any longer is withdrawn); any other
    // starts the sender's covering time anew.
    void leave(std::uint64_t ticket, SteadyClock::time_point now);
    // Answers request `id`: its waiting connections and the sender's next
    // ones follow the answer. The answered request, or nothing when no such
    // request is open.
    std::optional<SendRequest> answer(std::uint64_t id, bool accept, SteadyClock::time_point now);
    // Answers every open request for which `decide` gives an answer.
    void answerWhere(const std::function<std::optional<bool>(const SendRequest&)>& decide,
                     SteadyClock::time_point now);
    // Declines the requests opened `unanswered` ago or earlier, and forgets
    // senders whose answer no longer covers them.
    void expire(SteadyClock::time_point now);
    // When the oldest open request is declined, if nothing answers it first.
    std::optional<SteadyClock::time_point> nextExpiry() const;

    // The open requests, oldest first.
    std::vector<SendRequest> requests() const;
    std::size_t waiting() const { return waiting_; }

private:
    struct Sender {
        std::optional<SendRequest> request;
        std::size_t requestWaiting = 0;  // connections waiting in `request`
        std::optional<bool> accepted;    // the answer in force, if any
        std::size_t active = 0;          // connections going on under the answer
        SteadyClock::time_point lastSeen;
    };
    struct Ticket {
        std::string address;
        bool waiting = false;
        std::uint64_t request = 0;  // while waiting
        std::string name;           // while waiting
    };
    bool coveredLocked(const Sender& sender, SteadyClock::time_point now) const;
    void settle(Sender& sender, bool accept, SteadyClock::time_point now);

    AskingLimits limits_;
    std::map<std::string, Sender> senders_;
    std::map<std::uint64_t, Ticket> tickets_;
    std::size_t waiting_ = 0;
    std::uint64_t nextTicket_ = 1;
    std::uint64_t nextRequest_ = 1;
};

// The sender's hardware address as the system's neighbour table knows it, in
// lower-case "02:1a:…" form; empty when it has none (not on the same link).
using NeighbourLookup = std::function<std::string(const std::string& address)>;

// The gate that every connection passes after it named its file and before
// anything is created: shared by the receiver's connection tasks, which wait
// in it, and by whoever answers (the window, the terminal).
class AskingGate {
public:
    // The moments the book sees; tests pass their own clock.
    using Clock = std::function<SteadyClock::time_point()>;

    AskingGate(ReceivePolicy policy, std::vector<TrustedSender> trusted, NeighbourLookup lookup,
               AskingLimits limits = {}, Clock clock = SteadyClock::now);
    AskingGate(const AskingGate&) = delete;
    AskingGate& operator=(const AskingGate&) = delete;

    // What a connection may do. While it lives, a connection let in counts as
    // going on for the covering time of its sender's answer.
    class Pass {
    public:
        Pass() = default;
        // Let in, with no gate to leave: for a receiver that asks nobody.
        static Pass letIn();
        Pass(Pass&& other) noexcept;
        Pass& operator=(Pass&& other) noexcept;
        ~Pass();
        // Let in: the file may be created and its bytes read.
        bool admitted() const { return admitted_; }
        // Why not (a LocalError for the reply and the status line); none when admitted.
        const Error& reason() const { return reason_; }

    private:
        friend class AskingGate;
        AskingGate* gate_ = nullptr;
        std::uint64_t ticket_ = 0;
        bool admitted_ = false;
        Error reason_;
    };

    // The connection of the sender at `address` named its file `name`:
    // returns at once for a trusted sender, under "everyone", or when the
    // answer is known or the bounds are reached; otherwise waits for the
    // answer, the 90 seconds, or close(). Never holds the lock while waiting
    // for the neighbour table.
    Pass admit(const std::string& address, const std::string& name);

    // Answers request `id`; "always" also trusts the sender from now on. The
    // request answered (with the hardware address it came with, so that the
    // caller can keep the trust), or nothing when it was no longer open.
    std::optional<SendRequest> answer(std::uint64_t id, Answer answer);
    // The open requests, oldest first.
    std::vector<SendRequest> requests() const;
    // A new choice or a new list of trusted senders, for connections from now
    // on; open requests that the new choice decides are answered by it.
    void setPolicy(ReceivePolicy policy, std::vector<TrustedSender> trusted);
    ReceivePolicy policy() const;
    // Every waiting connection is declined, and every later one: the
    // receiver stops.
    void close();
    // Moves when a request opens, changes or closes.
    const ChangeCounter& changes() const { return changes_; }

private:
    struct Shared {
        ReceivePolicy policy;
        std::vector<TrustedSender> trusted;
        AskingBook book;
        bool closed = false;
    };
    SteadyClock::time_point now() const;
    void leave(std::uint64_t ticket);
    static Pass decided(bool admitted);

    NeighbourLookup lookup_;
    Clock clock_;
    Guarded<Shared> shared_;
    ChangeCounter changes_;
};

using AskingGatePtr = std::shared_ptr<AskingGate>;

// The reply key of a file that was not let in.
inline constexpr const char* kDeclinedReply = "receive.reply_declined";

// The question of a request, for `device` (the name the sender is shown by):
// "DEVICE wants to send “NAME”", or "… N files" for several.
i18n::Message requestMessage(const SendRequest& request, const std::string& device);

}  // namespace ambrix::netlan
