// Building the dictionary's lookup tables.
#include "qor/csi/kel/cluster/VmMetadataUtils.h"

#include "gen/csi/DictionaryEntry.h"

namespace VmMetadataUtils {

// Fills the lookup tables in one pass over the hosts and one over the VMs, skipping null entries;
// VMs are also indexed by name.
QuickDictionary::QuickDictionary(const Csi::HostVmDictionary& dictionary) {
   for (auto* table : {&hostNames, &vmNames}) {
      table->max_load_factor(1.0f);
   }
   vmIndexes.max_load_factor(1.0f);
   const Ostra::DataArray<Csi::DictionaryEntry>* hosts = dictionary.GetHosts();
   for (uint32_t i = 0; hosts != nullptr && i < hosts->GetLength(); ++i) {
      if (const Csi::DictionaryEntry* entry = hosts->Get(i)) {
         hostNames[entry->GetIndex()] = entry->GetName();
      }
   }
   const Ostra::DataArray<Csi::DictionaryEntry>* vms = dictionary.GetVms();
   for (uint32_t i = 0; vms != nullptr && i < vms->GetLength(); ++i) {
      if (const Csi::DictionaryEntry* entry = vms->Get(i)) {
         vmNames[entry->GetIndex()] = entry->GetName();
         // Two VMs that share a name keep both indexes in vmNames but one here: entries 1 and 2
         // named "a" leave "a" mapped to 2.
         vmIndexes[entry->GetName()] = entry->GetIndex();
      }
   }
}

} // namespace VmMetadataUtils
