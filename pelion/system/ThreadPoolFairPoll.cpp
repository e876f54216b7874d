// Descriptor watches of the fair pool: poll containers, their poll threads and the items.
#include "pelion/system/ThreadPoolFairPoll.h"

#include "pelion/system/CancellableItem.h"
#include "pelion/system/MutexLocker.h"
#include "pelion/system/SystemFactory.h"

#include <algorithm>

namespace Pelion::System {

namespace {

// Runs one-shot descriptor watches: each registration becomes an item in a poll container that has
// its own thread and wake-up pipe. The thread copies the container's live items under the pool
// lock, waits on their descriptors with no lock held, then claims and dispatches the ready ones.
// Registering, cancelling and closing change shared state first and then signal the pipe, so that
// a waiting thread starts a new cycle. The claim decides between firing and cancelling, and a
// container's own lock covers its closed flag and the end-of-cycle broadcast.
Functor<void> CompletionStep(const IoCompletion& callback) {
   // Only readiness is known at this point, so the callback gets no error and a count of 0;
   // nothing has been read or written.
   return [callback] { callback(nullptr, 0); };
}

} // namespace

void ThreadPoolFair::PollWork(const Functor<void>& callback, int32_t fd, Ref<ScheduledItem>& out) {
   AddPollableItem(new PollableItem(fd, 0, longTaskQueue.Get(), callback), out);
}

void ThreadPoolFair::PollReadWork(const Functor<void>& callback, int32_t fd,
                                  Ref<ScheduledItem>& out) {
   AddPollableItem(new PollableItem(fd, 1, longTaskQueue.Get(), callback), out);
}

void ThreadPoolFair::PollWriteWork(const Functor<void>& callback, int32_t fd,
                                   Ref<ScheduledItem>& out) {
   AddPollableItem(new PollableItem(fd, 2, longTaskQueue.Get(), callback), out);
}

void ThreadPoolFair::PollReadCompletion(const IoCompletion& callback, int32_t fd,
                                        Ref<ScheduledItem>& out) {
   AddPollableItem(new PollableItem(fd, 1, ioQueue.Get(), CompletionStep(callback)), out);
}

void ThreadPoolFair::PollWriteCompletion(const IoCompletion& callback, int32_t fd,
                                         Ref<ScheduledItem>& out) {
   AddPollableItem(new PollableItem(fd, 2, ioQueue.Get(), CompletionStep(callback)), out);
}

// Takes ownership of `created` at once, so the early return and an exception from GetPollContainer
// both release it.
void ThreadPoolFair::AddPollableItem(PollableItem* created, Ref<ScheduledItem>& out) {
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
      // The item is in the list before the signal, so the cycle this starts will include it.
      threadControl->SignalWakeup(container->wakeWriteFd);
   }
   Ref<ThreadPoolFair> self(this);
   out = new CancellableItem(
       [self, container, item] { return self->CancelPollableItem(container.Get(), item.Get()); });
}

// Call with the pool lock held: it walks and extends `pollContainers`, and the caller must add its
// item before another thread can take the same room. With a limit of 4, counts 0 to 2 pass and 3
// does not, which leaves three items plus the pipe.
ThreadPoolFair::PollContainer* ThreadPoolFair::GetPollContainer() {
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
      Ref<ThreadPoolFair> self(this);
      Ref<Thread> thread;
      // The captured references keep the pool and the container alive while the thread runs, even
      // after ClosePollContainers has emptied the list.
      threadControl->CreateThread([self, container] { self->PollThread(container.Get()); },
                                  settings.stackSizeKb, thread);
   } catch (...) {
      // A container without its thread would hold registrations that never fire.
      pollContainers.pop_back();
      throw;
   }
   return container.Get();
}

void ThreadPoolFair::PollThread(PollContainer* container) {
   EnlistThread();
   struct Delist {
      ThreadPoolFair* pool;
      ~Delist() { pool->DelistThread(); }
   } delist{this};
   threadControl->SetThreadName(settings.threadNamePrefix + "poll");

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
            // Index i means the same item in `watched` and `waitList`, and this copy stays valid
            // while `container->items` grows during the wait.
            watched.push_back(item);
            waitList.emplace_back(item->fd, item->kind);
         }
      }
      waitList.emplace_back(container->wakeReadFd, 0);

      threadControl->Poll(waitList, ready);

      {
         MutexLocker hold(*container->lock);
         // Broadcasting before the closed check also releases cancellers when the thread is about
         // to exit.
         container->cycleDone->Broadcast();
         if (container->closed) {
            return;
         }
         // Draining comes before the next copy of the items, so a registration whose signal is
         // swallowed here is still picked up.
         threadControl->DrainWakeup(container->wakeReadFd);
      }
      for (int32_t index : ready) {
         // The pipe was added last: with three watched items it has index 3 and is skipped.
         if (index >= static_cast<int32_t>(watched.size())) {
            continue;
         }
         PollableItem* item = watched[index].Get();
         // Fails if a cancel got there first; only the winner lowers the count, so it drops once
         // per item.
         if (item->Claim()) {
            container->activeCount.fetch_sub(1);
            item->Dispatch();
         }
      }
   }
}

bool ThreadPoolFair::CancelPollableItem(PollContainer* container, PollableItem* item) {
   if (!item->Claim()) {
      return false;
   }
   container->activeCount.fetch_sub(1);
   // Once this returns the poll thread no longer waits on the descriptor, so the caller may
   // close it.
   MutexLocker hold(*container->lock);
   // A closed container's thread may have exited already, and then no broadcast would end the
   // wait.
   if (!container->closed) {
      threadControl->SignalWakeup(container->wakeWriteFd);
      container->cycleDone->Wait(*container->lock);
   }
   return true;
}

void ThreadPoolFair::ClosePollContainers() {
   std::list<Ref<PollContainer>> taken;
   {
      MutexLocker hold(this);
      // Emptying the list under the pool lock lets the loop below take each container's lock
      // without holding the pool's.
      taken.swap(pollContainers);
   }
   for (const Ref<PollContainer>& container : taken) {
      MutexLocker hold(*container->lock);
      container->closed = true;
      threadControl->SignalWakeup(container->wakeWriteFd);
   }
}

} // namespace Pelion::System
