// Calls of the host managers.
#include "tools/kovd-standin/HostCalls.h"

#include "gen/tovan/fault/AlreadyExists.h"
#include "gen/tovan/fault/NotFound.h"
#include "gen/tovan/host/DatastoreSystem/VmFileAccessibilityResult.h"

namespace KovdStandin {

void FaultToleranceManagerImpl::StartSecondaryOnRemoteHost(Ostra::MoRef* primary,
                                                           const std::string&, Ostra::MoRef*,
                                                           const int&,
                                                           const Pelion::Optional<std::string>&,
                                                           Pelion::Ref<Ostra::MoRef>& returned) {
   Pelion::Ref<TaskImpl> task =
       tasks->Run(primary, primary != nullptr ? primary->GetId() : "",
                  "FaultToleranceManager.startSecondaryOnRemoteHost",
                  [](Pelion::Ref<Ostra::Any>&) { return Pelion::Ref<Ostra::MethodFault>(); });
   returned = task->GetMoRef();
}

void HostDvsManagerImpl::LoadDVPort(const std::string& switchUuid, const std::string& portKey,
                                    const std::string&) {
   std::lock_guard<std::mutex> hold(lock);
   if (!loaded.insert({switchUuid, portKey}).second) {
      Pelion::Ref<Tovan::Fault::AlreadyExists> fault(new Tovan::Fault::AlreadyExists());
      fault->SetName(portKey);
      fault->Throw();
   }
}

void DatastoreSystemImpl::CheckVmFileAccessibility(
    Ostra::Array<std::string>* vmIds,
    Pelion::Ref<Ostra::DataArray<Tovan::Host::DatastoreSystem::VmFileAccessibilityResult>>&
        returned) {
   returned = new Ostra::DataArray<Tovan::Host::DatastoreSystem::VmFileAccessibilityResult>();
   if (vmIds == nullptr) {
      return;
   }
   for (const std::string& vmId : vmIds->GetElements()) {
      Pelion::Ref<Tovan::Host::DatastoreSystem::VmFileAccessibilityResult> result(
          new Tovan::Host::DatastoreSystem::VmFileAccessibilityResult());
      result->SetVmId(vmId);
      bool accessible = false;
      if (!accessibility(vmId, accessible)) {
         result->SetError(Pelion::Ref<Tovan::Fault::NotFound>(new Tovan::Fault::NotFound()).Get());
      }
      result->SetAccessible(accessible);
      returned->Append(result.Get());
   }
}

} // namespace KovdStandin
