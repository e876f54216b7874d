// A filter of a property collector: a spec whose objects the collector watches for changes.
#pragma once

#include "gen/nalva/query/Query.h"
#include "ostra/property/CollectorGraph.h"
#include "ostra/property/CollectorSets.h"
#include "ostra/property/PropertyJournal.h"
#include "ostra/property/PropertyProviderMixin.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Ostra {

class AdapterServer;

namespace PropertyCollectorInt {

class PropertyCollectorImpl;

// The collector's mutex guards every field but the constant ones, so the lock operations of
// the provider base do nothing.
class FilterImpl : public Core::PropertyCollector::Filter,
                   public ChangeListener,
                   public PropertyProviderMixin,
                   public InvokeMixin,
                   public Pelion::ObjectImpl {
public:
   FilterImpl(std::string id, PropertyCollectorImpl* collector, AdapterServer* adapter,
              Core::PropertyCollector::FilterSpec* spec, bool partialUpdates, int32_t historySize,
              CollectorGraph* graph, CompiledSpecs* rules, Pelion::System::Mutex* mutex);
   ~FilterImpl() override;

   void GetSpec(Pelion::Ref<Core::PropertyCollector::FilterSpec>& out) override;
   void IsPartialUpdates(bool& out) override { out = partialUpdates; }
   // A second call, or a call on a filter its collector let go, does nothing.
   void Destroy() override;
   // From the journals of the watched objects, with the journal's lock held.
   void NotifyChange(MoRef* object, bool all) override;
   void Invoke(ManagedMethod* method, const Arguments& arguments,
               Pelion::Ref<Any>& result) override;

   void LockRead() const override {}
   void LockWrite() const override {}
   void Unlock() const override {}
   bool TryUpgrade() const override { return true; }
   void Downgrade() const override {}
   bool IsReadLockedByCurrentThread() const override { return true; }
   bool IsWriteLockedByCurrentThread() const override { return true; }
   bool IsNotLockedByCurrentThread() const override { return false; }

   // Under the mutex.
   PropertyCollectorImpl* GetCollector() const { return collector.Get(); }
   void Detach();
   // Hands the objects changed since the last call to the checker (made on the first call
   // with `version`) and computes the filter's part of an answer. Outside the mutex, by the
   // collector's update run only.
   bool ComputeUpdate(int64_t base, int64_t version, int32_t budget,
                      Core::PropertyCollector::FilterUpdate* update);
   // Both by the update run only.
   bool HasLeftOver() const { return checker && checker->HasLeftOver(); }
   void AbandonLeftOver();
   // The checker's object count after its last computation; read by the statistics.
   size_t GetObjectCount() const { return objectCount.load(std::memory_order_relaxed); }
   // Drops the update checker and the filter's selection, once the filter is detached and
   // unregistered.
   void Teardown();

private:
   Pelion::Ref<PropertyCollectorImpl> collector;
   const Pelion::Ref<AdapterServer> adapter;
   Pelion::Ref<Core::PropertyCollector::FilterSpec> spec;
   const bool partialUpdates;
   const int32_t historySize;
   const Pelion::Ref<CollectorGraph> graph;
   const Pelion::Ref<CompiledSpecs> rules;
   Pelion::Ref<FilterChecker> checker;
   const Pelion::Ref<Pelion::System::Mutex> mutex;
   ObjectSet changedObjects;
   ObjectSet changedObjectsFlagged;
   std::atomic<size_t> objectCount{0};
};

} // namespace PropertyCollectorInt
} // namespace Ostra
