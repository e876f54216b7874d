// The host agent's thumbprint calls for a change of the trusted list, in the form its API
// version understands.
#pragma once

#include "gen/tovan/host/SslThumbprintInfo.h"
#include "pelion/core/Ref.h"

#include <set>
#include <string>
#include <vector>

namespace Csi::Inventory {

struct ThumbprintPush {
   Pelion::Ref<Tovan::Host::SslThumbprintInfo> info;
   // "add", "remove", or empty for a whole list that replaces the host agent's.
   std::string action;
};

// Versions 5 and 6 take only the whole list, which is `add`; later ones an addition and a
// removal apart, each only when not empty.
std::vector<ThumbprintPush> HostThumbprintPushes(const std::string& negotiatedVersion,
                                                 const std::set<std::string>& add,
                                                 const std::set<std::string>& remove);

} // namespace Csi::Inventory
