// The monitor of the cluster's isolation addresses, pinged while the agent is a slave or a
// master.
#pragma once

#include "qor/csi/kel/hal/PingableAddressMonitor.h"

#include <string>

namespace Csi::Monitor {

// Reports "com.zembla.brl.HA.AllIsoAddrsPingable", or a host-isolation-address event naming
// the failing addresses.
class IsoAddressMonitor : public PingableAddressMonitor {
public:
   IsoAddressMonitor();

protected:
   void ReportAccess(const std::string& text) override;
   // The cluster manager's isolation addresses that resolve; true when their texts changed.
   bool UpdateAddressList() override;
};

} // namespace Csi::Monitor
