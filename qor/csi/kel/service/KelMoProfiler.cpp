// The agent's managed-object profiler.
#include "qor/csi/kel/service/KelMoProfiler.h"

#include "qor/common/ManagedObjectMapper.h"

namespace {

constexpr const char* kId = "qora-profiler";

Pelion::Ref<KelMoProfiler> moProfiler;

} // namespace

KelMoProfiler::KelMoProfiler()
    : Ostra::PropertyProviderMixin(kId), MoProfiler(kId, Pelion::Service::GetDefaultLogger()) {}

namespace Csi {

bool CreateKelMoProfiler() {
   Pelion::Ref<KelMoProfiler> made(new KelMoProfiler());
   if (moProfiler) {
      ManagedObjectMapper::Unregister(moProfiler.Get());
   }
   moProfiler = made;
   ManagedObjectMapper::Register(moProfiler.Get());
   return true;
}

KelMoProfiler* GetKelMoProfiler() {
   return moProfiler.Get();
}

} // namespace Csi
