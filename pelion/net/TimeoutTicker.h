// The one process-wide watcher of stream time-outs.
#pragma once

#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/net/StreamBase.h"
#include "pelion/system/ScheduledItem.h"

#include <cstdint>
#include <unordered_set>

namespace Pelion::System {

// Wakes every 5 seconds while at least one stream is registered and closes each stream
// whose operation has been in progress for its number of ticks: one scheduled item serves
// all streams, and nothing runs while none is registered. Holds no reference to a stream: a
// stream leaves before it is destroyed, and its leaving waits for a running tick. The ticker
// lock is taken before any stream lock.
class TimeoutTicker : public LockableObjectImpl {
public:
   static constexpr int64_t kTickUs = 5000000;

   // Created on first use, never destroyed.
   static TimeoutTicker* Get();

   // Schedules the first tick on the calling thread's pool; WrongThreadException, leaving
   // the stream unregistered, when a tick is needed and the thread belongs to no pool.
   void Add(StreamBase* stream);
   // Cancels the pending tick when the last stream leaves.
   void Remove(StreamBase* stream);
   // One tick; the next one is scheduled on the calling thread's pool while streams remain.
   void Tick();

   // Whether a tick is scheduled.
   bool IsTicking() const;

private:
   TimeoutTicker() = default;
   ~TimeoutTicker() override;

   void ScheduleTick();
   // The scheduled work item; a tick whose item is no longer the pending one is ignored, so
   // that a tick that was already running when it was cancelled starts no second chain.
   void OnTick(ScheduledItem* fired);
   static bool CheckTimeouts(StreamBase* stream);
   static bool CheckTimeout(StreamBase* stream, StreamBase::OpState& op, const char* directionName);

   std::unordered_set<StreamBase*> streams;
   Ref<ScheduledItem> pendingTick;
};

} // namespace Pelion::System
