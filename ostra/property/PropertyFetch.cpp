// Getter calls of the provider base, with their warnings, statistics and failure records.
#include "ostra/property/PropertyFetch.h"

#include "ostra/FaultThrow.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/property/PropertyConfig.h"
#include "ostra/property/PropertyLog.h"
#include "pelion/core/Clock.h"
#include "pelion/core/LogLevel.h"
#include "pelion/perfCounter/Factory.h"
#include "pelion/perfCounter/LwMeterAccumulator.h"
#include "pelion/perfCounter/PublishedAccumulatorMap.h"

#include <atomic>

namespace Ostra {

using Pelion::Service::kLogError;
using Pelion::Service::kLogWarning;

namespace {

// -1 until read, then 0 or 1.
std::atomic<int32_t> extendedPropStats{-1};

} // namespace

// Reads managed-object properties through their getters and turns each outcome, value or fault,
// into both a request entry and a record for the value cache. FetchValues drives the work: for an
// unresolved entry it opens a PropertyStatsTimer on the property's counter, calls InvokeGetter and
// hands the elapsed time to WarnSlowFetch. Statistics stay off until LoadExtendedPropStats has
// run, because GetPropertyStatsCounter returns null for any flag but 1.
int64_t GetLockWaitWarningThreshold() {
   static const int64_t threshold =
       ReadConfigInt64("propertyProvider/lockWaitWarningThresholdUS", 10000000);
   return threshold;
}

int64_t GetPropFetchWarningThreshold() {
   static const int64_t threshold =
       ReadConfigInt64("propertyProvider/propFetchWarningThresholdUS", 10000000);
   return threshold;
}

void LoadExtendedPropStats() {
   // Two threads may both see -1 and both read the setting, which only repeats the work. Relaxed
   // order is enough, as the flag publishes no other data.
   if (extendedPropStats.load(std::memory_order_relaxed) == -1) {
      extendedPropStats.store(ReadConfigBool("pelion/extendedPropStats", false) ? 1 : 0,
                              std::memory_order_relaxed);
   }
}

Pelion::PerfCounter::LwAccumulator* GetPropertyStatsCounter(const ManagedProperty* property) {
   if (extendedPropStats.load(std::memory_order_relaxed) != 1) {
      return nullptr;
   }
   static Pelion::PerfCounter::Factory<Pelion::PerfCounter::LwMeterAccumulator> factory;
   // An inherited property is counted under the type that declares it, so its subtypes share one
   // accumulator.
   return Pelion::PerfCounter::GetPublishedAccumulatorMap()->GetOrCreate(
       "/PropertyStats/Prop='" + property->GetDeclaringType()->GetName() + "." +
           property->GetName() + "'/TotalTime",
       factory);
}

PropertyStatsTimer::PropertyStatsTimer(Pelion::PerfCounter::LwAccumulator* counter)
    : counter(counter) {
   if (counter != nullptr) {
      start = Pelion::System::GetMonotonicTime();
   }
}

PropertyStatsTimer::~PropertyStatsTimer() {
   if (counter == nullptr) {
      return;
   }
   uint64_t now = Pelion::System::GetMonotonicTime();
   // The difference is unsigned, so a clock value below `start` would wrap to a huge time. The
   // division truncates: 1999 microseconds add 1, 999 add 0.
   if (now >= start) {
      counter->Add(static_cast<int64_t>((now - start) / 1000));
   }
}

// With `hold` false the object is never touched. `held` keeps the choice, so the destructor
// unlocks exactly when the constructor locked.
ReadLockGuard::ReadLockGuard(const Pelion::System::RWLockableObject* object, bool hold)
    : object(object), held(hold) {
   if (held) {
      object->LockRead();
   }
}

ReadLockGuard::~ReadLockGuard() {
   if (held) {
      object->Unlock();
   }
}

void InvokeGetter(ManagedObject* object, const ManagedProperty* property, Pelion::Ref<Any>& out) {
   property->GetGetter()->Invoke(object, Arguments(), out);
}

void WarnSlowFetch(uint64_t elapsedUs, const ManagedProperty* property, const MoRef* object) {
   // The comparison is strict: at the default threshold a fetch of exactly 10000000 microseconds
   // logs nothing.
   if (static_cast<int64_t>(elapsedUs) > GetPropFetchWarningThreshold()) {
      LogAt(GetProviderLogger(), kLogWarning, "It took %1 microseconds to get property %2 for %3",
            elapsedUs, property->GetName(), object);
   }
}

ManagedProperty* FindTopLevelProperty(const ManagedObjectType* type, const std::string& path) {
   return type->FindProperty(PropertyPath::GetFirstName(path));
}

// Only the last property is remembered, so entries of one property must be adjacent for its getter
// to run once. An entry without a property has to arrive resolved, since fetching dereferences it.
void FetchValues(ManagedObject* object, FetchEntries& entries, std::vector<FetchResult>& results) {
   results.reserve(results.size() + entries.size());
   const ManagedProperty* previous = nullptr;
   Pelion::Ref<Any> previousValue;
   Pelion::Ref<MethodFault> previousFault;
   for (FetchEntry& entry : entries) {
      // A resolved entry also serves the entries after it that name the same property.
      if (entry.resolved) {
         previous = entry.property;
         previousValue = entry.value;
         previousFault = entry.fault;
         continue;
      }
      if (entry.property == previous) {
         entry.value = previousValue;
         entry.fault = previousFault;
         continue;
      }
      ManagedProperty* property = entry.property;
      uint32_t index = static_cast<uint32_t>(property->GetIndex());
      const char* failure = nullptr;
      try {
         // The timer is destroyed when the try block is left, so a getter that throws is still
         // counted; the slow-fetch warning is skipped then.
         PropertyStatsTimer timer(GetPropertyStatsCounter(property));
         uint64_t start = Pelion::System::GetMonotonicTime();
         InvokeGetter(object, property, entry.value);
         WarnSlowFetch(Pelion::System::GetMonotonicTime() - start, property, object->GetMoRef());
      } catch (const Fault::SecurityError::Exception& e) {
         // Handlers are tried in order, so this one stands first to pass the fault on unchanged.
         // Exceptions that match none of the three handlers leave FetchValues.
         entry.fault = e.GetFault();
      } catch (const MethodFault::Exception& e) {
         failure = "Unexpected fault reading property: %1, %2: %3";
         LogAt(GetProviderLogger(), kLogError, failure, property->GetDeclaringType()->GetName(),
               property->GetGetter()->GetName(), e);
      } catch (const Pelion::Exception& e) {
         failure = "Unexpected exception reading property: %1, %2: %3";
         LogAt(GetProviderLogger(), kLogError, failure, property->GetDeclaringType()->GetName(),
               property->GetGetter()->GetName(), e);
      }
      if (failure != nullptr) {
         entry.fault = CreateSystemError("unexpected error reading property");
      }
      if (entry.fault) {
         // The getter may have set a value before it threw. The fault goes to the cache in the
         // value's place, marked as found.
         entry.value = nullptr;
         results.push_back({index, Pelion::Ref<Any>(entry.fault.Get()), true, true});
      } else {
         results.push_back({index, entry.value, false, true});
      }
      entry.resolved = true;
      previous = property;
      previousValue = entry.value;
      previousFault = entry.fault;
   }
}

} // namespace Ostra
