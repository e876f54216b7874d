// What the property collector needs of compiled filter specs, paged contents retrieval and
// per-filter update checks.
#pragma once

#include "gen/nalva/query/Query.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <cstddef>
#include <cstdint>

namespace Ostra {

class AdapterServer;
class ChangeListener;
class Version;

namespace PropertyCollectorInt {

class CompiledSpecs : public virtual Pelion::Object {
public:
   // True when no object spec and no traversal spec is without skip.
   virtual bool AllSkipped() const = 0;
};

class ContentsPager : public virtual Pelion::Object {
public:
   // Replaces `out` by the next page; true when nothing is left for a later call.
   virtual bool Retrieve(Pelion::Ref<DataArray<Core::PropertyCollector::ObjectContent>>& out) = 0;
};

// Called by one update computation at a time.
class FilterChecker : public virtual Pelion::Object {
public:
   // `replaced`: the object's journal dropped all its listeners.
   virtual void Notify(MoRef* object, bool replaced) = 0;
   // Fills `update` with at most `budget` object updates (-1: no limit) and keeps the rest
   // for the next call; true when some object changed at `version`.
   virtual bool Compute(int64_t base, int64_t version, int32_t budget,
                        Core::PropertyCollector::FilterUpdate* update) = 0;
   virtual bool HasLeftOver() const = 0;
   // Drops the updates kept by a cut answer.
   virtual void Abandon() = 0;
   // Objects the checker follows.
   virtual size_t GetObjectCount() const = 0;
};

class CollectorGraph : public virtual Pelion::Object {
public:
   // A fault of specs that cannot be compiled propagates. `version` may be null.
   virtual void Compile(const Version* version,
                        DataArray<Core::PropertyCollector::FilterSpec>* specs, bool ignoreSkip,
                        Pelion::Ref<CompiledSpecs>& out) = 0;
   // `maxObjects` below 1: one page holds everything.
   virtual void CreatePager(AdapterServer* adapter, CompiledSpecs* rules, int32_t maxObjects,
                            Pelion::Ref<ContentsPager>& out) = 0;
   virtual void CreateChecker(AdapterServer* adapter, ChangeListener* listener,
                              CompiledSpecs* rules, bool partialUpdates, int32_t historySize,
                              int64_t version, Pelion::Ref<FilterChecker>& out) = 0;
};

} // namespace PropertyCollectorInt
} // namespace Ostra
