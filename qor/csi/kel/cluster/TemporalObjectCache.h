// A set of names that each stay in it for a fixed lifetime after their last insertion.
#pragma once

#include "pelion/core/Clock.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorMutex.h"
#include "qor/common/WorkItem.h"

#include <cstdint>
#include <unordered_map>

namespace Csi::Cluster {

// Thread safe. Each Add schedules a removal after the lifetime on the agent's work items; a
// removal erases the name only when its last insertion is at least a lifetime old, so a name
// re-added meanwhile lives its full lifetime again.
template <typename T> class TemporalObjectCache : public Pelion::ObjectImpl {
public:
   explicit TemporalObjectCache(uint64_t lifetimeUs)
       : lifetimeUs(lifetimeUs), lock(new QorMutex("TemporalObjectCacheMutex", -10, false)) {}

   void Add(const T& name) {
      {
         QorLocker hold(*lock);
         added[name] = Pelion::System::GetMonotonicTime();
      }
      Pelion::Ref<TemporalObjectCache> self(this);
      Csi::ScheduleWorkItem([self, name] { self->Expire(name); }, lifetimeUs,
                            "TemporalObjectCache");
   }

   bool Contains(const T& name) {
      QorLocker hold(*lock);
      return added.count(name) != 0;
   }

   uint64_t GetLifetime() const { return lifetimeUs; }

private:
   ~TemporalObjectCache() override = default;

   void Expire(const T& name) {
      QorLocker hold(*lock);
      const auto found = added.find(name);
      if (found != added.end() &&
          Pelion::System::GetMonotonicTime() - found->second >= lifetimeUs) {
         added.erase(found);
      }
   }

   const uint64_t lifetimeUs;
   const Pelion::Ref<QorMutex> lock;
   std::unordered_map<T, uint64_t> added{10};
};

} // namespace Csi::Cluster
