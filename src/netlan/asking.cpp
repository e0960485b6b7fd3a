/*
 * Decides whether a connection may send its file, asking the user when neither the policy nor the
 * trusted list settles it. A connection enters through admit, which may open or join a request in
 * the book and then wait; answer, setPolicy, close or the passing of time ends the wait, and the
 * waiter reads the outcome with verdictOf. The Pass it gets back returns the ticket when
 * destroyed, which keeps the book's counts right. The book has no lock of its own, so the gate
 * calls it only while holding shared_. A sender never has an open request and a recorded answer at
 * once.
 */
#include "netlan/asking.h"

#include <algorithm>

#include "i18n/message.h"

namespace ambrix::netlan {

using namespace std::chrono_literals;
namespace {

// How often a waiting connection looks at the book again when nothing woke
// it: the 90 seconds end within this, also on a test's clock.
constexpr auto kRecheck = 200ms;

}  // namespace

// Hardware addresses are compared as plain text, so both sides must be in the same form. An entry
// whose hardware address differs does not end the search: a later entry may still match.
bool isTrusted(const std::vector<TrustedSender>& trusted, const std::string& address, const std::string& hardware) {
    return std::any_of(trusted.begin(), trusted.end(), [&](const TrustedSender& device) {
        if (!device.hardwareAddress.empty() && !hardware.empty()) return device.hardwareAddress == hardware;
        return device.address == address;
    });
}

// An open request has at least one name, since arrive adds one on opening and leave withdraws the
// request with its last waiter; the plural text thus starts at 2.
i18n::Message requestMessage(const SendRequest& request, const std::string& device) {
    if (request.names.size() == 1) return i18n::msg("receive.request_one", "device", device, "name", request.names.front());
    return i18n::msg("receive.request_many", "device", device, "count", request.names.size());
}

// --- the book -------------------------------------------------------------------

bool AskingBook::coveredLocked(const Sender& sender, SteadyClock::time_point now) const {
    // The first test asks whether there is an answer, not which: a decline covers its sender too.
    // With two minutes of cover and a last connection ended at second 100, second 219 is covered
    // and second 220 is not.
    return sender.accepted && (sender.active > 0 || now < sender.lastSeen + limits_.answerCovers);
}

AskingBook::Arrival AskingBook::arrive(const std::string& address, const std::string& hardware,
                                       const std::string& name, SteadyClock::time_point now) {
    // Expiring first drops lapsed answers, so a sender found below either is covered, has an open
    // request or is new.
    expire(now);
    Sender& sender = senders_[address];
    if (coveredLocked(sender, now)) {
        sender.lastSeen = now;
        ++sender.active;
        const std::uint64_t ticket = nextTicket_++;
        tickets_[ticket] = Ticket{.address = address, .waiting = false, .request = 0, .name = {}};
        return {*sender.accepted ? Verdict::accepted : Verdict::declined, ticket};
    }
    // With the default limits, two senders with 8 waiting connections each fill the total of 16,
    // and a third sender is refused without a request being opened.
    const bool joins = sender.request.has_value();
    if (waiting_ >= limits_.total || (joins && sender.requestWaiting >= limits_.perSender)) {
        // The lookup above created an entry for a new address; it is removed again so that refused
        // senders leave nothing behind.
        if (!joins && sender.active == 0 && !sender.accepted) senders_.erase(address);
        return {Verdict::refused, 0};
    }
    if (!joins) {
        sender.accepted.reset();
        // The hardware address is the one seen by the connection that opens the request; those
        // that join later add only their names.
        sender.request = SendRequest{.id = nextRequest_++, .address = address, .hardwareAddress = hardware,
                                     .names = {}, .opened = now};
    }
    sender.request->names.push_back(name);
    ++sender.requestWaiting;
    ++waiting_;
    sender.lastSeen = now;
    const std::uint64_t ticket = nextTicket_++;
    tickets_[ticket] = Ticket{.address = address, .waiting = true, .request = sender.request->id, .name = name};
    return {Verdict::waiting, ticket};
}

AskingBook::Verdict AskingBook::verdictOf(std::uint64_t ticket, SteadyClock::time_point now) {
    expire(now);
    auto found = tickets_.find(ticket);
    // A refused connection has ticket 0, which is never handed out because numbering starts at 1,
    // so it ends here as well.
    if (found == tickets_.end()) return Verdict::refused;
    if (found->second.waiting) return Verdict::waiting;
    // The sender is still in the map: a settled ticket counts in its active, and an entry with
    // active above 0 is not erased.
    const Sender& sender = senders_[found->second.address];
    return sender.accepted.value_or(false) ? Verdict::accepted : Verdict::declined;
}

void AskingBook::leave(std::uint64_t ticket, SteadyClock::time_point now) {
    auto found = tickets_.find(ticket);
    if (found == tickets_.end()) return;
    // The ticket is moved out before the erase because its address and name are needed below.
    const Ticket left = std::move(found->second);
    tickets_.erase(found);
    auto it = senders_.find(left.address);
    if (it == senders_.end()) return;
    Sender& sender = it->second;
    if (left.waiting) {
        --sender.requestWaiting;
        --waiting_;
        std::vector<std::string>& names = sender.request->names;
        // Only one entry is removed, even if several connections named the same file: with two
        // waiting for "a.txt", one leaving keeps the other's name in the question.
        if (auto name = std::find(names.begin(), names.end(), left.name); name != names.end()) names.erase(name);
        // A sender that gave up on every file is asked nothing more.
        if (sender.requestWaiting == 0) sender.request.reset();
    } else {
        --sender.active;
        sender.lastSeen = now;
    }
    // A withdrawn request leaves no answer, so its sender is forgotten here and its next
    // connection asks anew. A sender with an answer stays until expire finds its cover over.
    if (!sender.request && sender.active == 0 && !coveredLocked(sender, now)) senders_.erase(it);
}

// Turns each ticket waiting in the sender's request into an active one under the answer. The
// caller must make sure that a request is open. No map entry is added or removed, so callers may
// do this while looping over senders_.
void AskingBook::settle(Sender& sender, bool accept, SteadyClock::time_point now) {
    const std::uint64_t id = sender.request->id;
    for (auto& [number, ticket] : tickets_) {
        if (!ticket.waiting || ticket.request != id) continue;
        ticket.waiting = false;
        ticket.request = 0;
        ticket.name.clear();
        ++sender.active;
    }
    // The total is lowered before the sender's own count is cleared, since that count is what has
    // to be subtracted.
    waiting_ -= sender.requestWaiting;
    sender.requestWaiting = 0;
    sender.request.reset();
    sender.accepted = accept;
    sender.lastSeen = now;
}

std::optional<SendRequest> AskingBook::answer(std::uint64_t id, bool accept, SteadyClock::time_point now) {
    for (auto& [address, sender] : senders_) {
        if (!sender.request || sender.request->id != id) continue;
        // Copied first, because settle resets the request.
        SendRequest answered = *sender.request;
        settle(sender, accept, now);
        return answered;
    }
    return std::nullopt;
}

void AskingBook::answerWhere(const std::function<std::optional<bool>(const SendRequest&)>& decide,
                             SteadyClock::time_point now) {
    for (auto& [address, sender] : senders_) {
        if (!sender.request) continue;
        if (std::optional<bool> accept = decide(*sender.request)) settle(sender, *accept, now);
    }
}

void AskingBook::expire(SteadyClock::time_point now) {
    for (auto it = senders_.begin(); it != senders_.end();) {
        Sender& sender = it->second;
        // Running out of time counts as a decline and is remembered like one: the sender's next
        // connections are declined at once while it covers them, without a new question.
        if (sender.request && now >= sender.request->opened + limits_.unanswered) settle(sender, false, now);
        const bool forgotten = !sender.request && sender.active == 0 && !coveredLocked(sender, now);
        it = forgotten ? senders_.erase(it) : std::next(it);
    }
}

std::optional<SteadyClock::time_point> AskingBook::nextExpiry() const {
    std::optional<SteadyClock::time_point> next;
    for (const auto& [address, sender] : senders_) {
        if (!sender.request) continue;
        const SteadyClock::time_point at = sender.request->opened + limits_.unanswered;
        if (!next || at < *next) next = at;
    }
    return next;
}

std::vector<SendRequest> AskingBook::requests() const {
    std::vector<SendRequest> open;
    for (const auto& [address, sender] : senders_) {
        if (sender.request) open.push_back(*sender.request);
    }
    // The map is ordered by address; ids rise as requests open, so sorting by id gives the oldest
    // first.
    std::sort(open.begin(), open.end(), [](const SendRequest& a, const SendRequest& b) { return a.id < b.id; });
    return open;
}

// --- the gate -------------------------------------------------------------------

AskingGate::AskingGate(ReceivePolicy policy, std::vector<TrustedSender> trusted, NeighbourLookup lookup,
                       AskingLimits limits, Clock clock)
    : lookup_(std::move(lookup)),
      clock_(std::move(clock)),
      shared_(Shared{.policy = policy, .trusted = std::move(trusted), .book = AskingBook(limits), .closed = false}) {}

// The source loses its gate, so only one Pass gives the ticket back.
AskingGate::Pass::Pass(Pass&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)),
      ticket_(std::exchange(other.ticket_, 0)),
      admitted_(other.admitted_),
      reason_(std::move(other.reason_)) {}

AskingGate::Pass& AskingGate::Pass::operator=(Pass&& other) noexcept {
    if (this != &other) {
        // The ticket held so far is given back before the new one is taken over; otherwise its
        // connection would count as waiting or active for good.
        if (gate_ != nullptr) gate_->leave(ticket_);
        gate_ = std::exchange(other.gate_, nullptr);
        ticket_ = std::exchange(other.ticket_, 0);
        admitted_ = other.admitted_;
        reason_ = std::move(other.reason_);
    }
    return *this;
}

// Takes the gate's lock, so a Pass must not outlive its gate nor be destroyed by a thread that
// holds that lock.
AskingGate::Pass::~Pass() {
    if (gate_ != nullptr) gate_->leave(ticket_);
}

AskingGate::Pass AskingGate::Pass::letIn() {
    Pass pass;
    pass.admitted_ = true;
    return pass;
}

SteadyClock::time_point AskingGate::now() const { return clock_ ? clock_() : SteadyClock::now(); }

// A result that needs no book entry: the Pass has no gate and gives nothing back. Declines by
// policy, by the user, by the bounds and by closing carry the same reply.
AskingGate::Pass AskingGate::decided(bool admitted) {
    if (admitted) return Pass::letIn();
    Pass pass;
    pass.reason_ = i18n::newError(kDeclinedReply);
    return pass;
}

void AskingGate::leave(std::uint64_t ticket) {
    shared_.lock()->book.leave(ticket, now());
    changes_.bump();
}

AskingGate::Pass AskingGate::admit(const std::string& address, const std::string& name) {
    ReceivePolicy policy = ReceivePolicy::everyone;
    std::vector<TrustedSender> trusted;
    {
        // Policy and list are copied out so that the lookup below can run without the lock.
        auto shared = shared_.lock();
        if (shared->closed) return decided(false);
        policy = shared->policy;
        if (policy == ReceivePolicy::everyone) return decided(true);
        trusted = shared->trusted;
    }
    const std::string hardware = lookup_ ? lookup_(address) : std::string();
    if (isTrusted(trusted, address, hardware)) return decided(true);
    if (policy == ReceivePolicy::trusted) return decided(false);

    // Declared outside the locked block, so that if something throws in there, the lock is
    // released before the Pass gives its ticket back.
    Pass pass;
    AskingBook::Verdict verdict = AskingBook::Verdict::refused;
    {
        auto shared = shared_.lock();
        // Checked again, as the gate may have been closed during the lookup.
        if (shared->closed) return decided(false);
        AskingBook::Arrival arrival = shared->book.arrive(address, hardware, name, now());
        verdict = arrival.verdict;
        if (arrival.ticket != 0) {
            pass.gate_ = this;
            pass.ticket_ = arrival.ticket;
        }
        // Announces the request before waiting, so that whoever shows it can fetch and answer it.
        changes_.bump();
        while (verdict == AskingBook::Verdict::waiting && !shared->closed) {
            // The wait runs on the real clock while the book is asked with now(), so a test's
            // clock moved past the deadline is noticed at the next recheck.
            shared.waitUntil(SteadyClock::now() + kRecheck);
            verdict = shared->book.verdictOf(arrival.ticket, now());
        }
        // An answer already given stands even when the gate closes; only a connection still
        // waiting is declined.
        if (shared->closed && verdict == AskingBook::Verdict::waiting) verdict = AskingBook::Verdict::declined;
    }
    changes_.bump();
    pass.admitted_ = verdict == AskingBook::Verdict::accepted;
    if (!pass.admitted_) pass.reason_ = i18n::newError(kDeclinedReply);
    return pass;
}

std::optional<SendRequest> AskingGate::answer(std::uint64_t id, Answer answer) {
    std::optional<SendRequest> answered;
    {
        auto shared = shared_.lock();
        answered = shared->book.answer(id, answer != Answer::decline, now());
        // Trust is added under the same lock as the answer, so the sender's later connections
        // match the list and no longer depend on the answer's covering time.
        if (answered && answer == Answer::always) {
            shared->trusted.push_back(TrustedSender{answered->address, answered->hardwareAddress});
        }
    }
    shared_.notifyAll();
    changes_.bump();
    return answered;
}

std::vector<SendRequest> AskingGate::requests() const {
    auto shared = shared_.lock();
    return shared->book.requests();
}

void AskingGate::setPolicy(ReceivePolicy policy, std::vector<TrustedSender> trusted) {
    {
        auto shared = shared_.lock();
        shared->policy = policy;
        shared->trusted = std::move(trusted);
        // The parameter has been moved from, so the decisions below must read the stored list.
        const std::vector<TrustedSender>& trustedNow = shared->trusted;
        shared->book.answerWhere(
            [&](const SendRequest& request) -> std::optional<bool> {
                // The order matters: under "trusted", a listed sender is accepted before the rest
                // are declined. Under "ask", an unlisted sender gets no decision and its request
                // stays open.
                if (policy == ReceivePolicy::everyone) return true;
                if (isTrusted(trustedNow, request.address, request.hardwareAddress)) return true;
                if (policy == ReceivePolicy::trusted) return false;
                return std::nullopt;
            },
            now());
    }
    shared_.notifyAll();
    changes_.bump();
}

ReceivePolicy AskingGate::policy() const { return shared_.lock()->policy; }

void AskingGate::close() {
    // Nothing sets this back, so a closed gate stays closed. The lock lasts for this statement
    // alone and is free again when the waiters are woken.
    shared_.lock()->closed = true;
    shared_.notifyAll();
    changes_.bump();
}

}  // namespace ambrix::netlan
