// The Kessa records' metadata calls and datastore lookups.
#include "qor/csi/kel/inventory/InventoryKessaAccess.h"

#include "gen/tovan/Datastore.h"
#include "ostra/CheckedCast.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"
#include "qor/csi/kel/hal/HalVmMetadataManager.h"
#include "qor/csi/kel/inventory/HalDsMonitor.h"
#include "qor/csi/kel/inventory/InventoryManager.h"

namespace Csi::Inventory {
namespace {

// Before the first creation of the Hal objects there is no connection to call through.
Pelion::Ref<HalVmMetadataManager> MetadataManagerOrThrow() {
   Pelion::Ref<HalVmMetadataManager> manager = HalVmMetadataManager::GetInstance();
   if (!manager) {
      // This call must not return: the code below would otherwise hand a null reference to callers
      // that use it untested.
      HalProxyAccess::ThrowHostCommunication();
   }
   return manager;
}

// Appends to `out` without clearing it, so entries already there stay. A null array, which is what
// the callers' `results` starts as, adds nothing.
void CopyKessaResults(const Pelion::Ref<HalVmMetadataManager::Results>& from,
                      Csi::Cluster::KessaMetadataAccess::Results& out) {
   if (!from) {
      return;
   }
   for (size_t i = 0; i < from->GetLength(); ++i) {
      out.emplace_back(from->Get(i));
   }
}

} // namespace

bool InventoryKessaAccess::FindDatastore(const std::string& datastorePath,
                                         std::string& datastoreId) {
   InventoryManager* inventory = GetInventoryManager();
   Pelion::Ref<Datastore> datastore;
   // Each test guards the next: the manager, the lookup, the reference, then the id. A datastore
   // that is known but has no kovdMoId counts as not found, and datastoreId is then left as it
   // was.
   if (inventory == nullptr || !inventory->GetDatastore(datastorePath, datastore) || !datastore ||
       datastore->kovdMoId.empty()) {
      return false;
   }
   datastoreId = datastore->kovdMoId;
   return true;
}

std::string InventoryKessaAccess::ResolveDsPath(const std::string& dsPath) {
   Csi::HalDsMonitor* monitor = Csi::HalDsMonitor::GetInstance();
   return monitor != nullptr ? monitor->ResolveDsPath(dsPath, false) : std::string();
}

// The manager is fetched first, so without one this throws before `out` is touched.
void InventoryKessaAccess::RetrieveAllMetadata(const std::string& datastoreId, Results& out) {
   Pelion::Ref<HalVmMetadataManager> manager = MetadataManagerOrThrow();
   // The call takes a typed reference, not a bare id, so the id is paired with the
   // Tovan::Datastore type, narrowed to the managed object type that a reference needs.
   Pelion::Ref<Ostra::MoRef> datastore = Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::Datastore>()),
       datastoreId);
   Pelion::Ref<HalVmMetadataManager::Results> results;
   manager->RetrieveAllMetadata(datastore.Get(), results);
   CopyKessaResults(results, out);
}

// Copies the inputs, in their order, into the array type the host agent call takes. Empty inputs
// still make the call, with an empty array.
void InventoryKessaAccess::UpdateMetadata(const Inputs& inputs, Results& out) {
   Pelion::Ref<HalVmMetadataManager> manager = MetadataManagerOrThrow();
   Pelion::Ref<Ostra::DataArray<Tovan::Vm::MetadataManager::VmMetadataInput>> data(
       new Ostra::DataArray<Tovan::Vm::MetadataManager::VmMetadataInput>());
   for (const auto& input : inputs) {
      data->Append(input.Get());
   }
   Pelion::Ref<HalVmMetadataManager::Results> results;
   manager->UpdateMetadata(data.Get(), results);
   CopyKessaResults(results, out);
}

void RegisterInventoryKessaAccess() {
   // Allocated once and never deleted, so the registered address stays valid even while static
   // objects are destroyed at exit.
   static InventoryKessaAccess* const access = new InventoryKessaAccess();
   Csi::Cluster::SetKessaMetadataAccess(access);
}

} // namespace Csi::Inventory
