// The process-wide time-out ticker of streams.
#include "pelion/net/TimeoutTicker.h"

#include "pelion/core/Log.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/net/StreamHelpers.h"

#include <atomic>

namespace Pelion::System {

namespace {

std::atomic<TimeoutTicker*> theTicker{nullptr};

} // namespace

TimeoutTicker* TimeoutTicker::Get() {
   TimeoutTicker* ticker = theTicker.load(std::memory_order_acquire);
   if (ticker != nullptr) {
      return ticker;
   }
   // The published pointer holds one reference for the life of the process.
   TimeoutTicker* created = new TimeoutTicker();
   created->IncRef();
   if (theTicker.compare_exchange_strong(ticker, created, std::memory_order_acq_rel)) {
      return created;
   }
   created->DecRef();
   return ticker;
}

TimeoutTicker::~TimeoutTicker() {
   if (pendingTick) {
      pendingTick->Cancel();
      pendingTick = nullptr;
   }
   streams.clear();
}

void TimeoutTicker::Add(StreamBase* stream) {
   MutexLocker hold(this);
   if (!pendingTick) {
      ScheduleTick();
   }
   streams.insert(stream);
}

void TimeoutTicker::Remove(StreamBase* stream) {
   MutexLocker hold(this);
   streams.erase(stream);
   if (streams.empty() && pendingTick) {
      pendingTick->Cancel();
      pendingTick = nullptr;
   }
}

bool TimeoutTicker::IsTicking() const {
   MutexLocker hold(this);
   return static_cast<bool>(pendingTick);
}

// Under the ticker lock, on the calling thread's pool.
void TimeoutTicker::ScheduleTick() {
   ThreadPool* pool = CurrentPoolOrThrow();
   Ref<TimeoutTicker> self(this);
   Ref<ScheduledItem> next;
   pool->ScheduleWork([self](ScheduledItem* fired) { self->OnTick(fired); }, kTickUs, next);
   pendingTick = next;
}

void TimeoutTicker::OnTick(ScheduledItem* fired) {
   {
      MutexLocker hold(this);
      if (fired != pendingTick.Get()) {
         return;
      }
   }
   Tick();
}

void TimeoutTicker::Tick() {
   MutexLocker hold(this);
   for (auto it = streams.begin(); it != streams.end();) {
      if (CheckTimeouts(*it)) {
         it = streams.erase(it);
      } else {
         ++it;
      }
   }
   if (streams.empty()) {
      // This is the tick itself: nothing to cancel.
      pendingTick = nullptr;
      return;
   }
   ScheduleTick();
}

bool TimeoutTicker::CheckTimeouts(StreamBase* stream) {
   if (CheckTimeout(stream, stream->writeOp, "Write")) {
      return true;
   }
   return CheckTimeout(stream, stream->readOp, "Read");
}

bool TimeoutTicker::CheckTimeout(StreamBase* stream, StreamBase::OpState& op,
                                 const char* directionName) {
   // Ticks are counted only while an operation is in progress. The state is read without
   // the stream lock: a stale view costs one tick at most, and the expiry is checked again
   // under the lock.
   if (op.state != StreamBase::kInProgress) {
      return false;
   }
   int32_t left = op.ticksLeft.load();
   while (left > 0 && !op.ticksLeft.compare_exchange_weak(left, left - 1)) {
   }
   if (left != 1) {
      return false;
   }

   MutexLocker hold(stream);
   if (op.state != StreamBase::kInProgress) {
      // Completed meanwhile: not closed, and timed afresh.
      StreamBase::Rearm(op);
      return false;
   }
   Service::Logger* logger = Service::GetDefaultLogger();
   if (stream->timeoutLogLevel <= logger->level) {
      const std::string& name = stream->timeoutLogName;
      int64_t approximateMs = static_cast<int64_t>(op.timeoutTicks) * kTickUs / 1000;
      Service::Log(logger, stream->timeoutLogLevel,
                   "%1%2%3 timeout after approximately %4ms. Closing stream %5", name,
                   name.empty() ? "" : " : ", directionName, approximateMs,
                   static_cast<const Object*>(stream));
   }
   stream->CloseLocked();
   return true;
}

} // namespace Pelion::System
