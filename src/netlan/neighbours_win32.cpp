/*
 * Finds a neighbour in the system's IPv4 table by comparing binary addresses, and formats its
 * hardware address with the shared hardwareAddressText.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>

#include "netlan/neighbours.h"

namespace ambrix::netlan {

std::string neighbourHardwareAddress(const std::string& address) {
    IN_ADDR wanted{};
    if (InetPtonA(AF_INET, address.c_str(), &wanted) != 1) return {};
    MIB_IPNET_TABLE2* table = nullptr;
    if (GetIpNetTable2(AF_INET, &table) != NO_ERROR || table == nullptr) return {};
    std::string found;
    // A matching row whose hardware address formats to empty text does not end the search; a later
    // row may still supply one.
    for (ULONG i = 0; i < table->NumEntries && found.empty(); ++i) {
        const MIB_IPNET_ROW2& row = table->Table[i];
        if (row.Address.si_family != AF_INET || row.Address.Ipv4.sin_addr.s_addr != wanted.s_addr) continue;
        // An entry still being resolved, or one that failed, names no device.
        if (row.State == NlnsUnreachable || row.State == NlnsIncomplete) continue;
        found = hardwareAddressText(row.PhysicalAddress, row.PhysicalAddressLength);
    }
    // The system allocated the table, so it must be released here, after the last row is read.
    FreeMibTable(table);
    return found;
}

}  // namespace ambrix::netlan
