// Module objects and their records.
#include "qor/lodar/algo/drmModule.h"

#include "pelion/core/SystemFactory.h"
#include "qor/lodar/algo/drmDump.h"
#include "qor/lodar/algo/drmFeatures.h"

namespace Lodar {

// Builds the module objects, keeps their network flag in step with their options, and writes and
// reads their dump records. Load has to consume the records in the order Dump wrote them: a
// derived module's own line, then the options, then the base line.
DrmModule::DrmModule(DrmSpi* spi)
    : _spi(spi), _clusterConfig(new ClusterConfigInternal(new DrmOptions(""))),
      _networkAware(DrmFeatureEnabled(53)) {}

void DrmModule::SetClusterConfig(Pelion::Ref<ClusterConfigInternal> holder) {
   _clusterConfig = std::move(holder);
   _networkAware =
       DrmFeatureEnabled(53) && _clusterConfig->_options->GetBoolOption(kOptNetworkAwareLodar);
}

void DrmModule::Dump(FILE* file) const {
   _clusterConfig->_options->Dump(file);
   std::fprintf(file, "DrmModule\t%d\n", _networkAware ? 1 : 0);
}

void DrmModule::Load(FILE* file) {
   Pelion::Ref<DrmOptions> options(new DrmOptions(""));
   options->Load(file);
   // This recomputes the network flag from the loaded options, so the dumped flag has to be read
   // afterwards to prevail.
   SetClusterConfig(new ClusterConfigInternal(options));
   // The scan format %d needs an int to write to, not a bool.
   int networkAware = _networkAware;
   DrmDumpScan(file, "DrmModule\t%d\n", &networkAware);
   _networkAware = networkAware != 0;
}

DrmRebalanceModule::DrmRebalanceModule(DrmSpi* spi) : DrmResourceModule(spi) {
   _resources = {0, 1};
   Pelion::System::GetSystemFactory()->CreateMutex(_lock);
}

void DrmRebalanceModule::Dump(FILE* file) const {
   std::fprintf(file, "DrmRebalanceModule\t%d\t%d\t%d\n", _requiredCpuMhz, _requiredMemMb,
                _relaxRules ? 1 : 0);
   // The base record goes last, matching the order in which Load reads.
   DrmModule::Dump(file);
}

void DrmRebalanceModule::Load(FILE* file) {
   int relax = _relaxRules;
   DrmDumpScan(file, "DrmRebalanceModule\t%d\t%d\t%d\n", &_requiredCpuMhz, &_requiredMemMb, &relax);
   _relaxRules = relax != 0;
   DrmModule::Load(file);
}

} // namespace Lodar
