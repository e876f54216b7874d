// Hash sets of filters and of objects that the collector and its requests share.
#pragma once

#include "ostra/MoRef.h"
#include "pelion/core/Ref.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

namespace Ostra::PropertyCollectorInt {

class FilterImpl;

struct FilterRefHash {
   size_t operator()(const Pelion::Ref<FilterImpl>& filter) const {
      return std::hash<const FilterImpl*>()(filter.Get());
   }
};
using FilterSet = std::unordered_set<Pelion::Ref<FilterImpl>, FilterRefHash>;
using SharedFilterSet = std::shared_ptr<FilterSet>;

// Defined beside the filter: the set's destructor needs the filter's type whole.
SharedFilterSet NewFilterSet();

// Objects by id text.
struct MoRefIdHash {
   size_t operator()(const Pelion::Ref<MoRef>& object) const {
      return std::hash<std::string>()(object->GetId());
   }
};
struct MoRefEqual {
   bool operator()(const Pelion::Ref<MoRef>& a, const Pelion::Ref<MoRef>& b) const {
      return MoRef::Equals(a.Get(), b.Get());
   }
};
using ObjectSet = std::unordered_set<Pelion::Ref<MoRef>, MoRefIdHash, MoRefEqual>;

} // namespace Ostra::PropertyCollectorInt
