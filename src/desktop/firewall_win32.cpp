// Windows Firewall through INetFwPolicy2. Rules are removed one by one: the
// policy removes by name only, and Windows gives both rules of a cancelled
// question the same name (as other programs' rules may have), so the rule
// found is first renamed to a name of its own and then removed by that name.
#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include <string>
#include <string_view>

#include "base/utf.h"
#include "desktop/firewall.h"

namespace ambrix::desktop {
namespace {

// The HRESULT is used twice: as the error's numeric code and, through systemErrorText, as the
// words after the operation, so a message begins with the step that failed.
Error comError(std::string_view operation, HRESULT result) {
    const long code = static_cast<long>(result);
    return systemError(code, std::string(operation) + ": " + systemErrorText(code));
}

// COM for the length of one call, in whatever model the thread has already.
class ComScope {
public:
    // The result is kept because the destructor depends on it. On a thread that already runs in
    // the multithreaded model this call fails with RPC_E_CHANGED_MODE, yet COM stays usable there,
    // so the failure is not reported.
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        // S_OK and S_FALSE (already initialised) both count as success and both need a matching
        // CoUninitialize. After RPC_E_CHANGED_MODE nothing was added, and uninitialising would
        // take away the thread's own initialisation.
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT result_;
};

// An owned interface pointer.
template <class T>
class Com {
public:
    Com() = default;
    ~Com() {
        if (p_) p_->Release();
    }
    // A copy would hold the same pointer without an AddRef, and the two destructors would release
    // it twice.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    // Hands out the slot for a call to fill with a reference that this object then owns. A pointer
    // already held is overwritten without a Release, so use it once, on an empty object.
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// An owned BSTR, either made from UTF-8 text for a setter or left null for a getter to fill
// through out(). As with Com, out() must be used only while it is still null.
class Bstr {
public:
    explicit Bstr(std::string_view text) : b_(SysAllocString(toWide(text).c_str())) {}
    Bstr() = default;
    // SysFreeString accepts null, so a Bstr that no getter filled needs no test.
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR* out() { return &b_; }
    BSTR get() const { return b_; }
    std::string text() const {
        // By COM convention a null BSTR means the empty string; a rule without a program may
        // therefore read as an empty application.
        if (b_ == nullptr) return {};
        // The length comes from the BSTR's own prefix, not from a terminator. The cast is possible
        // because wchar_t is 16 bits wide on Windows.
        return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(b_), SysStringLen(b_)));
    }

private:
    BSTR b_ = nullptr;
};

Error openPolicy(Com<INetFwPolicy2>& policy) {
    HRESULT hr = CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2),
                                  reinterpret_cast<void**>(policy.out()));
    return FAILED(hr) ? comError("open the Windows Firewall policy", hr) : Error();
}

// The policy and its rule list.
Error openRules(Com<INetFwPolicy2>& policy, Com<INetFwRules>& rules) {
    if (Error err = openPolicy(policy)) return err;
    HRESULT hr = policy->get_Rules(rules.out());
    return FAILED(hr) ? comError("read the firewall rules", hr) : Error();
}

// The rule as the portable code sees it.
FirewallRule ruleOf(INetFwRule* rule) {
    FirewallRule read;
    Bstr name, application;
    if (SUCCEEDED(rule->get_Name(name.out()))) read.name = name.text();
    if (SUCCEEDED(rule->get_ApplicationName(application.out()))) read.application = application.text();
    // Each variable starts with the value that stands if its getter fails without writing. Such a
    // rule reads as inbound, allowing, disabled, for any protocol and all profiles. remove()
    // compares a fresh reading with an earlier one, so both must go through this same conversion.
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_IN;
    rule->get_Direction(&direction);
    read.inbound = direction == NET_FW_RULE_DIR_IN;
    NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
    rule->get_Action(&action);
    read.allow = action == NET_FW_ACTION_ALLOW;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    rule->get_Enabled(&enabled);
    read.enabled = enabled != VARIANT_FALSE;
    LONG protocol = kProtocolAny;
    rule->get_Protocol(&protocol);
    read.protocol = static_cast<int>(protocol);
    LONG profiles = static_cast<LONG>(kAllProfiles);
    rule->get_Profiles(&profiles);
    read.profiles = static_cast<unsigned>(profiles);
    return read;
}

// Calls `visit` with each rule until it returns true; the rule's pointer is
// valid during the call.
template <class Visit>
Error eachRule(INetFwRules* rules, Visit visit) {
    Com<IUnknown> enumerator;
    HRESULT hr = rules->get__NewEnum(enumerator.out());
    if (FAILED(hr)) return comError("list the firewall rules", hr);
    Com<IEnumVARIANT> variants;
    hr = enumerator->QueryInterface(__uuidof(IEnumVARIANT), reinterpret_cast<void**>(variants.out()));
    if (FAILED(hr)) return comError("list the firewall rules", hr);
    for (;;) {
        VARIANT item;
        VariantInit(&item);
        ULONG fetched = 0;
        // Next answers S_FALSE when no element is left; anything but S_OK ends the walk.
        if (variants->Next(1, &item, &fetched) != S_OK || fetched == 0) break;
        bool done = false;
        // The enumerator yields each rule as an IDispatch inside a VARIANT. An item of another
        // type, or one that offers no INetFwRule, is skipped without ending the walk.
        if (item.vt == VT_DISPATCH && item.pdispVal != nullptr) {
            Com<INetFwRule> rule;
            if (SUCCEEDED(item.pdispVal->QueryInterface(__uuidof(INetFwRule), reinterpret_cast<void**>(rule.out())))) {
                done = visit(rule.get());
            }
        }
        // Drops the item's reference. It comes before the test of `done` so that a walk stopped by
        // `visit` releases its last item too.
        VariantClear(&item);
        if (done) break;
    }
    return Error();
}

class SystemFirewallPolicy final : public FirewallPolicy {
public:
    Result<FirewallState> read() override {
        // Declared before every interface pointer, here and in remove() and add(): locals are
        // destroyed in reverse order, so the pointers are released while COM is still initialised.
        ComScope com;
        Com<INetFwPolicy2> policy;
        if (Error err = openPolicy(policy)) return err;
        FirewallState state;
        for (NetworkKind kind : {NetworkKind::domain, NetworkKind::privateNetwork, NetworkKind::publicNetwork}) {
            // The cast holds because the NetworkKind values 1, 2 and 4 are the NET_FW_PROFILE2
            // bits themselves.
            const auto profile = static_cast<NET_FW_PROFILE_TYPE2>(kind);
            VARIANT_BOOL enabled = VARIANT_TRUE, blockAll = VARIANT_FALSE;
            NET_FW_ACTION inbound = NET_FW_ACTION_BLOCK;
            HRESULT hr = policy->get_FirewallEnabled(profile, &enabled);
            // Each getter runs only if the one before succeeded, so `hr` keeps the first failure.
            // One unreadable profile fails the whole read instead of passing off the initial
            // values as settings.
            if (SUCCEEDED(hr)) hr = policy->get_DefaultInboundAction(profile, &inbound);
            if (SUCCEEDED(hr)) hr = policy->get_BlockAllInboundTraffic(profile, &blockAll);
            if (FAILED(hr)) return comError("read the firewall profile", hr);
            state.profiles.push_back({kind, enabled != VARIANT_FALSE, inbound == NET_FW_ACTION_BLOCK,
                                      blockAll != VARIANT_FALSE});
        }
        LONG active = 0;
        // Failing to learn the active networks is tolerated: activeProfiles stays 0 and the
        // profiles and rules are still returned.
        if (SUCCEEDED(policy->get_CurrentProfileTypes(&active))) state.activeProfiles = static_cast<unsigned>(active);
        Com<INetFwRules> rules;
        HRESULT hr = policy->get_Rules(rules.out());
        if (FAILED(hr)) return comError("read the firewall rules", hr);
        if (Error err = eachRule(rules.get(), [&](INetFwRule* rule) {
                FirewallRule read = ruleOf(rule);
                // Outbound rules are dropped here, so the state lists inbound ones only. Returning
                // false keeps the walk going to the last rule.
                if (read.inbound) state.rules.push_back(std::move(read));
                return false;
            })) {
            return err;
        }
        return state;
    }

    Error remove(const FirewallRule& wanted) override {
        ComScope com;
        Com<INetFwPolicy2> policy;
        Com<INetFwRules> rules;
        if (Error err = openRules(policy, rules)) return err;
        // Process ID and milliseconds since the system started, for instance "removing
        // 4120-98765432", keep the name apart from that of other rules and other runs. Remove must
        // find this one rule by it.
        const std::string unique = "File sharing with Corvenna, removing " + std::to_string(GetCurrentProcessId()) +
                                   "-" + std::to_string(GetTickCount64());
        bool renamed = false;
        Error failure;
        Error listed = eachRule(rules.get(), [&](INetFwRule* rule) {
            // All fields must match, so `wanted` has to be a rule as read() gave it. Of two equal
            // rules only the first found is taken; removing both needs two calls.
            if (!(ruleOf(rule) == wanted)) return false;
            Bstr name(unique);
            HRESULT put = rule->put_Name(name.get());
            if (FAILED(put)) failure = comError("rename the firewall rule " + wanted.name, put);
            renamed = SUCCEEDED(put);
            // Stops after the first match even if the rename failed, so no second rule can get the
            // same temporary name.
            return true;
        });
        if (listed) return listed;
        // With no match, `failure` is still empty and is returned as success, since a rule already
        // gone is no error. Remove is reached only once the temporary name is in place.
        if (failure || !renamed) return failure;
        Bstr name(unique);
        HRESULT hr = rules->Remove(name.get());
        return FAILED(hr) ? comError("remove the firewall rule " + wanted.name, hr) : Error();
    }

    Error add(const FirewallRule& wanted) override {
        ComScope com;
        Com<INetFwPolicy2> policy;
        Com<INetFwRules> rules;
        if (Error err = openRules(policy, rules)) return err;
        Com<INetFwRule> rule;
        HRESULT hr = CoCreateInstance(__uuidof(NetFwRule), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwRule),
                              reinterpret_cast<void**>(rule.out()));
        if (FAILED(hr)) return comError("make a firewall rule", hr);
        Bstr name(wanted.name), application(wanted.application), grouping("File sharing with Corvenna");
        // The new rule is a separate object until rules->Add takes it. The first setter that fails
        // skips all the later steps, so the policy never receives a half-filled rule.
        hr = rule->put_Name(name.get());
        if (SUCCEEDED(hr)) hr = rule->put_ApplicationName(application.get());
        if (SUCCEEDED(hr)) hr = rule->put_Grouping(grouping.get());
        if (SUCCEEDED(hr)) hr = rule->put_Protocol(wanted.protocol);
        if (SUCCEEDED(hr)) hr = rule->put_Direction(wanted.inbound ? NET_FW_RULE_DIR_IN : NET_FW_RULE_DIR_OUT);
        if (SUCCEEDED(hr)) hr = rule->put_Action(wanted.allow ? NET_FW_ACTION_ALLOW : NET_FW_ACTION_BLOCK);
        if (SUCCEEDED(hr)) hr = rule->put_Profiles(static_cast<LONG>(wanted.profiles));
        if (SUCCEEDED(hr)) hr = rule->put_Enabled(wanted.enabled ? VARIANT_TRUE : VARIANT_FALSE);
        if (SUCCEEDED(hr)) hr = rules->Add(rule.get());
        return FAILED(hr) ? comError("add the firewall rule " + wanted.name, hr) : Error();
    }
};

}  // namespace

// Created on the first call and shared from then on. It keeps no COM pointers between calls; each
// method opens the policy afresh on the thread that calls it.
FirewallPolicy& systemFirewallPolicy() {
    static SystemFirewallPolicy policy;
    return policy;
}

}  // namespace ambrix::desktop
