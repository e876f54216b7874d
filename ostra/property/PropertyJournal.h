// The change journal of one managed object and the listeners it tells of changes.
#pragma once

#include "ostra/PropertyPath.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/LwStatsProvider.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Ostra {

class Any;
class DataField;
class MoRef;

// Operation codes of the journal. ADD, REMOVE and ASSIGN are the real operations; CHILD marks
// the ancestors of a changed path; INDIRECT_CHANGE and EMPTY are only answers.
namespace JournalOp {
constexpr int32_t kDerivedChange = -1;
constexpr int32_t kAdd = 0;
constexpr int32_t kRemove = 1;
constexpr int32_t kAssign = 2;
constexpr int32_t kIndirectChange = 3;
constexpr int32_t kChild = 4;
constexpr int32_t kEmpty = 5;
} // namespace JournalOp

// "DERIVED_CHANGE" .. "EMPTY"; any other code stops the process.
const char* OpName(int32_t op);

// Path to operation code, in path order: the pending changes of a write hold and the
// changes a query reports.
using PathOpMap = std::map<std::string, int32_t, PropertyPath::Less>;

// Merges an operation into the pending changes of a write hold: an operation on an ancestor
// already there covers it, a new path replaces what lies below it, and ADD then REMOVE
// cancel out.
void MergePendingChange(PathOpMap& pending, const std::string& path, int32_t op);

// A cached top-level value: the property's value or, with `fault`, what its getter threw.
struct CachedValue {
   Pelion::Ref<Any> value;
   bool fault = false;
   bool found = false;
};
// One slot per property of the object's type, by property index.
using CachedValues = std::vector<CachedValue>;

// A fetched top-level value for the cache.
struct FetchResult {
   uint32_t index = 0;
   Pelion::Ref<Any> value;
   bool fault = false;
   bool found = false;
};

// Told that an object changed: `all` is true when the journal drops all its listeners.
class ChangeListener : public virtual Pelion::Object {
public:
   virtual void NotifyChange(MoRef* object, bool all) = 0;
};

// Versions are per journal, starting at 1; a reader's version 0 means "never read". Every
// operation takes the journal's own lock; listeners are called with it held.
class PropertyJournal : public virtual Pelion::Object,
                        public virtual Pelion::PerfCounter::LwStatsProvider {
public:
   // The interest set belongs to the listener and must stay valid while it is registered.
   virtual void AddListener(ChangeListener* listener, const PropertyPathSet* interest) = 0;
   virtual void RemoveListener(ChangeListener* listener) = 0;
   // Tells every listener (with `all` true), then drops them all.
   virtual void NotifyAllListeners() = 0;
   // A change made outside a write hold: tells the interested listeners and records it.
   virtual void RecordAndNotifyChange(const std::string& path, int32_t op) = 0;
   // Records without telling anyone.
   virtual void RecordOp(int32_t op, const PropertyPath& path) = 0;
   // Forgets all history and all cached values.
   virtual void RecordInvalidate() = 0;
   // Applies a write hold's batch: with results, stores them as cached values; without,
   // drops the cached values of the changed properties.
   virtual void CommitChangesAndNotify(const PathOpMap& pending,
                                       const std::vector<FetchResult>& results) = 0;
   // Copies the found cached values of the paths' properties into `out`, sized to the type.
   virtual void LookupCachedValues(const PropertyPathSet& paths, CachedValues& out) = 0;
   virtual CachedValue LookupCachedValue(const DataField* property) = 0;
   virtual void StoreCachedValue(const DataField* property, const CachedValue& value) = 0;
   virtual void StoreCachedValues(const std::vector<FetchResult>& results) = 0;
   // The changes of the paths since `version` into `changed` (sub-paths of a requested path
   // only with `reportSubPaths`), the cached values of their properties into `cached`; the
   // version to present next time.
   virtual int64_t GetChanges(int64_t version, const PropertyPathSet& paths, bool reportSubPaths,
                              PathOpMap& changed, CachedValues& cached) = 0;
   // True unless the journal can tell that none of the paths changed since `version`.
   virtual bool HasChanged(int64_t version, const PropertyPathSet& paths) = 0;
   virtual int64_t GetVersion() = 0;
   virtual MoRef* GetMoRef() const = 0;
};

// A journal for the object of `object`, which must outlive it.
void CreatePropertyJournal(MoRef* object, Pelion::Ref<PropertyJournal>& out);

// The process-wide limits, read from the configuration when first needed.
struct PropertyJournalLimits {
   uint64_t journalMaxChange;
   uint64_t journalNumPruneThreshold;
   uint64_t journalChangeEntryLimit;
};
const PropertyJournalLimits& GetPropertyJournalLimits();

} // namespace Ostra
