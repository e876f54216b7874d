// The process-wide list of thread-state records.
#pragma once

#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/ThreadId.h"
#include "pelion/system/WeakLink.h"

#include <set>
#include <utility>
#include <vector>

namespace Pelion::System {

// Weak links to every thread's ThreadState, by thread id, for diagnostic dumps. Entries of
// ended threads stay, expired. Thread safe.
class ThreadStateRegistry : public LockableObjectImpl {
public:
   using Entry = std::pair<ThreadId, Ref<WeakLink>>;

   // The one registry: made on first use (racing first users agree on one), never destroyed.
   static ThreadStateRegistry& Get();

   // Adds the entry unless an equal one is present.
   void Add(ThreadId thread, WeakLink* link);
   // A copy of the entries, ordered by thread id, then by link address.
   std::vector<Entry> GetEntries() const;

private:
   ThreadStateRegistry() = default;

   struct EntryOrder {
      bool operator()(const Entry& a, const Entry& b) const {
         return a.first != b.first ? a.first < b.first : a.second.Get() < b.second.Get();
      }
   };

   std::set<Entry, EntryOrder> entries;
};

} // namespace Pelion::System
