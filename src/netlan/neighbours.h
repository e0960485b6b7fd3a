// The system's neighbour table (ARP): the hardware address of a device on the
// same link, for telling a trusted phone from another device that got its
// address. Reading it needs no rights.
#pragma once

#include <string>
#include <cstddef>
#include <string_view>

namespace ambrix::netlan {

// The hardware address of the neighbour at the IPv4 address `address`
// (dotted decimal), as six lower-case hexadecimal pairs joined by ":"; empty
// when the table has no complete entry for it (the device is not on the same
// link, or has not been heard from) or cannot be read.
std::string neighbourHardwareAddress(const std::string& address);

// The hardware address of `address` in the text of Linux's /proc/net/arp
// (a heading line, then "IP address  HW type  Flags  HW address  Mask
// Device" columns), by the same rule; entries not marked complete (flag 0x2)
// and the all-zero address are none.
std::string hardwareAddressInArpTable(std::string_view table, std::string_view address);

// Six bytes as "02:1a:…"; empty for an address of another length or all zero.
std::string hardwareAddressText(const unsigned char* bytes, std::size_t length);

}  // namespace ambrix::netlan
