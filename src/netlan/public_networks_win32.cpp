// The name and category of each connected network from the network list
// (INetworkListManager), and the adapter it is connected through.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <initguid.h>
#include <netlistmgr.h>
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "base/utf.h"
#include "netlan/public_networks.h"

namespace ambrix::netlan {
namespace {

// Releases a COM interface at the end of its scope.
template <class Interface>
struct Released {
    Interface* pointer = nullptr;
    ~Released() {
        if (pointer != nullptr) pointer->Release();
    }
};

Error comFailure(const char* what, HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
    return makeError(std::string("network list: ") + what + " failed (" + code + ")");
}

// The adapter's interface index for the adapter id the network list gives.
int indexOfAdapter(const GUID& adapter) {
    NET_LUID luid{};
    NET_IFINDEX index = 0;
    if (ConvertInterfaceGuidToLuid(&adapter, &luid) != NO_ERROR) return 0;
    if (ConvertInterfaceLuidToIndex(&luid, &index) != NO_ERROR) return 0;
    return static_cast<int>(index);
}

// The network's name as the list gives it; empty when it gives none.
std::string nameOf(INetwork* network) {
    BSTR name = nullptr;
    if (FAILED(network->GetName(&name)) || name == nullptr) return {};
    std::string text = utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), SysStringLen(name)));
    SysFreeString(name);
    return text;
}

ConnectedNetwork::Category categoryOf(NLM_NETWORK_CATEGORY category) {
    switch (category) {
        case NLM_NETWORK_CATEGORY_PUBLIC: return ConnectedNetwork::Category::publicNetwork;
        case NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED: return ConnectedNetwork::Category::domain;
        default: return ConnectedNetwork::Category::privateNetwork;
    }
}

}  // namespace

Result<std::vector<ConnectedNetwork>> connectedNetworks() {
    // Each call on the thread that asks: the receiver's adapter manager, the
    // window's firewall check.
    const HRESULT initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const bool uninitialize = SUCCEEDED(initialized);
    struct Uninitialize {
        bool on;
        ~Uninitialize() {
            if (on) CoUninitialize();
        }
    } uninit{uninitialize};

    Released<INetworkListManager> manager;
    HRESULT result = CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                      reinterpret_cast<void**>(&manager.pointer));
    if (FAILED(result)) return comFailure("CoCreateInstance", result);
    Released<IEnumNetworkConnections> connections;
    result = manager.pointer->GetNetworkConnections(&connections.pointer);
    if (FAILED(result) || connections.pointer == nullptr) return comFailure("GetNetworkConnections", result);

    std::vector<ConnectedNetwork> networks;
    for (;;) {
        Released<INetworkConnection> connection;
        ULONG fetched = 0;
        if (connections.pointer->Next(1, &connection.pointer, &fetched) != S_OK || fetched == 0) break;
        Released<INetwork> network;
        if (FAILED(connection.pointer->GetNetwork(&network.pointer)) || network.pointer == nullptr) continue;
        ConnectedNetwork seen;
        NLM_NETWORK_CATEGORY category = NLM_NETWORK_CATEGORY_PRIVATE;
        if (FAILED(network.pointer->GetCategory(&category))) continue;
        seen.category = categoryOf(category);
        seen.name = nameOf(network.pointer);
        GUID adapter{};
        if (SUCCEEDED(connection.pointer->GetAdapterId(&adapter))) seen.adapterIndex = indexOfAdapter(adapter);
        networks.push_back(std::move(seen));
    }
    return networks;
}

}  // namespace ambrix::netlan
