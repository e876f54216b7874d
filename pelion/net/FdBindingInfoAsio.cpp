// The description of an fd stream's pipe end.
#include "pelion/net/FdBindingInfoAsio.h"

#include "pelion/core/Formatter.h"

namespace Pelion::System {

std::string FdBindingInfoAsio::ToString() const {
   return FormatString("<fd %1>", fd);
}

} // namespace Pelion::System
