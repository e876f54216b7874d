// Fetching property values for the provider base: getter calls, thresholds, statistics and
// the work records of contents and change reads.
#pragma once

#include "ostra/MethodFault.h"
#include "ostra/property/PropertyJournal.h"
#include "pelion/core/RWLockableObject.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/LwAccumulator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Ostra {

class AdapterServer;
class ManagedObject;
class ManagedObjectType;
class ManagedProperty;
class PropertyProviderMixin;
class Version;

// propertyProvider/lockWaitWarningThresholdUS and propFetchWarningThresholdUS (10 s), read
// once per process.
int64_t GetLockWaitWarningThreshold();
int64_t GetPropFetchWarningThreshold();
// Reads pelion/extendedPropStats unless it was read already.
void LoadExtendedPropStats();
// The per-property fetch-time accumulator, or null unless extended statistics are on.
Pelion::PerfCounter::LwAccumulator* GetPropertyStatsCounter(const ManagedProperty* property);

// Adds the milliseconds between construction and destruction to the counter, if any.
class PropertyStatsTimer {
public:
   explicit PropertyStatsTimer(Pelion::PerfCounter::LwAccumulator* counter);
   ~PropertyStatsTimer();
   PropertyStatsTimer(const PropertyStatsTimer&) = delete;
   PropertyStatsTimer& operator=(const PropertyStatsTimer&) = delete;

private:
   Pelion::PerfCounter::LwAccumulator* counter;
   uint64_t start = 0;
};

// Takes the object's read lock for its lifetime when asked to.
class ReadLockGuard {
public:
   ReadLockGuard(const Pelion::System::RWLockableObject* object, bool hold);
   ~ReadLockGuard();
   ReadLockGuard(const ReadLockGuard&) = delete;
   ReadLockGuard& operator=(const ReadLockGuard&) = delete;

private:
   const Pelion::System::RWLockableObject* object;
   bool held;
};

// Calls the property's getter on the object with no arguments.
void InvokeGetter(ManagedObject* object, const ManagedProperty* property, Pelion::Ref<Any>& out);
// Logs "It took %1 microseconds to get property %2 for %3" past the fetch threshold.
void WarnSlowFetch(uint64_t elapsedUs, const ManagedProperty* property, const MoRef* object);

// One property read of a contents or changes request.
struct FetchEntry {
   // Null when the path names no property.
   ManagedProperty* property = nullptr;
   Pelion::Ref<Any> value;
   Pelion::Ref<MethodFault> fault;
   bool resolved = false;
   // The requested path (contents).
   std::string path;
   // The changed journal paths under this property (changes).
   PathOpMap::const_iterator changedBegin;
   PathOpMap::const_iterator changedEnd;
};
using FetchEntries = std::vector<FetchEntry>;

// Fetches every unresolved entry, once per property; getter failures become entry faults
// (a SecurityError as it is, anything else SystemError "unexpected error reading property").
// One result per fetch goes to `results` for the value cache.
void FetchValues(ManagedObject* object, FetchEntries& entries, std::vector<FetchResult>& results);

// The property named by the path's first element (up to the first "." or "["), or null.
ManagedProperty* FindTopLevelProperty(const ManagedObjectType* type, const std::string& path);
// The API version of the current caller, or null on a thread that serves no request.
const Version* GetCallerVersion();

// WrongThreadException without a current activation (no caller to read for) and
// InvalidStateException without an adapter server (values are never handed on unchecked).
void RequireCallerAndAdapter();

// Has the adapter server validate and filter each entry's value for the current caller: a
// refusal or a failure leaves the entry a fault instead.
void ValidateAndFilter(PropertyProviderMixin* provider, AdapterServer* adapter, bool withFilter,
                       Pelion::Object* filter, bool markContents, FetchEntries& entries);

} // namespace Ostra
