// The memory overhead of a VM configuration, asked of the host when its capability allows.
#include "gen/tovan/host/Capability.h"
#include "ostra/MethodFault.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"
#include "qor/csi/kel/hal/HalVm.h"

// Looks up the overhead in two steps: it reads the host's capability first and asks for the number
// only when the capability supports it. The `overhead` argument stays as the caller passed it on a
// missing host or capability (logged), a null `config` or an unsupported host (both silent), and a
// method fault (logged).
void HalVm::QueryOverhead(Tovan::Vm::ConfigInfo* config, Pelion::Optional<int64_t>& overhead) {
   Pelion::Ref<Tovan::Host::Capability> capability;
   Pelion::Ref<HalHost> host = HalHost::GetInstance();
   if (host) {
      host->GetCapability(capability);
   }
   if (!capability) {
      HalProxyAccess::LogAt(Pelion::Service::kLogError, "[HalVm] Unable to get host capability");
      return;
   }
   if (config == nullptr || !capability->GetCpuMemoryResourceConfigurationSupported()) {
      return;
   }
   try {
      // `host` can't be null here: `capability` is filled only through it, and a missing
      // capability has already returned.
      overhead = host->QueryMemoryOverhead(config);
   } catch (const Ostra::MethodFault::Exception& e) {
      HalProxyAccess::LogAt(Pelion::Service::kLogError,
                            "[HalVm] Exception %1 occured while invoking queryOverheadEx", e);
   }
}
