// The host agent's VM metadata store under the agent's own owner name, so that its records
// form a namespace of their own.
#pragma once

#include "gen/tovan/vm/MetadataManager/VmMetadataInput.h"
#include "gen/tovan/vm/MetadataManager/VmMetadataOwner.h"
#include "gen/tovan/vm/MetadataManager/VmMetadataResult.h"
#include "ostra/Array.h"
#include "ostra/MoRef.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

class HalVmMetadataManager : public Pelion::ObjectImpl {
public:
   using Results = Ostra::DataArray<Tovan::Vm::MetadataManager::VmMetadataResult>;

   HalVmMetadataManager();

   static Pelion::Ref<HalVmMetadataManager> GetInstance();

   // Both throw HostCommunication without the connection's metadata manager; the host agent's
   // faults pass.
   void UpdateMetadata(Ostra::DataArray<Tovan::Vm::MetadataManager::VmMetadataInput>* data,
                       Pelion::Ref<Results>& out);
   void RetrieveAllMetadata(Ostra::MoRef* datastore, Pelion::Ref<Results>& out);

private:
   const Pelion::Ref<Tovan::Vm::MetadataManager::VmMetadataOwner> owner;
};
