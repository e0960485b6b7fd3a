#include "desktop/firewall.h"

#include <algorithm>

#include "base/unicode.h"

namespace ambrix::desktop {
namespace {

std::string comparablePath(std::string_view path) {
    std::string lowered = toLower(path);
    std::replace(lowered.begin(), lowered.end(), '/', '\\');
    return lowered;
}

bool covers(const FirewallRule& rule, NetworkKind kind) {
    return (rule.profiles & static_cast<unsigned>(kind)) != 0;
}

bool coversProtocol(const FirewallRule& rule, int protocol) {
    return rule.protocol == kProtocolAny || rule.protocol == protocol;
}

// The enabled inbound rules of the program with that action covering
// `protocol` on `kind`.
bool hasRule(const FirewallState& state, std::string_view executable, bool allow, int protocol, NetworkKind kind) {
    return std::any_of(state.rules.begin(), state.rules.end(), [&](const FirewallRule& rule) {
        return rule.inbound && rule.enabled && rule.allow == allow && coversProtocol(rule, protocol) &&
               covers(rule, kind) && namesProgram(rule, executable);
    });
}

const FirewallProfile* profileOf(const FirewallState& state, NetworkKind kind) {
    for (const FirewallProfile& profile : state.profiles) {
        if (profile.kind == kind) return &profile;
    }
    return nullptr;
}

}  // namespace

bool namesProgram(const FirewallRule& rule, std::string_view executable) {
    if (rule.application.empty() || executable.empty()) return false;
    return comparablePath(rule.application) == comparablePath(executable);
}

Reach reachOn(const FirewallState& state, NetworkKind kind, std::string_view executable) {
    const FirewallProfile* profile = profileOf(state, kind);
    if (profile == nullptr || !profile->enabled) return Reach::open;
    if (profile->blockAllInbound) return Reach::allBlocked;
    for (int protocol : {kProtocolTcp, kProtocolUdp}) {
        if (hasRule(state, executable, false, protocol, kind)) return Reach::blocked;
    }
    if (!profile->blockInboundByDefault) return Reach::open;
    const bool both = hasRule(state, executable, true, kProtocolTcp, kind) &&
                      hasRule(state, executable, true, kProtocolUdp, kind);
    return both ? Reach::allowed : Reach::notAllowed;
}

FirewallFix planFix(const FirewallState& state, std::string_view executable, bool includePublic) {
    FirewallFix fix;
    for (const FirewallRule& rule : state.rules) {
        if (rule.inbound && !rule.allow && namesProgram(rule, executable)) fix.remove.push_back(rule);
    }
    std::vector<NetworkKind> kinds{NetworkKind::privateNetwork, NetworkKind::domain};
    if (includePublic) kinds.push_back(NetworkKind::publicNetwork);
    unsigned profiles = 0;
    for (NetworkKind kind : kinds) profiles |= static_cast<unsigned>(kind);
    for (const auto& wanted : {std::pair{kProtocolTcp, kRuleNameTcp}, std::pair{kProtocolUdp, kRuleNameUdp}}) {
        const int protocol = wanted.first;
        const std::string_view name = wanted.second;
        const bool covered = std::all_of(kinds.begin(), kinds.end(), [&](NetworkKind kind) {
            return hasRule(state, executable, true, protocol, kind);
        });
        if (covered) continue;
        fix.add.push_back(FirewallRule{.name = std::string(name),
                                       .application = std::string(executable),
                                       .inbound = true,
                                       .allow = true,
                                       .enabled = true,
                                       .protocol = protocol,
                                       .profiles = profiles});
    }
    return fix;
}

Error applyFix(FirewallPolicy& policy, const FirewallFix& fix) {
    Error first;
    for (const FirewallRule& rule : fix.remove) {
        if (Error err = policy.remove(rule); err && !first) first = err;
    }
    for (const FirewallRule& rule : fix.add) {
        if (Error err = policy.add(rule); err && !first) first = err;
    }
    return first;
}

int allowFirewall(const std::vector<std::string>& arguments, FirewallPolicy& policy, std::string_view executable) {
    bool includePublic = false;
    for (const std::string& argument : arguments) {
        if (argument != kPublicOption) return 2;
        includePublic = true;
    }
    if (executable.empty()) return 1;
    Result<FirewallState> state = policy.read();
    if (!state) return 1;
    return applyFix(policy, planFix(*state, executable, includePublic)) ? 1 : 0;
}

}  // namespace ambrix::desktop
