// The descriptor watches both thread pools share.
#pragma once

#include "pelion/core/Mutex.h"
#include "pelion/system/Condition.h"
#include "pelion/system/ThreadPoolBase.h"

#include <atomic>
#include <cstdint>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Pelion::System {

// A registration; it fires at most once, as work or as a completion of its pool.
class ThreadPoolBase::PollableItem : public ObjectImpl {
public:
   PollableItem(int32_t fd, int32_t kind) : fd(fd), kind(kind) {}

   // Whoever moves `fired` from 0 to 1 owns the outcome: the firing or the cancellation.
   bool Claim() {
      int32_t expected = 0;
      return fired.compare_exchange_strong(expected, 1);
   }
   bool IsDone() const { return fired.load() != 0; }
   virtual void Dispatch(ThreadPool* pool) = 0;

   const int32_t fd;
   // 0 and 1 wait for readable, 2 for writable.
   const int32_t kind;

private:
   std::atomic<int32_t> fired{0};
};

class ThreadPoolBase::WorkPollableItem : public PollableItem {
public:
   WorkPollableItem(int32_t fd, int32_t kind, const Functor<void>& callback)
       : PollableItem(fd, kind), callback(callback) {}
   void Dispatch(ThreadPool* pool) override { pool->QueueWork(callback); }

private:
   const Functor<void> callback;
};

class ThreadPoolBase::IOPollableItem : public PollableItem {
public:
   IOPollableItem(int32_t fd, int32_t kind, const IoCompletion& callback)
       : PollableItem(fd, kind), callback(callback) {}
   void Dispatch(ThreadPool* pool) override { pool->QueueCompletion(nullptr, 0, callback); }

private:
   const IoCompletion callback;
};

// The registrations one poll thread waits on, and its wake-up pipe.
class ThreadPoolBase::PollContainer : public ObjectImpl {
public:
   PollContainer(int32_t wakeReadFd, int32_t wakeWriteFd, Ref<Mutex> lock, Ref<Condition> cycleDone)
       : wakeReadFd(wakeReadFd), wakeWriteFd(wakeWriteFd), lock(std::move(lock)),
         cycleDone(std::move(cycleDone)) {}
   ~PollContainer() override {
      close(wakeReadFd);
      close(wakeWriteFd);
   }

   // In order of registration; guarded by the pool lock.
   std::vector<Ref<PollableItem>> items;
   const int32_t wakeReadFd;
   const int32_t wakeWriteFd;
   // Guards `closed`; `cycleDone` is broadcast under it after every wait of the poll thread.
   const Ref<Mutex> lock;
   const Ref<Condition> cycleDone;
   // Registered and neither fired nor cancelled.
   std::atomic<int32_t> activeCount{0};
   bool closed = false;
};

} // namespace Pelion::System
