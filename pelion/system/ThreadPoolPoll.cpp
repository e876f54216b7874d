// Descriptor watches of both pools: poll containers, their poll threads and the items.
#include "pelion/system/ThreadPoolPoll.h"

#include "pelion/core/MutexLocker.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/CancellableItem.h"

#include <algorithm>
#include <utility>

namespace Pelion::System {

void ThreadPoolBase::PollWork(const Functor<void>& callback, int32_t fd, Ref<ScheduledItem>& out) {
   AddPollableItem(new WorkPollableItem(fd, 0, callback), out);
}

void ThreadPoolBase::PollReadWork(const Functor<void>& callback, int32_t fd,
                                  Ref<ScheduledItem>& out) {
   AddPollableItem(new WorkPollableItem(fd, 1, callback), out);
}

void ThreadPoolBase::PollWriteWork(const Functor<void>& callback, int32_t fd,
                                   Ref<ScheduledItem>& out) {
   AddPollableItem(new WorkPollableItem(fd, 2, callback), out);
}

void ThreadPoolBase::PollReadCompletion(const IoCompletion& callback, int32_t fd,
                                        Ref<ScheduledItem>& out) {
   AddPollableItem(new IOPollableItem(fd, 1, callback), out);
}

void ThreadPoolBase::PollWriteCompletion(const IoCompletion& callback, int32_t fd,
                                         Ref<ScheduledItem>& out) {
   AddPollableItem(new IOPollableItem(fd, 2, callback), out);
}

void ThreadPoolBase::AddPollableItem(PollableItem* created, Ref<ScheduledItem>& out) {
   Ref<PollableItem> item(created);
   Ref<PollContainer> container;
   {
      MutexLocker hold(this);
      if (IsShuttingDown()) {
         out = new CancellableItem([] { return true; });
         return;
      }
      container = GetPollContainer();
      container->activeCount.fetch_add(1);
      container->items.push_back(item);
      threadControl->SignalWakeup(container->wakeWriteFd);
   }
   Ref<ThreadPoolBase> self(this);
   out = new CancellableItem(
       [self, container, item] { return self->CancelPollableItem(container.Get(), item.Get()); });
}

ThreadPoolBase::PollContainer* ThreadPoolBase::GetPollContainer() {
   const int32_t maxFds = threadControl->GetMaxFdsPerThread();
   for (const Ref<PollContainer>& container : pollContainers) {
      // Room for one more item besides the wake-up descriptor.
      if (container->activeCount.load() + 2 <= maxFds) {
         return container.Get();
      }
   }
   Ref<Mutex> lock;
   GetSystemFactory()->CreateMutex(lock);
   Ref<Condition> cycleDone;
   GetSystemFactory()->CreateCondition(cycleDone);
   int32_t wakeReadFd;
   int32_t wakeWriteFd;
   threadControl->CreateWakeupPipe(wakeReadFd, wakeWriteFd);
   Ref<PollContainer> container = new PollContainer(wakeReadFd, wakeWriteFd, lock, cycleDone);
   pollContainers.push_back(container);
   try {
      Ref<ThreadPoolBase> self(this);
      StartThread([self, container] { self->PollThread(container.Get()); });
   } catch (...) {
      // A container without its thread would hold registrations that never fire.
      pollContainers.pop_back();
      throw;
   }
   return container.Get();
}

void ThreadPoolBase::PollThread(PollContainer* container) {
   EnlistedScope enlisted(this);
   threadControl->SetThreadName(threadNamePrefix + "poll");

   std::vector<Ref<PollableItem>> watched;
   std::vector<std::pair<int32_t, int32_t>> waitList;
   std::vector<int32_t> ready;
   for (;;) {
      watched.clear();
      waitList.clear();
      {
         MutexLocker hold(this);
         std::vector<Ref<PollableItem>>& items = container->items;
         items.erase(std::remove_if(items.begin(), items.end(),
                                    [](const Ref<PollableItem>& item) { return item->IsDone(); }),
                     items.end());
         for (const Ref<PollableItem>& item : items) {
            watched.push_back(item);
            waitList.emplace_back(item->fd, item->kind);
         }
      }
      waitList.emplace_back(container->wakeReadFd, 0);

      threadControl->Poll(waitList, ready);

      {
         MutexLocker hold(*container->lock);
         container->cycleDone->Broadcast();
         if (container->closed) {
            return;
         }
         threadControl->DrainWakeup(container->wakeReadFd);
      }
      for (int32_t index : ready) {
         if (index >= static_cast<int32_t>(watched.size())) {
            continue;
         }
         PollableItem* item = watched[index].Get();
         if (item->Claim()) {
            container->activeCount.fetch_sub(1);
            item->Dispatch(this);
         }
      }
   }
}

bool ThreadPoolBase::CancelPollableItem(PollContainer* container, PollableItem* item) {
   if (!item->Claim()) {
      return false;
   }
   container->activeCount.fetch_sub(1);
   // Once this returns the poll thread no longer waits on the descriptor, so the caller may
   // close it.
   MutexLocker hold(*container->lock);
   if (!container->closed) {
      threadControl->SignalWakeup(container->wakeWriteFd);
      container->cycleDone->Wait(*container->lock);
   }
   return true;
}

void ThreadPoolBase::ClosePollContainers() {
   std::list<Ref<PollContainer>> taken;
   {
      MutexLocker hold(this);
      taken.swap(pollContainers);
   }
   for (const Ref<PollContainer>& container : taken) {
      MutexLocker hold(*container->lock);
      container->closed = true;
      threadControl->SignalWakeup(container->wakeWriteFd);
   }
}

} // namespace Pelion::System
