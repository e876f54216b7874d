// References to managed objects of a generated type, one or a list of them, from their ids.
#pragma once

#include "ostra/Array.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "pelion/core/Ref.h"

#include <string>
#include <vector>

namespace Ostra {

// The local reference of `id` as a `Managed`.
template <typename Managed> Pelion::Ref<MoRef> MakeRef(const std::string& id) {
   return MoRef::Create(CheckedCast<ManagedObjectType>(GetType<Managed>()), id);
}

// The local references of `ids`, in their order.
template <typename Managed>
Pelion::Ref<DataArray<MoRef>> MakeRefs(const std::vector<std::string>& ids) {
   Pelion::Ref<DataArray<MoRef>> refs(new DataArray<MoRef>());
   for (const std::string& id : ids) {
      refs->Append(MakeRef<Managed>(id).Get());
   }
   return refs;
}

} // namespace Ostra
