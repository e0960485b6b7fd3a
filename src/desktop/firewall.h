// Windows Firewall as this program checks and fixes it for itself: the
// firewall's profiles, the inbound rules, what they mean for this program on
// a network of each kind, and the changes of the fix that an administrator
// runs with one prompt ("--allow-firewall"). The fix adds inbound allow rules
// for this program's path (TCP for the transfers, UDP for discovery) on
// private and domain networks, public ones only when asked, and removes the
// inbound block rules that name this path (those Windows makes when its
// first-listen question is cancelled); it never touches a rule that names
// another program, another copy, or no program. Portable logic on values;
// the policy itself is behind FirewallPolicy (firewall_win32.cpp: INetFwPolicy2).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace ambrix::desktop {

// The kinds of network Windows keeps a firewall profile for, as the profile
// bits of NET_FW_PROFILE2_DOMAIN, _PRIVATE and _PUBLIC.
enum class NetworkKind : unsigned { domain = 1, privateNetwork = 2, publicNetwork = 4 };
inline constexpr unsigned kAllProfiles = 0x7FFFFFFF;  // NET_FW_PROFILE2_ALL

// The protocols a rule names (IANA numbers; NET_FW_IP_PROTOCOL_ANY is 256).
inline constexpr int kProtocolTcp = 6;
inline constexpr int kProtocolUdp = 17;
inline constexpr int kProtocolAny = 256;

// The names of the rules the fix adds.
inline constexpr std::string_view kRuleNameTcp = "File sharing with Corvenna (TCP)";
inline constexpr std::string_view kRuleNameUdp = "File sharing with Corvenna (UDP)";

// One profile's settings.
struct FirewallProfile {
    NetworkKind kind = NetworkKind::privateNetwork;
    bool enabled = true;                // the firewall is on for this profile
    bool blockInboundByDefault = true;  // inbound without an allow rule is blocked
    bool blockAllInbound = false;       // "block all incoming connections", allow rules included
};

// One rule as the policy lists it.
struct FirewallRule {
    std::string name;
    std::string application;  // the program's path as the rule names it; empty: any program
    bool inbound = true;
    bool allow = true;
    bool enabled = true;
    int protocol = kProtocolAny;
    unsigned profiles = kAllProfiles;
    friend bool operator==(const FirewallRule&, const FirewallRule&) = default;
};

struct FirewallState {
    std::vector<FirewallProfile> profiles;
    std::vector<FirewallRule> rules;
    // The profiles of the networks this PC is on now (their NetworkKind bits).
    unsigned activeProfiles = 0;
};

// Whether the rule names `executable`: its program path is the same without
// regard to letter case (as Windows compares paths) and with "/" and "\"
// alike. Empty paths name nothing.
bool namesProgram(const FirewallRule& rule, std::string_view executable);

// What the firewall does with phones that reach `executable` on a network of
// `kind`:
enum class Reach {
    open,        // the profile's firewall is off, or inbound is allowed by default and nothing blocks
    allowed,     // enabled allow rules for this program cover TCP and UDP there
    blocked,     // an enabled inbound block rule for this program covers TCP or UDP there (block rules win)
    notAllowed,  // inbound is blocked by default and no allow rule covers both
    allBlocked,  // the profile blocks every inbound connection, allow rules included
};
Reach reachOn(const FirewallState& state, NetworkKind kind, std::string_view executable);

// The changes of the fix, in the order they are made: the rules to remove,
// then the rules to add.
struct FirewallFix {
    std::vector<FirewallRule> remove;
    std::vector<FirewallRule> add;
    bool empty() const { return remove.empty() && add.empty(); }
};

// The fix for `executable`: every enabled or disabled inbound block rule that
// names it is removed; an allow rule per protocol (kRuleNameTcp with TCP,
// kRuleNameUdp with UDP) on private and domain networks, and public ones with
// `includePublic`, is added unless enabled allow rules of this program cover
// that protocol on all of them already. Nothing else changes.
FirewallFix planFix(const FirewallState& state, std::string_view executable, bool includePublic);

// The firewall policy: read, and the two changes the fix makes. The program
// uses Windows' (systemFirewallPolicy); tests use a fake.
class FirewallPolicy {
public:
    virtual ~FirewallPolicy() = default;
    virtual Result<FirewallState> read() = 0;
    // Removes the one rule equal to `rule` (every field); a rule that is not
    // there any more is no error.
    virtual Error remove(const FirewallRule& rule) = 0;
    virtual Error add(const FirewallRule& rule) = 0;
};

// Makes every change of `fix`, removals first; goes on after a failure and
// returns the first error.
Error applyFix(FirewallPolicy& policy, const FirewallFix& fix);

// The command "--allow-firewall [--public]" that the window starts elevated:
// the arguments after that option, read and carried out on `policy` for
// `executable`. Exit codes: 0 done (also when nothing needed changing), 1 the
// policy could not be read or changed, 2 other arguments than "--public".
inline constexpr std::string_view kAllowFirewallOption = "--allow-firewall";
inline constexpr std::string_view kPublicOption = "--public";
int allowFirewall(const std::vector<std::string>& arguments, FirewallPolicy& policy, std::string_view executable);

// --- Windows only -----------------------------------------------------------

// Windows Firewall through INetFwPolicy2 (COM, initialised for the call).
// Changing it needs an administrator.
FirewallPolicy& systemFirewallPolicy();

}  // namespace ambrix::desktop
