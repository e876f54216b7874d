// The per-object property journal: versioned history per path, listeners and the value cache.
#include "ostra/property/PropertyJournal.h"

#include "lib/log/panic.h"
#include "ostra/Any.h"
#include "ostra/Array.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/property/PropertyConfig.h"
#include "ostra/property/PropertyLog.h"
#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/ScopeExitGuard.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace Ostra {

using namespace JournalOp;
using Pelion::Service::kLogError;
using Pelion::Service::kLogTrivia;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

// Keeps, for one managed object, a version-stamped history of property changes, a cache of
// top-level values and the listeners to tell. Changes come in through the Record and Commit
// methods and end in RecordOpInt; readers pass the version they last received to GetChanges or
// HasChanged and learn what was stamped later. TakeVersion links the two sides: operations share
// one version until a reader takes it. History is bounded, so trimmed or pruned parts are answered
// more coarsely, as INDIRECT_CHANGE or ASSIGN. The methods ending in Int expect the caller to hold
// the journal's lock.
const char* OpName(int32_t op) {
   switch (op) {
   case kDerivedChange:
      return "DERIVED_CHANGE";
   case kAdd:
      return "ADD";
   case kRemove:
      return "REMOVE";
   case kAssign:
      return "ASSIGN";
   case kIndirectChange:
      return "INDIRECT_CHANGE";
   case kChild:
      return "CHILD";
   case kEmpty:
      return "EMPTY";
   default:
      NOT_REACHED();
   }
}

const PropertyJournalLimits& GetPropertyJournalLimits() {
   // The casts turn a negative setting into a huge unsigned number, so that limit is in effect
   // never reached.
   static const PropertyJournalLimits limits{
       static_cast<uint64_t>(ReadConfigInt64("propertyCollector/journalMaxChange", 8192)),
       static_cast<uint64_t>(ReadConfigInt64("propertyCollector/journalNumPruneThreshold", 1024)),
       static_cast<uint64_t>(ReadConfigInt64("propertyCollector/journalChangeEntryLimit", 15))};
   return limits;
}

// Keeps the rule that no pending path lies below another pending path. An existing path therefore
// needs no cleanup below it; only a newly inserted one does.
void MergePendingChange(PathOpMap& pending, const std::string& path, int32_t op) {
   for (uint32_t p = 0, next = PropertyPath::NextElement(path, p); next != PropertyPath::kNone;
        p = next, next = PropertyPath::NextElement(path, p)) {
      // `next` is the offset just past a separator, so next - 1 cuts it off: for "a.b.c" the loop
      // tests "a" and then "a.b". With "a" pending, a change of "a.b" is dropped.
      if (pending.count(path.substr(0, next - 1)) != 0) {
         return;
      }
   }
   auto found = pending.find(path);
   if (found == pending.end()) {
      auto inserted = pending.emplace(path, op).first;
      auto below = std::next(inserted);
      // Path order puts everything below a path directly after it, so the scan ends at the first
      // path that is not a descendant.
      while (below != pending.end() && PropertyPath::IsPrefixOf(below->first, path)) {
         below = pending.erase(below);
      }
      return;
   }
   // The stored code describes the whole hold: ADD then ASSIGN stays ADD, and REMOVE then ADD
   // becomes ASSIGN, because the path existed before and exists again.
   int32_t& stored = found->second;
   if (stored == kAdd) {
      if (op == kRemove) {
         pending.erase(found);
      }
   } else if (stored == kRemove) {
      stored = op == kAdd ? kAssign : op;
   } else {
      stored = op;
   }
}

namespace {

// The first element's name; paths handed in by readers may be malformed further on.

bool IsRealOp(int32_t op) {
   // CHILD and DERIVED_CHANGE do not count here: they say that something else changed, not what
   // happened to the path itself.
   return op == kAdd || op == kRemove || op == kAssign;
}

// The op that a reader sees for two real operations in a row.
int32_t MergeOps(int32_t op, int32_t next) {
   // Folding from the left, ADD, ASSIGN, REMOVE gives ADD, ADD, EMPTY, so a reader hears nothing
   // of a path that came and went. A further ADD starts again from EMPTY and gives ADD.
   switch (op) {
   case kEmpty:
      return next;
   case kAdd:
      return next == kRemove ? kEmpty : kAdd;
   case kRemove:
      return next == kRemove ? kRemove : kAssign;
   default:
      return next;
   }
}

struct OpRecord {
   int32_t op;
   int64_t version;
};

// The answer of one entry for one reader version. `indirect` means the needed history was trimmed,
// so the real operation is unknown.
struct EntryChange {
   bool changed = false;
   bool indirect = false;
   int32_t op = kEmpty;
};

// The history of a single path. Records are appended with the journal's current version, so they
// stay sorted by version, which the binary search in HasChanged needs. `baseVersion` is the
// version of the newest record trimmed away, or 0 when none was.
class Entry {
public:
   int32_t LastOp() const { return records.empty() ? kEmpty : records.back().op; }
   int64_t LastVersion() const { return records.empty() ? baseVersion : records.back().version; }
   size_t RecordCount() const { return records.size(); }
   bool Empty() const { return records.empty(); }
   void DropLast() { records.pop_back(); }

   void AddOp(int32_t op, int64_t version, uint64_t limit) {
      // Repeating the last operation only moves its version forward, so neighbouring records
      // differ in their op and a path assigned again and again keeps one record.
      if (!records.empty() && op == records.back().op) {
         records.back().version = version;
         return;
      }
      records.push_back({op, version});
      // With a limit of 2 and records at versions 3 and 5, adding one at 8 drops the first and
      // sets baseVersion to 3. A reader at 3 still gets an exact answer; a reader at 2 gets
      // INDIRECT_CHANGE.
      if (records.size() > limit) {
         baseVersion = records.front().version;
         records.erase(records.begin());
      }
   }

   bool HasRealOpSince(int64_t version) const {
      for (const OpRecord& record : records) {
         if (record.version >= version && IsRealOp(record.op)) {
            return true;
         }
      }
      return false;
   }

   EntryChange HasChanged(int64_t version) const {
      EntryChange result;
      Pelion::Service::Logger* log = GetJournalLogger();
      if (version < baseVersion) {
         result.indirect = true;
         result.op = kIndirectChange;
         result.changed = true;
         return result;
      }
      // A reader's version covers the records stamped with it, so the first record of interest is
      // the first one strictly above it.
      auto it = std::upper_bound(records.begin(), records.end(), version,
                                 [](int64_t v, const OpRecord& r) { return v < r.version; });
      if (it == records.end()) {
         LogAt(log, kLogTrivia, "[Entry::HasChanged]: upper_bound return null, op=%1, return FALSE",
               OpName(kEmpty));
         return result;
      }
      it = std::find_if(it, records.end(), [](const OpRecord& r) { return IsRealOp(r.op); });
      if (it == records.end()) {
         // Only CHILD or DERIVED_CHANGE records follow the reader's version. The caller must look
         // at `op` to tell them apart; PathChanges goes further down on CHILD.
         result.op = LastOp();
         LogAt(log, kLogTrivia, "[Entry::HasChanged]: no real change, op=%1, return TRUE",
               OpName(result.op));
         result.changed = true;
         return result;
      }
      result.op = it->op;
      LogAt(log, kLogTrivia, "[Entry::HasChanged]: initial real change op=%1", OpName(result.op));
      for (++it; it != records.end(); ++it) {
         if (!IsRealOp(it->op)) {
            continue;
         }
         LogAt(log, kLogTrivia, "[Entry::HasChanged]: merge op=%1 and nextOp=%2", OpName(result.op),
               OpName(it->op));
         result.op = MergeOps(result.op, it->op);
      }
      // ADD followed by REMOVE since the reader's version merges to EMPTY and counts as unchanged.
      result.changed = result.op != kEmpty;
      LogAt(log, kLogTrivia, "[Entry::HasChanged]: after while-loop, op=%1, return %2",
            OpName(result.op), result.changed ? "TRUE" : "FALSE");
      return result;
   }

   // A property whose sub-paths changed reads as one ASSIGN of the whole.
   void Consolidate() {
      if (records.size() == 1 && records.front().op != kChild) {
         return;
      }
      std::vector<OpRecord> merged;
      merged.reserve(records.size());
      for (const OpRecord& record : records) {
         // Once an ASSIGN is in place, later records only advance its version. ADD at 2, CHILD at
         // 4 and ASSIGN at 6 become ADD at 2 and ASSIGN at 6.
         if (!merged.empty() && merged.back().op == kAssign) {
            merged.back().version = record.version;
         } else {
            merged.push_back({record.op == kChild ? kAssign : record.op, record.version});
         }
      }
      records.swap(merged);
   }

private:
   std::vector<OpRecord> records;
   int64_t baseVersion = 0;
};

using Entries = std::map<std::string, Entry, PropertyPath::Less>;

class PropertyJournalImpl final : public PropertyJournal,
                                  public Pelion::System::LockableObjectImpl {
public:
   // `type` must be declared before `cache`, as members are initialized in declaration order and
   // the cache is sized from the type. The cache keeps that size, so a property index stays valid
   // for the journal's life.
   PropertyJournalImpl(MoRef* object, bool profileCacheSize)
       : object(object), type(object->GetManagedType()),
         cache(static_cast<size_t>(type->GetPropertyCount())), profileCacheSize(profileCacheSize),
         listeners(10) {
      listeners.max_load_factor(1.0f);
   }

   void AddListener(ChangeListener* listener, const PropertyPathSet* interest) override {
      Pelion::System::MutexLocker hold(this);
      auto found = listeners.find(listener);
      if (found != listeners.end()) {
         // Registering again replaces only the interest set; a listener has one registration.
         found->second.interest = interest;
         return;
      }
      listeners.emplace(listener, Registration{Pelion::Ref<ChangeListener>(listener), interest});
   }

   void RemoveListener(ChangeListener* listener) override {
      // Declared before the lock, so it is destroyed after it: if this was the last reference, the
      // listener's destructor runs with the journal unlocked.
      Pelion::Ref<ChangeListener> released;
      Pelion::System::MutexLocker hold(this);
      auto found = listeners.find(listener);
      if (found == listeners.end()) {
         return;
      }
      released = found->second.listener;
      listeners.erase(found);
      notifyList.erase(std::remove(notifyList.begin(), notifyList.end(), listener),
                       notifyList.end());
   }

   void NotifyAllListeners() override {
      // The swapped-out registrations live until the end of the method, outside the locked block,
      // so the listener references are released without the lock.
      Listeners dropped;
      {
         Pelion::System::MutexLocker hold(this);
         for (auto& [listener, registration] : listeners) {
            listener->NotifyChange(object, true);
         }
         dropped.swap(listeners);
         notifyList.clear();
         if (profileCacheSize) {
            cacheSize = 0;
         }
      }
   }

   void RecordAndNotifyChange(const std::string& path, int32_t op) override {
      const std::string first = PropertyPath::GetFirstName(path);
      const int32_t index = IndexOf(first);
      Pelion::System::MutexLocker hold(this);
      if (!listeners.empty()) {
         for (auto& [listener, registration] : listeners) {
            // Listeners hear of the change before it is recorded. Since the lock is held
            // throughout, another thread they wake cannot read the journal until the record is in
            // place.
            if (IsInterested(*registration.interest, first)) {
               listener->NotifyChange(object, false);
            }
         }
         RecordOpInt(op, path);
      } else {
         LogAt(GetProviderLogger(), kLogTrivia,
               "[RecordAndNotifyChangeInt] No listeners on %1 - bailing out", object->GetId());
      }
      // The slot is dropped without listeners too, although no history is kept then; otherwise a
      // lookup would still return the value from before the change.
      ResetSlot(index, "[RecordAndNotifyChange] Removing stored value for property %1", first);
   }

   void RecordOp(int32_t op, const PropertyPath& path) override {
      const std::string first = PropertyPath::GetFirstName(path.GetText());
      const int32_t index = IndexOf(first);
      Pelion::System::MutexLocker hold(this);
      RecordOpInt(op, path.GetText());
      ResetSlot(index, "[RecordOp] Removing stored value for property %1", first);
   }

   void RecordInvalidate() override {
      Pelion::System::MutexLocker hold(this);
      // The empty path makes RecordOpInt clear all entries, whatever the op. GetChanges then finds
      // no history and answers INDIRECT_CHANGE for every requested path.
      RecordOpInt(kAssign, std::string());
      LogAt(GetProviderLogger(), kLogTrivia,
            "[RecordInvalidate] Removing all stored property values");
      for (CachedValue& slot : cache) {
         slot = CachedValue();
      }
      if (profileCacheSize) {
         cacheSize = 0;
      }
   }

   void CommitChangesAndNotify(const PathOpMap& pending,
                               const std::vector<FetchResult>& results) override {
      Pelion::Service::Logger* log = GetProviderLogger();
      if (!results.empty()) {
         Pelion::System::MutexLocker hold(this);
         LogAt(log, kLogVerbose, "[CommitChangesAndNotify] Updating cached values");
         // New values and their history go in under one lock, so a reader that sees the changes
         // also gets the values that belong to them.
         UpdateValuesInt(results);
         RecordAndNotifyChangeInt(pending);
         return;
      }
      // This lookup uses only the type, not the journal's state, so it can be done before taking
      // the lock.
      std::vector<int32_t> indices = TopLevelIndices(pending);
      Pelion::System::MutexLocker hold(this);
      LogAt(log, kLogTrivia, "[CommitChangesAndNotify] Preparing properties to invalidate");
      for (const auto& [path, op] : pending) {
         LogAt(log, kLogTrivia, "[CommitChangesAndNotify] Will invalidate property %1.", path);
      }
      for (int32_t index : indices) {
         LogAt(log, kLogTrivia,
               "[RecordInvalidateNotLocked] Removing stored value for property at index %1", index);
         ClearSlot(index);
      }
      RecordAndNotifyChangeInt(pending);
   }

   void LookupCachedValues(const PropertyPathSet& paths, CachedValues& out) override {
      std::vector<int32_t> indices = TopLevelIndices(paths);
      // The size can be read without the lock because the cache is never resized after
      // construction. Slots of `out` without a cached value are left as they were.
      out.resize(cache.size());
      Pelion::System::MutexLocker hold(this);
      for (int32_t index : indices) {
         if (cache[index].found) {
            out[index] = cache[index];
         }
      }
   }

   CachedValue LookupCachedValue(const DataField* property) override {
      // The property must belong to this object's type: neither the cast nor the index is checked.
      int32_t index = static_cast<const ManagedProperty*>(property)->GetIndex();
      Pelion::System::MutexLocker hold(this);
      return cache[index];
   }

   void StoreCachedValue(const DataField* property, const CachedValue& value) override {
      FetchResult result{
          static_cast<uint32_t>(static_cast<const ManagedProperty*>(property)->GetIndex()),
          value.value, value.fault, value.found};
      Pelion::System::MutexLocker hold(this);
      UpdateValuesInt({result});
   }

   void StoreCachedValues(const std::vector<FetchResult>& results) override {
      Pelion::System::MutexLocker hold(this);
      UpdateValuesInt(results);
   }

   int64_t GetChanges(int64_t version, const PropertyPathSet& paths, bool reportSubPaths,
                      PathOpMap& changed, CachedValues& cached) override {
      Pelion::System::MutexLocker hold(this);
      // CopyTopLevelSlots writes by property index, so the output needs a slot for each property
      // first.
      if (cached.size() < cache.size()) {
         cached.resize(cache.size());
      }
      // Without a starting version or any history no precise answer exists, so every path is
      // reported as INDIRECT_CHANGE, along with the cached values there are.
      if (version == 0 || entries.empty()) {
         for (const std::string& path : paths) {
            changed[path] = kIndirectChange;
         }
         CopyTopLevelSlots(paths, cached);
         return TakeVersion();
      }
      if (version == currentVersion) {
         return version;
      }
      PropertyPathSet touched;
      for (const std::string& path : paths) {
         if (PathChanges(version, path, reportSubPaths, changed)) {
            touched.insert(path);
         }
      }
      CopyTopLevelSlots(touched, cached);
      // A reader with nothing to report keeps its version, so later operations go on sharing the
      // current one.
      return changed.empty() ? version : TakeVersion();
   }

   bool HasChanged(int64_t version, const PropertyPathSet& paths) override {
      Pelion::System::MutexLocker hold(this);
      // TakeVersion hands out only versions below currentVersion, so a higher one cannot have come
      // from this journal.
      if (version > currentVersion) {
         LogAt(GetJournalLogger(), kLogWarning,
               "[HasChanged](base%1, cur%2): Detected possible moId reuse", version,
               currentVersion);
         return true;
      }
      if (version == 0 || entries.empty()) {
         return true;
      }
      if (version == currentVersion) {
         LogAt(GetJournalLogger(), kLogTrivia,
               "[HasChanged](base%1, cur%2): base == cur; return TRUE", version, version);
         return true;
      }
      for (const std::string& path : paths) {
         // Looking at the path and its ancestors is enough, since a change further down leaves
         // CHILD on each of them. The answer can be too broad: a change of "a.c" stamps "a" and so
         // also gives true for "a.b".
         for (uint32_t p = 0; p != PropertyPath::kNone; p = PropertyPath::NextElement(path, p)) {
            auto found = entries.find(PropertyPath::GetPrefix(path, p));
            if (found != entries.end() && found->second.LastVersion() > version) {
               return true;
            }
         }
      }
      return false;
   }

   int64_t GetVersion() override {
      Pelion::System::MutexLocker hold(this);
      return TakeVersion();
   }

   MoRef* GetMoRef() const override { return object; }

   void ReportStats(Pelion::PerfCounter::LwStatsBuilder& builder) override {
      Pelion::System::MutexLocker hold(this);
      uint64_t versions = 0;
      uint64_t size = 0;
      for (const auto& [path, entry] : entries) {
         versions += entry.RecordCount();
         // Sizes are estimates: the string's capacity plus fixed amounts per record and per entry.
         size += path.capacity() + 12 * entry.RecordCount() + 28;
      }
      for (const auto& [name, version] : lastChangeByTopLevel) {
         size += name.capacity() + 16;
      }
      builder.PushName("PropertyJournal");
      builder.AddSample("NumJournalEntries", static_cast<int64_t>(entries.size()));
      builder.AddSample("TotalEntryVersions", static_cast<int64_t>(versions));
      builder.AddSample("TotalSize", static_cast<int64_t>(size));
      // Stays 0 unless cache size profiling is on, as the updates of cacheSize depend on that
      // setting.
      builder.AddSample("CacheSize", static_cast<int64_t>(cacheSize));
      builder.AddSample("Listeners", static_cast<int64_t>(listeners.size()));
      builder.AddSample("Overflows", static_cast<int64_t>(overflows));
      builder.PopName();
   }

private:
   struct Registration {
      Pelion::Ref<ChangeListener> listener;
      const PropertyPathSet* interest;
   };
   using Listeners = std::unordered_map<ChangeListener*, Registration>;

   static bool IsInterested(const PropertyPathSet& interest, const std::string& first) {
      // Only the first element counts, so a listener interested in "a.b" is also told of a change
      // of "a.c". Path order makes lower_bound land on the name itself or on the first path below
      // it.
      auto it = interest.lower_bound(first);
      return it != interest.end() && PropertyPath::IsPrefixOf(*it, first);
   }

   // The index of the type's property `name`, -1 when it has none.
   int32_t IndexOf(const std::string& name) const {
      ManagedProperty* property = type->FindProperty(name);
      return property != nullptr ? property->GetIndex() : -1;
   }

   void ClearSlot(int32_t index) {
      // IndexOf gives -1 for a name that is no property of the type; there is no slot to clear
      // then.
      if (index < 0 || static_cast<size_t>(index) >= cache.size()) {
         return;
      }
      CachedValue& slot = cache[index];
      if (profileCacheSize && slot.found) {
         cacheSize -= GetMemorySize(slot.value.Get(), false);
      }
      slot = CachedValue();
   }

   void ResetSlot(int32_t index, const char* message, const std::string& name) {
      LogAt(GetProviderLogger(), kLogTrivia, message, name);
      ClearSlot(index);
   }

   void UpdateValuesInt(const std::vector<FetchResult>& results) {
      for (const FetchResult& result : results) {
         // The index is not checked, so each result must carry the index of a property of this
         // object's type.
         CachedValue& slot = cache[result.index];
         if (profileCacheSize) {
            cacheSize += GetMemorySize(result.value.Get(), false);
            if (slot.found) {
               cacheSize -= GetMemorySize(slot.value.Get(), false);
            }
         }
         LogAt(GetProviderLogger(), kLogTrivia,
               "[UpdateValuesInt] Updating stored value for property at index %1", result.index);
         slot.value = result.value;
         slot.fault = result.fault;
         slot.found = result.found;
      }
   }

   int64_t TakeVersion() {
      // With currentVersion at 5 and operations stamped 5, the first call moves it to 6 and
      // returns 5. Further calls return 5 again until RecordOpInt clears the flag, and the next
      // operation is stamped 6, above what the reader holds.
      if (!versionTaken) {
         ++currentVersion;
         versionTaken = true;
      }
      return currentVersion - 1;
   }

   static const std::string& PathOf(const std::string& path) { return path; }
   static const std::string& PathOf(const PathOpMap::value_type& entry) { return entry.first; }

   // The property indices of the paths' first elements, repeats of adjacent paths once; a
   // name that is no property of the type is passed over.
   template <typename Paths> std::vector<int32_t> TopLevelIndices(const Paths& paths) const {
      std::vector<int32_t> indices;
      std::string last;
      for (const auto& element : paths) {
         std::string first = PropertyPath::GetFirstName(PathOf(element));
         // Both kinds of container are in path order, so paths of one property are neighbours:
         // "a.b", "a.c" and "d" give the index of "a" once and then that of "d".
         if (first == last) {
            continue;
         }
         last = first;
         if (ManagedProperty* property = type->FindProperty(first)) {
            indices.push_back(property->GetIndex());
         }
      }
      return indices;
   }

   void CopyTopLevelSlots(const PropertyPathSet& paths, CachedValues& cached) {
      for (int32_t index : TopLevelIndices(paths)) {
         if (cache[index].found) {
            cached[index] = cache[index];
         }
      }
   }

   void RecordOpInt(int32_t op, const std::string& path) {
      Pelion::Service::Logger* log = GetJournalLogger();
      LogAt(GetProviderLogger(), kLogTrivia, "[RecordOpInt] RecordOpInt called for %1.", path);
      // Cleared before the early returns, so that clearing the journal also makes the next
      // TakeVersion move on to a new version.
      versionTaken = false;
      if (path.empty()) {
         LogAt(log, kLogTrivia, "[RecordOpInt] propPath empty; _journalEntries.clear()");
         entries.clear();
         return;
      }
      if (listeners.empty()) {
         LogAt(log, kLogTrivia, "[RecordOpInt] %1 _listeners.empty(), RETURN", path);
         return;
      }
      const PropertyJournalLimits& limits = GetPropertyJournalLimits();
      // At the limit the whole history goes, and this operation is not recorded either. While
      // `entries` is empty, GetChanges reports each requested path as INDIRECT_CHANGE.
      if (entries.size() >= limits.journalMaxChange) {
         LogAt(log, kLogTrivia,
               "Clearing journal: Unbounded growth detected during RecordOp: %1, %2", path,
               OpName(op));
         entries.clear();
         lastChangeByTopLevel.clear();
         ++currentVersion;
         return;
      }
      for (uint32_t p = 0, next = PropertyPath::NextElement(path, p); next != PropertyPath::kNone;
           p = next, next = PropertyPath::NextElement(path, p)) {
         std::string ancestor = path.substr(0, next - 1);
         auto found = entries.find(ancestor);
         // This ancestor was already stamped since a reader last took a version. If that was
         // CHILD, nothing needs adding. If it was an operation on the ancestor itself, it covers
         // this change: after ASSIGN of "a" at 5, a change of "a.b" at 5 is not recorded.
         if (found != entries.end() && found->second.LastVersion() == currentVersion) {
            if (found->second.LastOp() == kChild) {
               continue;
            }
            return;
         }
         if (found == entries.end()) {
            found = entries.emplace(ancestor, Entry()).first;
         }
         // Must run before AddOp, since it compares the new operation with the entry's last one.
         ValidateChange(found, kChild);
         found->second.AddOp(kChild, currentVersion, limits.journalChangeEntryLimit);
         if (p == 0) {
            lastChangeByTopLevel[ancestor] = currentVersion;
         }
      }
      auto self = entries.try_emplace(path).first;
      ValidateChange(self, op);
      self->second.AddOp(op, currentVersion, limits.journalChangeEntryLimit);
      if (PropertyPath::NextElement(path, 0) == PropertyPath::kNone) {
         lastChangeByTopLevel[path] = currentVersion;
      }
      // The operation just recorded covers whatever happened below the path in the same version,
      // so those newest records go. Older records stay for readers with older versions, and an
      // entry left without records is removed.
      for (auto below = std::next(self);
           below != entries.end() && PropertyPath::IsPrefixOf(below->first, path);) {
         if (below->second.LastVersion() == currentVersion) {
            below->second.DropLast();
            if (below->second.Empty()) {
               below = entries.erase(below);
               continue;
            }
         }
         ++below;
      }
      // Adding or removing an element also changes the length of its container. The nested call
      // passes DERIVED_CHANGE, so it does not recurse again; it may prune entries, so `self` must
      // not be used after it.
      if (op == kAdd || op == kRemove) {
         RecordOpInt(kDerivedChange, PropertyPath::GetParent(path) + ".length");
      }
      Prune();
   }

   // Whether some proper prefix of the entry's path had a real operation at or after the
   // entry's last version.
   bool AncestorReplaced(const std::string& path, int64_t since) const {
      // HasRealOpSince includes the given version itself, because operations between two takes
      // share one version and their order cannot be told from the numbers.
      for (uint32_t p = 0, next = PropertyPath::NextElement(path, p); next != PropertyPath::kNone;
           p = next, next = PropertyPath::NextElement(path, p)) {
         auto found = entries.find(path.substr(0, next - 1));
         if (found != entries.end() && found->second.HasRealOpSince(since)) {
            return true;
         }
      }
      return false;
   }

   // Logs operation sequences that break the journal's rules; changes nothing.
   void ValidateChange(Entries::iterator entry, int32_t op) {
      const std::string& path = entry->first;
      const Entry& e = entry->second;
      if (e.Empty()) {
         return;
      }
      Pelion::Service::Logger* log = GetJournalLogger();
      // The checks below exist only for their log messages, so the walk over ancestors and
      // descendants is skipped when errors are not logged.
      if (!LogEnabled(log, kLogError)) {
         return;
      }
      if (op == kAdd) {
         if (e.LastOp() != kRemove) {
            // A replaced ancestor brings new content, so an ADD below it is legitimate even though
            // no REMOVE of this path was recorded.
            if (AncestorReplaced(path, e.LastVersion())) {
               return;
            }
            Pelion::Service::Log(log, kLogError,
                                 "[ValidateChange]INVALID operations on path %1: lastOp=%2, "
                                 "thisOp=%3 - ADD can only follow REMOVE",
                                 path, OpName(e.LastOp()), OpName(kAdd));
         }
         // A descendant stamped later than this path's last record changed while the path was
         // recorded as removed, or at least before this ADD.
         for (auto below = std::next(entry);
              below != entries.end() && PropertyPath::IsPrefixOf(below->first, path); ++below) {
            if (below->second.LastVersion() > e.LastVersion()) {
               Pelion::Service::Log(
                   log, kLogError,
                   "[ValidateChange]INVALID operations on path %1: lastOp=%2@v%3, thisOp=%4@v%5 "
                   "- there was operation %6@v%7 on subproperty %8",
                   path, e.LastOp(), e.LastVersion(), OpName(kAdd), currentVersion,
                   OpName(below->second.LastOp()), below->second.LastVersion(), below->first);
            }
         }
         return;
      }
      // This also covers the CHILD marks that RecordOpInt puts on ancestors, so a change below a
      // removed path is logged too.
      if (e.LastOp() == kRemove && !AncestorReplaced(path, e.LastVersion())) {
         Pelion::Service::Log(log, kLogError,
                              "[ValidateChange]INVALID operations on path %1: lastOp=%2, "
                              "thisOp=%3 - no other operation except ADD can follow REMOVE.",
                              path, OpName(kRemove), OpName(op));
      }
   }

   void Prune() {
      const uint64_t threshold = GetPropertyJournalLimits().journalNumPruneThreshold;
      if (entries.size() <= threshold) {
         return;
      }
      // Works on a sorted copy, oldest change first, because the loop updates
      // lastChangeByTopLevel. Detail is thus lost first for the properties that have been quiet
      // longest.
      std::vector<std::pair<std::string, int64_t>> byAge(lastChangeByTopLevel.begin(),
                                                         lastChangeByTopLevel.end());
      std::stable_sort(byAge.begin(), byAge.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
      Pelion::Service::Logger* log = GetJournalLogger();
      for (const auto& [name, version] : byAge) {
         size_t before = entries.size();
         auto own = entries.find(name);
         // A property can be listed here without an entry of its own, for example after
         // RecordInvalidate, which clears `entries` alone. The scan then starts where its
         // sub-paths would be.
         auto below = own != entries.end() ? std::next(own) : entries.lower_bound(name);
         while (below != entries.end() && PropertyPath::IsPrefixOf(below->first, name)) {
            if (below->first == name) {
               ++below;
               continue;
            }
            below = entries.erase(below);
         }
         if (own != entries.end()) {
            // The entries below are gone, so a CHILD record here would mislead PathChanges: asked
            // for "a.b", it would go on from "a", find no entry and report no change. As ASSIGN,
            // "a" answers for everything below it.
            own->second.Consolidate();
         }
         LogAt(log, kLogTrivia,
               "[Prune] PRUNE(in_cur%1, _journal.size:=%2->%3); consolidated (%4, %5)",
               currentVersion, before, entries.size(), name, version);
         // Moves the property to the end of the order for the next pruning, so that others are
         // consolidated before it.
         lastChangeByTopLevel[name] = currentVersion;
         if (entries.size() <= threshold) {
            return;
         }
      }
      LogAt(log, kLogTrivia, "[PropertyJournal] PRUNE(in_cur%1, _journal.size:=%2->0)",
            currentVersion, entries.size());
      // Reached when every listed property was consolidated and the count is still above the
      // threshold.
      entries.clear();
   }

   bool PathChanges(int64_t version, const std::string& path, bool reportSubPaths,
                    PathOpMap& changed) {
      Entries::iterator own = entries.end();
      for (uint32_t p = 0; p != PropertyPath::kNone; p = PropertyPath::NextElement(path, p)) {
         std::string prefix = PropertyPath::GetPrefix(path, p);
         auto found = entries.find(prefix);
         // Each ancestor of a changed path has an entry, so a missing one means that nothing is
         // recorded for this path or below it.
         if (found == entries.end()) {
            return false;
         }
         EntryChange change = found->second.HasChanged(version);
         if (change.indirect) {
            ++overflows;
            changed[path] = kIndirectChange;
            return true;
         }
         if (!change.changed) {
            return false;
         }
         if (change.op == kDerivedChange) {
            // DERIVED_CHANGE is internal to the journal; a reader that asked for the path sees a
            // plain ASSIGN.
            changed[path] = kAssign;
            return true;
         }
         if (change.op != kChild) {
            // An operation on a proper ancestor replaced the requested path along with it. For
            // "a.b", ADD on "a.b" is reported as ADD, but ADD on "a" as ASSIGN of "a.b".
            changed[path] = prefix.size() == path.size() ? change.op : kAssign;
            return true;
         }
         own = found;
      }
      // Every prefix, the path itself included, answered CHILD, so the changes lie below it. With
      // "a.b.c" assigned and "a.b" requested, the answer is ASSIGN of "a.b" here, or of "a.b.c"
      // with sub-paths.
      if (!reportSubPaths) {
         changed[path] = kAssign;
         return true;
      }
      bool reported = false;
      // `own` is the entry of the full path now, since the last prefix tested is the path itself.
      auto it = std::next(own);
      while (it != entries.end() && PropertyPath::IsPrefixOf(it->first, path)) {
         EntryChange change = it->second.HasChanged(version);
         // CHILD says that the change is further down, and the next entry in path order is where
         // to look.
         if (change.changed && change.op == kChild) {
            ++it;
            continue;
         }
         // A derived length is not reported on its own here; the ADD or REMOVE that caused it has
         // its own entry.
         if (change.changed && change.op != kDerivedChange) {
            changed.emplace(it->first, change.op);
            reported = true;
         }
         // Whatever was decided for this entry holds for its whole subtree, so the descendants are
         // passed over. An operation reported here already covers them.
         const std::string& skipped = it->first;
         auto next = std::next(it);
         while (next != entries.end() && PropertyPath::IsPrefixOf(next->first, skipped)) {
            ++next;
         }
         it = next;
      }
      return reported;
   }

   void RecordAndNotifyChangeInt(const PathOpMap& pending) {
      if (listeners.empty()) {
         LogAt(GetProviderLogger(), kLogTrivia,
               "[RecordAndNotifyChangeInt] No listeners on %1 - bailing out", object->GetId());
         return;
      }
      // Empties the list on every way out, an exception from a listener included, so no raw
      // pointer is left for the next batch.
      Pelion::ScopeExitGuard clear([this] { notifyList.clear(); });
      for (const auto& [path, op] : pending) {
         std::string first = PropertyPath::GetFirstName(path);
         for (auto& [listener, registration] : listeners) {
            // A listener joins the list once, however many paths concern it: with "a.b", "a.c" and
            // "d" pending, one interested in "a" and "d" gets a single call.
            if (IsInterested(*registration.interest, first) &&
                std::find(notifyList.begin(), notifyList.end(), listener) == notifyList.end()) {
               notifyList.push_back(listener);
            }
         }
         RecordOpInt(op, path);
      }
      // The calls come after the whole batch is recorded, still under the lock.
      for (ChangeListener* listener : notifyList) {
         listener->NotifyChange(object, false);
      }
   }

   MoRef* const object;
   ManagedObjectType* const type;
   CachedValues cache;
   Entries entries;
   // The version of each property's latest change, by the name of its first path element. Prune
   // takes its order from it.
   std::map<std::string, int64_t, PropertyPath::Less> lastChangeByTopLevel;
   // True once a reader has been given the version of the latest operations; the next operation
   // resets it.
   bool versionTaken = false;
   const bool profileCacheSize;
   int64_t currentVersion = 1;
   // Counts the paths answered with INDIRECT_CHANGE because an entry had been trimmed past the
   // reader's version.
   uint64_t overflows = 0;
   Listeners listeners;
   // Listeners to call for the batch in progress; the pointers are not owned, the references are
   // in `listeners`.
   std::vector<ChangeListener*> notifyList;
   uint64_t cacheSize = 0;
};

} // namespace

void CreatePropertyJournal(MoRef* object, Pelion::Ref<PropertyJournal>& out) {
   // Read when the first journal is created and then shared by all, so a later change of the
   // setting has no effect.
   static const bool profileCacheSize = ReadConfigBool("pelion/profilePropCacheSize", false);
   out = new PropertyJournalImpl(object, profileCacheSize);
}

} // namespace Ostra
