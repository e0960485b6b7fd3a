#include "netlan/public_networks.h"

namespace ambrix::netlan {

// The system keeps no list of networks with categories.
Result<std::vector<ConnectedNetwork>> connectedNetworks() { return std::vector<ConnectedNetwork>(); }

}  // namespace ambrix::netlan
