// The VM monitor's reads of the host agent, through the VM proxy.
#pragma once

#include "qor/csi/kel/inventory/HalVmMonitor.h"

namespace Csi::Inventory {

// Without a VM proxy every read answers nothing. The proxy's faults pass to the monitor.
class HalVmReader : public Csi::HalVmMonitor::VmReader {
public:
   Pelion::Ref<Tovan::Vm::ConfigInfo> GetConfig(const std::string& moId) override;
   Pelion::Ref<Tovan::Vm::ConfigInfo> FetchConfig(const std::string& moId) override;
   Pelion::Ref<Tovan::Vm::RuntimeInfo> GetRuntime(const std::string& moId) override;
   Pelion::Ref<Tovan::Vm::Summary> GetSummary(const std::string& moId) override;
   Pelion::Ref<Tovan::Vm::StorageInfo> GetStorage(const std::string& moId) override;
   void GetHeartbeatStatus(const std::string& moId, HeartbeatStatus& out) override;
   // A fault of the host agent is logged by the proxy and leaves `out` unset.
   void QueryStaticMemOverhead(Tovan::Vm::ConfigInfo* config,
                               Pelion::Optional<int64_t>& out) override;
};

} // namespace Csi::Inventory
