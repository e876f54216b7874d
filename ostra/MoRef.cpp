// The interning table of managed-object references and its sweep.
#include "ostra/MoRef.h"

#include "ostra/CheckedCast.h"
#include "ostra/ManagedObject.h"
#include "ostra/ManagedObjectType.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/main/App.h"
#include "pelion/system/ScheduledItem.h"
#include "pelion/system/ThreadPool.h"

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Ostra {

// Keeps one shared reference object for each combination of managed type, id and server GUID, and
// binds local objects to ids. The table is split into shards, each with its own lock, and a key's
// hash picks the shard. References of different types to the same id and server share one entry,
// which holds the strings and the bound object. Create finds or adds references, while a repeating
// sweep drops those that only the table still holds. A reference points into its entry without
// owning it, so a node must outlive every reference made from it.
struct MoRefEntry {
   std::string id;
   std::unique_ptr<std::string> serverGuid; // null: the local server
   Pelion::Ref<ManagedObject> bound;
   std::string boundText;
};

namespace {

constexpr size_t kShardCount = 127;
constexpr size_t kShardsPerSweep = 3;
constexpr int64_t kSweepIntervalUs = 1000000;

// Borrows its strings: a lookup key points at the caller's, a stored key at the entry's. The hash
// is computed once and serves for both the shard and the bucket.
struct Key {
   const std::string* id;
   const std::string* guid; // null or non-empty
   size_t hash;
};

// `primary` is the first reference made and `others` holds those of further types. Members are
// destroyed in reverse order, so the entry goes after the references that point to it.
struct Node {
   std::unique_ptr<MoRefEntry> entry;
   Pelion::Ref<MoRef> primary;
   std::unique_ptr<std::vector<Pelion::Ref<MoRef>>> others;
};

struct KeyHash {
   size_t operator()(const Key& k) const noexcept { return k.hash; }
};
struct KeyEqual {
   bool operator()(const Key& a, const Key& b) const noexcept {
      if (*a.id != *b.id) {
         return false;
      }
      // A local key matches only another local key; two keys with GUIDs compare the texts.
      if (a.guid == nullptr || b.guid == nullptr) {
         return a.guid == b.guid;
      }
      return *a.guid == *b.guid;
   }
};

// Keys point into the node's own entry, so a node never moves once inserted.
using ShardMap = std::unordered_map<Key, std::unique_ptr<Node>, KeyHash, KeyEqual>;

struct Shard {
   Pelion::Ref<Pelion::System::Mutex> lock;
   ShardMap nodes{10};
   Shard() {
      Pelion::System::GetSystemFactory()->CreateMutex(lock);
      nodes.max_load_factor(1.0f);
   }
};

struct Table {
   Shard shards[kShardCount];
   // Atomic, so sweeps running at the same time draw different numbers.
   std::atomic<uint32_t> counter{0};
};

Table& GetTable() {
   static Table table;
   return table;
}

// Built before main so the shards' locks exist before any thread can race for them.
[[maybe_unused]] const Table& kBuiltAtLoad = GetTable();

std::atomic<bool> useFakeServerGuid{false};

// Without a GUID the hash is that of the id alone. Bind and Unbind recompute it from the entry, so
// it must depend on nothing but these two strings.
size_t HashOf(const std::string& id, const std::string* guid) {
   size_t hash = std::hash<std::string>()(id);
   if (guid != nullptr) {
      hash ^= std::hash<std::string>()(*guid);
   }
   return hash;
}

Shard& ShardOf(size_t hash) {
   return GetTable().shards[hash % kShardCount];
}

size_t NextPrimeAtLeast(size_t n) {
   auto prime = [](size_t v) {
      if (v < 2) return false;
      for (size_t d = 2; d * d <= v; ++d) {
         if (v % d == 0) return false;
      }
      return true;
   };
   while (!prime(n)) {
      ++n;
   }
   return n;
}

void SweepShard(Shard& shard) {
   Pelion::System::MutexLocker guard(*shard.lock);
   for (auto it = shard.nodes.begin(); it != shard.nodes.end();) {
      Node& node = *it->second;
      // A count of 1 means that only the table holds it. Create hands out table references under
      // this same lock, so nobody can obtain a new one between the test and the release.
      if (node.primary && node.primary->GetRefCount() == 1) {
         node.primary.Reset();
      }
      if (node.others) {
         auto& others = *node.others;
         std::erase_if(others, [](const Pelion::Ref<MoRef>& r) { return r->GetRefCount() < 2; });
         // A node without a primary is erased below, so a surviving reference must move up. If the
         // primary goes and two others remain, the last becomes primary and one stays in the list.
         if (!node.primary && !others.empty()) {
            node.primary = std::move(others.back());
            others.pop_back();
         }
         if (others.empty()) {
            node.others.reset();
         }
      }
      it = node.primary ? std::next(it) : shard.nodes.erase(it);
   }
   // A table that has emptied keeps its buckets; rebuilding it gives them back.
   if (static_cast<double>(shard.nodes.size()) / shard.nodes.bucket_count() < 0.25) {
      ShardMap fresh(10);
      fresh.max_load_factor(1.0f);
      for (auto& [key, node] : shard.nodes) {
         // Only the owning pointer moves; node and entry keep their addresses, so the copied keys
         // and the references stay valid.
         fresh.emplace(key, std::move(node));
      }
      shard.nodes.swap(fresh);
   }
}

} // namespace

Pelion::Ref<MoRef> MoRef::Create(ManagedObjectType* type, const std::string& id,
                                 const std::string& serverGuid) {
   // An empty GUID becomes null here, which keeps the rule that a key's GUID is null or non-empty.
   const std::string* guid = serverGuid.empty() ? nullptr : &serverGuid;
   Key key{&id, guid, HashOf(id, guid)};
   Shard& shard = ShardOf(key.hash);
   Pelion::System::MutexLocker guard(*shard.lock);
   auto found = shard.nodes.find(key);
   if (found != shard.nodes.end()) {
      Node& node = *found->second;
      if (node.primary && node.primary->type == type) {
         return node.primary;
      }
      if (node.others) {
         for (const Pelion::Ref<MoRef>& other : *node.others) {
            if (other->type == type) {
               return other;
            }
         }
      } else {
         node.others = std::make_unique<std::vector<Pelion::Ref<MoRef>>>();
      }
      // The id is known but not with this type, so the new reference shares the existing entry,
      // and with it any bound object.
      Pelion::Ref<MoRef> made(new MoRef(type, node.entry.get()));
      node.others->push_back(made);
      return made;
   }
   // Grows before inserting, ahead of the map's own limit of 1.0. With 13 buckets, 10 nodes give
   // 0.77, so the map asks for the first prime from 26 up, which is 29; 9 nodes give 0.69 and
   // change nothing.
   if (shard.nodes.bucket_count() > 0 &&
       static_cast<double>(shard.nodes.size()) / shard.nodes.bucket_count() >= 0.75) {
      shard.nodes.rehash(NextPrimeAtLeast(2 * shard.nodes.bucket_count()));
   }
   auto node = std::make_unique<Node>();
   node->entry = std::make_unique<MoRefEntry>();
   node->entry->id = id;
   if (guid != nullptr) {
      node->entry->serverGuid = std::make_unique<std::string>(*guid);
   }
   node->primary = new MoRef(type, node->entry.get());
   Pelion::Ref<MoRef> result = node->primary;
   // The stored key must point at the entry's strings, since the caller's may be gone after the
   // call. It is built before the node is moved into the map.
   Key stored{&node->entry->id, node->entry->serverGuid.get(), key.hash};
   shard.nodes.emplace(stored, std::move(node));
   return result;
}

bool MoRef::Equals(const MoRef* a, const MoRef* b) {
   if (a == b) {
      return true;
   }
   if (a == nullptr || b == nullptr) {
      return false;
   }
   // References of different types to one id share an entry, so the pointer test settles them
   // without reading text. Two entries with the same id differ in their GUID and still count as
   // equal.
   return a->entry == b->entry || a->entry->id == b->entry->id;
}

const std::string& MoRef::GetId() const noexcept {
   return entry->id;
}

const std::string* MoRef::GetServerGuid() const noexcept {
   return entry->serverGuid.get();
}

// A null type leaves the part before the colon empty, as in ":f-1" for the id "f-1".
std::string MoRef::ToString() const {
   return (type != nullptr ? type->GetName() : std::string()) + ":" + entry->id;
}

Type* MoRef::GetType() const {
   return Ostra::GetType<MoRef>();
}

// The strings belong to the shared entry, so two references to the same entry each count them.
uint32_t MoRef::GetSize(SizeFn sizeFn) const {
   uint32_t total = sizeFn(sizeof(MoRef)) + sizeFn(static_cast<uint32_t>(entry->id.capacity()));
   if (entry->serverGuid) {
      total += sizeFn(static_cast<uint32_t>(entry->serverGuid->capacity()));
   }
   return total;
}

// Null or a value of another class makes the cast yield null, so the answer is false and nothing
// is thrown.
bool MoRef::IsEqual(const Any* other, bool) const {
   return Equals(this, dynamic_cast<const MoRef*>(other));
}

void MoRef::DiffProperties(const Any* other, const std::string& prefix, DiffResult& out) const {
   if (!IsEqual(other, false)) {
      out.changed.push_back(prefix);
   }
}

namespace {

Shard& ShardOfEntry(const MoRefEntry& entry) {
   return ShardOf(HashOf(entry.id, entry.serverGuid.get()));
}

} // namespace

// The shard's lock makes the test and the assignment one step: of two threads binding the same
// entry, one succeeds and the other gets the exception.
void MoRef::Bind(const MoRef* reference, ManagedObject* object, const std::string& text) {
   MoRefEntry& entry = *reference->entry;
   Pelion::System::MutexLocker guard(*ShardOfEntry(entry).lock);
   if (entry.bound) {
      throw Pelion::AlreadyExistsException();
   }
   entry.bound = object;
   entry.boundText = text;
}

bool MoRef::Unbind(const MoRef* reference) {
   MoRefEntry& entry = *reference->entry;
   Pelion::System::MutexLocker guard(*ShardOfEntry(entry).lock);
   if (!entry.bound) {
      return false;
   }
   entry.bound.Reset();
   entry.boundText.clear();
   return true;
}

// Looks only under the key without GUID. The result is copied while the lock is held, so an Unbind
// on another thread cannot release the object first.
Pelion::Ref<ManagedObject> MoRef::FindBound(const std::string& id) {
   Key key{&id, nullptr, HashOf(id, nullptr)};
   Shard& shard = ShardOf(key.hash);
   Pelion::System::MutexLocker guard(*shard.lock);
   auto found = shard.nodes.find(key);
   return found == shard.nodes.end() ? nullptr : found->second->entry->bound;
}

// The callback runs with the shard locked, so it should not call Create, Bind, Unbind or
// FindBound, which take a shard lock that may be this one. Shards are visited in turn, so the
// result is not a snapshot of the whole table.
void MoRef::ForEachBound(const std::function<void(ManagedObject*)>& callback) {
   for (Shard& shard : GetTable().shards) {
      Pelion::System::MutexLocker guard(*shard.lock);
      for (const auto& [key, node] : shard.nodes) {
         if (node->entry->bound) {
            callback(node->entry->bound.Get());
         }
      }
   }
}

void SweepMoRefTable() {
   Table& table = GetTable();
   for (size_t i = 0; i < kShardsPerSweep; ++i) {
      // The first sweep takes shards 0, 1 and 2; the 43rd draws 126, 127 and 128 and so takes
      // shards 126, 0 and 1.
      SweepShard(table.shards[table.counter.fetch_add(1) % kShardCount]);
   }
}

// Locks one shard at a time, so the total is approximate while other threads create references.
size_t CountInternedMoRefs() {
   size_t count = 0;
   for (Shard& shard : GetTable().shards) {
      Pelion::System::MutexLocker guard(*shard.lock);
      for (const auto& [key, node] : shard.nodes) {
         count += (node->primary ? 1 : 0) + (node->others ? node->others->size() : 0);
      }
   }
   return count;
}

namespace {

// Each run schedules the next only after its own sweep has finished, so the runs of one chain do
// not overlap. The pool is captured as a plain pointer and must outlive the chain.
void ScheduleSweep(Pelion::System::ThreadPool* pool) {
   Pelion::Ref<Pelion::System::ScheduledItem> item;
   pool->ScheduleWork(
       [pool](Pelion::System::ScheduledItem*) {
          SweepMoRefTable();
          ScheduleSweep(pool);
       },
       kSweepIntervalUs, item);
}

} // namespace

// Without an application the option stays as it was and no sweep is scheduled. Each call with a
// thread pool starts another chain of sweeps, so call it once.
void StartMoRefTable() {
   Pelion::Service::App* app = Pelion::Service::GetApp();
   if (app == nullptr) {
      return;
   }
   if (Pelion::Service::Config* config = app->GetConfig()) {
      Pelion::Ref<Pelion::Service::Config::View> root;
      config->GetRootView(root);
      bool fake = false;
      if (root) {
         root->GetBool("ostra/deDuplication/useFakeServerGuid", fake);
      }
      useFakeServerGuid.store(fake);
   }
   if (Pelion::System::ThreadPool* pool = app->GetThreadPool()) {
      ScheduleSweep(pool);
   }
}

bool UseFakeServerGuid() {
   return useFakeServerGuid.load();
}

} // namespace Ostra
