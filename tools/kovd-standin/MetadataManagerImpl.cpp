// VM metadata per owner.
#include "tools/kovd-standin/MetadataManagerImpl.h"

#include "gen/tovan/fault/NotFound.h"
#include "gen/tovan/vm/MetadataManager/VmMetadata.h"
#include "gen/tovan/vm/MetadataManager/VmMetadataInput.h"
#include "gen/tovan/vm/MetadataManager/VmMetadataOwner.h"
#include "gen/tovan/vm/MetadataManager/VmMetadataResult.h"
#include "ostra/FaultThrow.h"
#include "ostra/nalva/fault/InvalidArgument.h"

namespace KovdStandin {

using Tovan::Vm::MetadataManager;

// The rest of the path after a store's URL becomes the relative part. With a store named `ds1` at
// `/vols/a`, `[]/vols/a/vm/vm.vmx` becomes `[ds1] vm/vm.vmx`. The first store that matches wins.
std::string MetadataManagerImpl::Identifier(const std::string& given) const {
   // Searching backwards from position 0 can match only at the start, so this is a prefix test.
   if (given.rfind("[]", 0) != 0) {
      return given;
   }
   const std::string path = given.substr(2);
   for (const Store& store : stores) {
      // The added slash makes the match end at a directory name: `/vols/a` does not claim
      // `/vols/ab/vm.vmx`.
      const std::string root = store.url + "/";
      if (path.rfind(root, 0) == 0) {
         return "[" + store.name + "] " + path.substr(root.size());
      }
   }
   return given;
}

// Gives one result per input, in input order. A fault goes into that input's result and the loop
// carries on, so one bad entry does not stop the rest. Null `data` gives an empty list.
void MetadataManagerImpl::UpdateMetadata(
    MetadataManager::VmMetadataOwner* owner,
    Ostra::DataArray<MetadataManager::VmMetadataInput>* data,
    Pelion::Ref<Ostra::DataArray<MetadataManager::VmMetadataResult>>& returned) {
   if (owner == nullptr) {
      Ostra::ThrowInvalidArgument("owner");
   }
   returned = new Ostra::DataArray<MetadataManager::VmMetadataResult>();
   for (size_t i = 0; data != nullptr && i < data->GetLength(); ++i) {
      MetadataManager::VmMetadataInput* input = data->Get(i);
      MetadataManager::VmMetadata* metadata = input->GetMetadata();
      Pelion::Ref<MetadataManager::VmMetadataResult> result(
          new MetadataManager::VmMetadataResult());
      // Answered under the identifier it is kept by, as a retrieval lists it.
      const std::string identifier =
          metadata != nullptr ? Identifier(metadata->GetVmIdentifier()) : "";
      result->SetVmIdentifier(identifier);
      Pelion::Ref<Ostra::MethodFault> fault;
      // Each input has its own locked step, so a batch is not applied as one unit. `fault` is
      // declared outside to carry the outcome out of the lambda.
      WriteLocked(
          [&] {
             std::map<std::string, std::string>& owned = entries[owner->GetName()];
             // Null metadata must be caught here, since the update branch dereferences it.
             if (metadata == nullptr ||
                 (input->GetOperation() != "Update" && input->GetOperation() != "Remove")) {
                Pelion::Ref<Ostra::Fault::InvalidArgument> invalid(
                    new Ostra::Fault::InvalidArgument());
                invalid->SetInvalidProperty(Ostra::PropertyPath("operation"));
                fault = invalid;
             } else if (input->GetOperation() == "Update") {
                // An update overwrites an existing entry, and an unset value is kept as an empty
                // string.
                owned[identifier] = metadata->GetValue().IsSet() ? *metadata->GetValue() : "";
                result->SetValue(owned[identifier]);
             } else if (owned.erase(identifier) == 0) {
                fault = new Tovan::Fault::NotFound();
             }
          },
          {});
      if (fault) {
         result->SetFault(fault.Get());
      }
      returned->Append(result.Get());
   }
}

void MetadataManagerImpl::RetrieveAllMetadata(
    MetadataManager::VmMetadataOwner* owner, Ostra::MoRef* datastore,
    Pelion::Ref<Ostra::DataArray<MetadataManager::VmMetadataResult>>& returned) {
   if (owner == nullptr || datastore == nullptr) {
      Ostra::ThrowInvalidArgument(owner == nullptr ? "owner" : "datastore");
   }
   std::string prefix;
   for (const Store& store : stores) {
      if (store.id == datastore->GetId()) {
         prefix = "[" + store.name + "]";
      }
   }
   // The brackets are part of the prefix, so it is empty only when no store has the datastore's
   // id.
   if (prefix.empty()) {
      Pelion::Ref<Tovan::Fault::NotFound> fault(new Tovan::Fault::NotFound());
      fault->Throw();
   }
   returned = new Ostra::DataArray<MetadataManager::VmMetadataResult>();
   ReadLocked([&] {
      // `find` rather than `[]`, so that reading does not create an entry for an unknown owner.
      auto owned = entries.find(owner->GetName());
      if (owned == entries.end()) {
         // Leaves only the lambda; the caller still gets the empty list made above.
         return;
      }
      for (const auto& [identifier, value] : owned->second) {
         // The closing bracket is compared too, so `[ds1]` does not pick up entries of `[ds10]`.
         if (identifier.rfind(prefix, 0) == 0) {
            Pelion::Ref<MetadataManager::VmMetadataResult> result(
                new MetadataManager::VmMetadataResult());
            result->SetVmIdentifier(identifier);
            result->SetValue(value);
            returned->Append(result.Get());
         }
      }
   });
}

} // namespace KovdStandin
