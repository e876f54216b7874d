// The interface through which the property collector reads managed objects and their changes.
#pragma once

#include "gen/nalva/query/Query.h"
#include "ostra/Array.h"
#include "ostra/PropertyPath.h"
#include "ostra/property/PropertyJournal.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/LwStatsBuilder.h"

#include <cstdint>
#include <string>

namespace Ostra {

class ManagedProperty;

using ChangeArray = DataArray<Core::PropertyCollector::Change>;
using MissingPropertyArray = DataArray<Core::PropertyCollector::MissingProperty>;

class PropertyProvider : public virtual Pelion::Object {
public:
   // The journal's listener registration (the interest set stays the listener's).
   virtual void AddListener(ChangeListener* listener, const PropertyPathSet* interest) = 0;
   virtual void RemoveListener(ChangeListener* listener) = 0;
   // The current values of the paths, validated and filtered for the current caller. The
   // second argument is not used; `filter` travels with the validation when `withFilter`.
   virtual void _RetrieveContents(const PropertyPathSet& paths, Pelion::Object* unused,
                                  bool withFilter, Pelion::Object* filter, bool markContents,
                                  Pelion::Ref<Core::PropertyCollector::ObjectContent>& out) = 0;
   // The changes of the paths since journal version `base`: `filterToPaths` reports them
   // under the requested paths, `reportSubPaths` goes to the journal's query. Answers the
   // version to present next time, or `base` (outputs untouched) when nothing is reported.
   virtual int64_t _GetChanges(int64_t base, const PropertyPathSet& paths, bool filterToPaths,
                               bool reportSubPaths, Pelion::Ref<ChangeArray>& changes,
                               Pelion::Ref<MissingPropertyArray>& missing) = 0;
   virtual bool HasChanged(int64_t base, const PropertyPathSet& paths) = 0;
   // One path for the current caller; true when the whole path resolved.
   virtual bool ReadPropertyPath(const std::string& path, bool withFilter, Pelion::Object* filter,
                                 bool markRead, Pelion::Ref<Any>& out) = 0;
   // The property's current value; throws what its getter throws.
   virtual void _FetchProperty(ManagedProperty* property, Pelion::Ref<Any>& out) = 0;
   virtual void GetJournalStats(Pelion::PerfCounter::LwStatsBuilder& builder) = 0;
};

} // namespace Ostra
