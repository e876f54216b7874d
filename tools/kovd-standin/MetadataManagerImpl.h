// The VM metadata store: entries per owner, each under a VM identifier that names the VM's
// configuration file by its datastore.
#pragma once

#include "gen/tovan/vm/MetadataManager.h"
#include "tools/kovd-standin/ServedObject.h"

#include <map>
#include <string>
#include <vector>

namespace KovdStandin {

class MetadataManagerImpl : public Tovan::Vm::MetadataManager, public ServedObject {
public:
   struct Store {
      std::string id;
      std::string name;
      std::string url;
   };

   explicit MetadataManagerImpl(std::vector<Store> stores)
       : ServedObject("ha-vm-metadata-manager"), stores(std::move(stores)) {}
   // "Update" sets an entry, "Remove" removes one; a missing entry to remove or an unknown
   // operation gives that entry's result a fault. Results name the entry as it is kept.
   void UpdateMetadata(Tovan::Vm::MetadataManager::VmMetadataOwner* owner,
                       Ostra::DataArray<Tovan::Vm::MetadataManager::VmMetadataInput>* data,
                       Pelion::Ref<Ostra::DataArray<Tovan::Vm::MetadataManager::VmMetadataResult>>&
                           returned) override;
   // The owner's entries of the datastore's VMs.
   void
   RetrieveAllMetadata(Tovan::Vm::MetadataManager::VmMetadataOwner* owner, Ostra::MoRef* datastore,
                       Pelion::Ref<Ostra::DataArray<Tovan::Vm::MetadataManager::VmMetadataResult>>&
                           returned) override;

private:
   // "[]/abs/path" as "[name] relative" when a datastore holds the path; else as given.
   std::string Identifier(const std::string& given) const;

   const std::vector<Store> stores;
   // Owner name -> identifier -> value.
   std::map<std::string, std::map<std::string, std::string>> entries;
};

} // namespace KovdStandin
