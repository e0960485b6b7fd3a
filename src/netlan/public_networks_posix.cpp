#include "netlan/public_networks.h"

namespace ambrix::netlan {

// The system names no network public.
Result<std::set<int>> publicAdapters() { return std::set<int>(); }

}  // namespace ambrix::netlan
