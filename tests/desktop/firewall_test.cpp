// The firewall's verdict and the fix against a fake policy: a table of
// profile states and rule sets, each giving the verdict on every kind of
// network and the changes of the fix, which never touches a rule that does
// not name this program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/firewall.h"

namespace ambrix::desktop {
namespace {

const std::string kExe = "C:\\Program Files\\Corvenna\\File sharing with Corvenna.exe";
// Profile bits as Windows numbers them: domain 1, private 2, public 4. This mask is 3, the fix's
// scope unless public networks are asked for.
constexpr unsigned kPrivateAndDomain = 1 | 2;

// Makes inbound rules only. Unless told otherwise they are enabled and apply to every profile, so
// a case spells out just what differs.
FirewallRule rule(std::string name, std::string application, bool allow, int protocol,
                  unsigned profiles = kAllProfiles, bool enabled = true) {
    return FirewallRule{.name = std::move(name),
                        .application = std::move(application),
                        .inbound = true,
                        .allow = allow,
                        .enabled = enabled,
                        .protocol = protocol,
                        .profiles = profiles};
}

// What Windows makes when its first-listen question is cancelled: a block
// pair for the program, named after it, on the network kind asked about.
std::vector<FirewallRule> cancelledPrompt() {
    // The pair shares its name and differs only in protocol, so a removal has to compare the whole
    // rule to take the right one. Profile 4 is the public network.
    return {rule("File sharing with Corvenna", kExe, false, kProtocolTcp, 4),
            rule("File sharing with Corvenna", kExe, false, kProtocolUdp, 4)};
}

// The flags after the kind are: firewall on, inbound blocked by default, and every inbound
// connection blocked regardless of rules. Here the rules decide, since unmatched traffic is
// blocked.
std::vector<FirewallProfile> profilesOn() {
    return {{NetworkKind::domain, true, true, false},
            {NetworkKind::privateNetwork, true, true, false},
            {NetworkKind::publicNetwork, true, true, false}};
}

// Holds the rules in memory and carries out the changes on them, so a test can ask for the verdict
// again after a fix. The log of calls shows which changes were tried and in what order.
class FakePolicy final : public FirewallPolicy {
public:
    explicit FakePolicy(FirewallState state) : state_(std::move(state)) {}
    Result<FirewallState> read() override {
        // An Error that holds nothing counts as false, so reading succeeds until a test sets this
        // member.
        if (readError) return readError;
        return state_;
    }
    Error remove(const FirewallRule& rule) override {
        calls.push_back("remove " + rule.name);
        // Erases one rule that equals the given one in full; a rule that is not there still counts
        // as removed.
        auto it = std::find(state_.rules.begin(), state_.rules.end(), rule);
        if (it != state_.rules.end()) state_.rules.erase(it);
        return {};
    }
    Error add(const FirewallRule& rule) override {
        // Logged before the failure is returned, so the log also holds attempts that did not
        // succeed.
        calls.push_back("add " + rule.name);
        if (addError) return addError;
        state_.rules.push_back(rule);
        return {};
    }
    const FirewallState& state() const { return state_; }

    Error readError, addError;
    std::vector<std::string> calls;

private:
    FirewallState state_;
};

TEST(Firewall, EachRuleSetGivesItsVerdictAndItsFix) {
    const FirewallRule otherProgram = rule("Other", "C:\\Tools\\other.exe", false, kProtocolAny);
    const FirewallRule movedCopy = rule("File sharing with Corvenna", "D:\\Old\\File sharing with Corvenna.exe",
                                        false, kProtocolAny);
    const FirewallRule anyProgram = rule("Core Networking", "", true, kProtocolAny);
    struct Case {
        const char* rules;
        std::vector<FirewallRule> set;
        // The verdicts before the fix; the counts below are the changes planned for private and
        // domain networks only.
        Reach onPrivate, onPublic;
        std::size_t removed, added;
    };
    // The allow rule covers all profiles and the block pair only the public one. Private is
    // therefore allowed and public blocked, and the fix removes two rules but adds none, as the
    // allow rule already serves.
    std::vector<FirewallRule> both = cancelledPrompt();
    both.push_back(rule("Allowed", kExe, true, kProtocolAny));
    // A program counts as allowed only when both TCP and UDP get through: with a TCP rule alone
    // the verdict is notAllowed and one rule is added. One blocked protocol is enough for blocked,
    // as the last case shows with UDP.
    const Case cases[] = {
        {"no rule", {}, Reach::notAllowed, Reach::notAllowed, 0, 2},
        {"an allow rule for both protocols", {rule("Allowed", kExe, true, kProtocolAny)}, Reach::allowed,
         Reach::allowed, 0, 0},
        {"an allow rule for TCP only", {rule("Allowed", kExe, true, kProtocolTcp)}, Reach::notAllowed,
         Reach::notAllowed, 0, 1},
        {"our rules on private and domain", {rule(std::string(kRuleNameTcp), kExe, true, kProtocolTcp, kPrivateAndDomain),
                                             rule(std::string(kRuleNameUdp), kExe, true, kProtocolUdp, kPrivateAndDomain)},
         Reach::allowed, Reach::notAllowed, 0, 0},
        {"a disabled allow rule", {rule("Allowed", kExe, true, kProtocolAny, kAllProfiles, false)}, Reach::notAllowed,
         Reach::notAllowed, 0, 2},
        {"a cancelled prompt's block rules", cancelledPrompt(), Reach::notAllowed, Reach::blocked, 2, 2},
        {"block and allow: the block wins", both, Reach::allowed, Reach::blocked, 2, 0},
        {"another program's rule", {otherProgram}, Reach::notAllowed, Reach::notAllowed, 0, 2},
        {"a rule of a moved copy", {movedCopy}, Reach::notAllowed, Reach::notAllowed, 0, 2},
        {"a rule for any program", {anyProgram}, Reach::notAllowed, Reach::notAllowed, 0, 2},
        {"the path in other letter case and slashes",
         {rule("Blocked", "c:/program files/corvenna/FILE SHARING WITH CORVENNA.EXE", false, kProtocolUdp)},
         Reach::blocked, Reach::blocked, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        FirewallState state{profilesOn(), c.set};
        EXPECT_EQ(reachOn(state, NetworkKind::privateNetwork, kExe), c.onPrivate);
        EXPECT_EQ(reachOn(state, NetworkKind::publicNetwork, kExe), c.onPublic);
        const FirewallFix fix = planFix(state, kExe, false);
        EXPECT_EQ(fix.remove.size(), c.removed);
        EXPECT_EQ(fix.add.size(), c.added);
        for (const FirewallRule& removed : fix.remove) {
            // An allow rule of the program stays even if it is disabled or covers one protocol;
            // the fix only takes away what blocks.
            EXPECT_TRUE(namesProgram(removed, kExe)) << removed.name;
            EXPECT_FALSE(removed.allow) << removed.name;
        }
        for (const FirewallRule& added : fix.add) {
            EXPECT_EQ(added.application, kExe);
            EXPECT_TRUE(added.allow && added.inbound && added.enabled);
            // Compared as a whole mask, so a missing domain or private bit fails as well as an
            // extra public one.
            EXPECT_EQ(added.profiles, kPrivateAndDomain) << "public only when asked";
        }
        // After the fix, private networks reach the program, and every rule
        // that does not name it is still there.
        FakePolicy policy(state);
        // The returned Error is false when every change succeeded.
        ASSERT_FALSE(applyFix(policy, fix));
        EXPECT_EQ(reachOn(policy.state(), NetworkKind::privateNetwork, kExe), Reach::allowed);
        EXPECT_EQ(reachOn(policy.state(), NetworkKind::domain, kExe), Reach::allowed);
        for (const FirewallRule& kept : c.set) {
            // The program's own block rules may be gone by now. The others must still be found
            // equal in every field, not just by name.
            if (namesProgram(kept, kExe)) continue;
            EXPECT_NE(std::find(policy.state().rules.begin(), policy.state().rules.end(), kept),
                      policy.state().rules.end())
                << kept.name;
        }
    }
}

TEST(Firewall, ProfilesDecideBeforeRules) {
    struct Case {
        const char* profile;
        FirewallProfile settings;
        std::vector<FirewallRule> rules;
        Reach reach;
    };
    const std::vector<FirewallRule> allowed{rule("Allowed", kExe, true, kProtocolAny)};
    // With the firewall off even block rules are ignored, and with everything blocked an allow
    // rule does not help. When inbound is allowed by default, no rule is needed, but a block rule
    // for TCP alone still gives blocked.
    const Case cases[] = {
        {"firewall off", {NetworkKind::privateNetwork, false, true, false}, cancelledPrompt(), Reach::open},
        {"inbound allowed by default", {NetworkKind::privateNetwork, true, false, false}, {}, Reach::open},
        {"inbound allowed by default, but a block rule",
         {NetworkKind::privateNetwork, true, false, false},
         {rule("Blocked", kExe, false, kProtocolTcp, 2)},
         Reach::blocked},
        {"every inbound connection blocked", {NetworkKind::privateNetwork, true, true, true}, allowed,
         Reach::allBlocked},
        {"no such profile listed", {NetworkKind::domain, true, true, false}, {}, Reach::open},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        // The state holds this one profile. The last case lists only the domain profile, so the
        // question about private networks finds no entry and the answer is open.
        EXPECT_EQ(reachOn(FirewallState{{c.settings}, c.rules}, NetworkKind::privateNetwork, kExe), c.reach);
    }
}

TEST(Firewall, PublicNetworksOnlyWhenAsked) {
    const FirewallFix fix = planFix(FirewallState{profilesOn(), cancelledPrompt()}, kExe, true);
    // The order is fixed, TCP before UDP, and the checks below rely on it when they index the
    // list.
    ASSERT_EQ(fix.add.size(), 2u);
    EXPECT_EQ(fix.add[0].name, kRuleNameTcp);
    EXPECT_EQ(fix.add[0].protocol, kProtocolTcp);
    EXPECT_EQ(fix.add[1].name, kRuleNameUdp);
    EXPECT_EQ(fix.add[1].protocol, kProtocolUdp);
    for (const FirewallRule& added : fix.add) EXPECT_EQ(added.profiles, 1u | 2u | 4u);
}

TEST(Firewall, TheCommandReadsItsArgumentsAndSaysHowItWent) {
    struct Case {
        std::vector<std::string> arguments;
        bool readFails, addFails;
        // 0 means done, 1 a failure while reading or changing the policy, 2 arguments the command
        // does not take.
        int exitCode;
        std::vector<std::string> calls;
    };
    // Bad arguments and a failed read leave the log empty: nothing is changed before both are in
    // order. The log holds names only, so --public looks the same here; its profiles are checked
    // in the test above.
    const Case cases[] = {
        {{}, false, false, 0,
         {"remove File sharing with Corvenna", "remove File sharing with Corvenna",
          "add File sharing with Corvenna (TCP)", "add File sharing with Corvenna (UDP)"}},
        {{"--public"}, false, false, 0,
         {"remove File sharing with Corvenna", "remove File sharing with Corvenna",
          "add File sharing with Corvenna (TCP)", "add File sharing with Corvenna (UDP)"}},
        {{"--private"}, false, false, 2, {}},
        {{"--public", "x"}, false, false, 2, {}},
        {{}, true, false, 1, {}},
        // A failure stops nothing else: every change is tried.
        {{}, false, true, 1,
         {"remove File sharing with Corvenna", "remove File sharing with Corvenna",
          "add File sharing with Corvenna (TCP)", "add File sharing with Corvenna (UDP)"}},
    };
    for (const Case& c : cases) {
        FakePolicy policy(FirewallState{profilesOn(), cancelledPrompt()});
        if (c.readFails) policy.readError = makeError("access denied");
        if (c.addFails) policy.addError = makeError("access denied");
        EXPECT_EQ(allowFirewall(c.arguments, policy, kExe), c.exitCode) << c.arguments.size();
        EXPECT_EQ(policy.calls, c.calls);
    }
    // Run again once it is done, there is nothing to change.
    FakePolicy done(FirewallState{profilesOn(), cancelledPrompt()});
    // The first run leaves the two added rules and no block rule, so the second plan is empty. The
    // log is cleared in between to show only the second run's calls.
    ASSERT_EQ(allowFirewall({}, done, kExe), 0);
    done.calls.clear();
    EXPECT_EQ(allowFirewall({}, done, kExe), 0);
    EXPECT_TRUE(done.calls.empty());
    EXPECT_EQ(allowFirewall({}, done, ""), 1);
}

}  // namespace
}  // namespace ambrix::desktop
