// Filters of a property collector.
#include "ostra/property/FilterImpl.h"

#include "ostra/AdapterServer.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/property/CollectorLimits.h"
#include "ostra/property/PropertyCollectorImpl.h"
#include "ostra/property/PropertyLog.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/MutexLocker.h"

#include <cstdio>

namespace Ostra::PropertyCollectorInt {

// Collects object changes for one filter and turns them into updates on demand. NotifyChange
// records changes under the mutex and marks the filter as triggered at its collector;
// ComputeUpdate later passes them to the checker, which does the comparison. Destroy takes the
// filter out of the collector and then releases its state through Teardown.
SharedFilterSet NewFilterSet() {
   auto made = std::make_shared<FilterSet>();
   made->reserve(10);
   return made;
}

FilterImpl::FilterImpl(std::string id, PropertyCollectorImpl* collector, AdapterServer* adapter,
                       Core::PropertyCollector::FilterSpec* spec, bool partialUpdates,
                       int32_t historySize, CollectorGraph* graph, CompiledSpecs* rules,
                       Pelion::System::Mutex* mutex)
    : PropertyProviderMixin(std::move(id)), collector(collector), adapter(adapter), spec(spec),
      partialUpdates(partialUpdates), historySize(historySize), graph(graph), rules(rules),
      mutex(mutex) {
   changedObjects.reserve(10);
   changedObjectsFlagged.reserve(10);
}

FilterImpl::~FilterImpl() = default;

// Takes no lock itself. Afterwards Destroy does nothing and NotifyChange only logs a warning.
void FilterImpl::Detach() {
   collector = nullptr;
}

void FilterImpl::GetSpec(Pelion::Ref<Core::PropertyCollector::FilterSpec>& out) {
   Pelion::System::MutexLocker hold(*mutex);
   out = spec;
}

void FilterImpl::Invoke(ManagedMethod* method, const Arguments& arguments,
                        Pelion::Ref<Any>& result) {
   method->InvokeDirect(this, arguments, result);
}

void FilterImpl::Destroy() {
   // Keeps this object alive to the end of the method, even if detaching and unregistering drop
   // the other references.
   Pelion::Ref<FilterImpl> self(this);
   // Declared outside the locked block, so the collector reference is released only after the
   // mutex is unlocked.
   Pelion::Ref<PropertyCollectorImpl> owner;
   bool removed = false;
   {
      Pelion::System::MutexLocker hold(*mutex);
      if (collector) {
         owner = collector;
         removed = owner->DetachFilter(this);
      }
   }
   // Runs only for the call whose DetachFilter succeeded, and after the lock has ended, since
   // Teardown takes the same mutex.
   if (removed) {
      if (AdapterServer* server = GetAdapterServer()) {
         server->UnregisterObject(this);
      }
      Teardown();
   }
}

void FilterImpl::NotifyChange(MoRef* object, bool all) {
   Pelion::System::MutexLocker hold(*mutex);
   if (!collector) {
      char address[32];
      std::snprintf(address, sizeof address, "%p", static_cast<void*>(this));
      LogAt(GetCollectorLogger(), Pelion::Service::kLogWarning,
            "NotifyChange: null collector in filter: %1", std::string("(") + address + ", null)");
      return;
   }
   (all ? changedObjectsFlagged : changedObjects).insert(object);
   collector->MarkFilterTriggered(this);
}

bool FilterImpl::ComputeUpdate(int64_t base, int64_t version, int32_t budget,
                               Core::PropertyCollector::FilterUpdate* update) {
   // The first call only creates the checker and leaves any recorded changes for a later call.
   // Changes also stay recorded while the checker has left-over output, so they do not mix into an
   // answer still being paged out.
   if (!checker) {
      graph->CreateChecker(adapter.Get(), this, rules.Get(), partialUpdates, historySize, version,
                           checker);
   } else if (!checker->HasLeftOver()) {
      ObjectSet changed;
      ObjectSet flagged;
      {
         Pelion::System::MutexLocker hold(*mutex);
         // Swapping with empty sets keeps the lock short: Notify runs without it, and changes
         // arriving meanwhile collect for the next round.
         changed.swap(changedObjects);
         flagged.swap(changedObjectsFlagged);
      }
      for (const auto& object : changed) {
         checker->Notify(object.Get(), false);
      }
      // An object in both sets is notified twice, the flagged call coming last.
      for (const auto& object : flagged) {
         checker->Notify(object.Get(), true);
      }
   }
   bool result = checker->Compute(base, version, budget, update);
   objectCount.store(checker->GetObjectCount(), std::memory_order_relaxed);
   return result;
}

void FilterImpl::AbandonLeftOver() {
   if (checker) {
      checker->Abandon();
   }
}

void FilterImpl::Teardown() {
   // Both locals are declared before the lock, so they are destroyed after it is released and the
   // destructors of the checker and the specification do not run under the mutex.
   Pelion::Ref<FilterChecker> droppedChecker;
   Pelion::Ref<Core::PropertyCollector::FilterSpec> droppedSpec;
   Pelion::System::MutexLocker hold(*mutex);
   droppedChecker.Swap(checker);
   droppedSpec.Swap(spec);
   changedObjects.clear();
   objectCount.store(0, std::memory_order_relaxed);
}

} // namespace Ostra::PropertyCollectorInt
