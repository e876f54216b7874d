// The bounded queue of host-agent operations: at most a fixed number run at once, the rest wait
// in order of arrival; task operations are followed to their end on the host agent.
#pragma once

#include "gen/tovan/Task.h"
#include "gen/tovan/TaskInfo.h"
#include "ostra/Any.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorMutex.h"
#include "qor/common/WorkItem.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Csi {

// Thread safe. An item completes once: its success or its error callback runs, without the
// queue's lock, on the thread that ended it, after the queue started the next item.
template <typename Listener> class TovanOperationQueue : public Pelion::ObjectImpl {
public:
   using ResultFn = std::function<void(const Pelion::Ref<Ostra::Any>&)>;
   using ErrorFn = std::function<void(Pelion::Exception*)>;
   // Starts the operation; it reports through exactly one of the two callbacks.
   using OperationFn = std::function<void(const ResultFn&, const ErrorFn&)>;

   class QueueFullException : public Pelion::FullException {
   public:
      QueueFullException() : FullException("Container full: TOVAN operation queue is full") {}
      PELION_EXCEPTION_COPY(QueueFullException)
   };

   class WorkItem : public virtual Pelion::Object {
   public:
      virtual void Start(TovanOperationQueue* owner) {
         queue = owner;
         Run();
      }
      virtual void Fail(Pelion::Exception* exception) {
         if (!Finish()) {
            return;
         }
         ErrorFn callback = std::move(error);
         error = nullptr;
         done = nullptr;
         if (callback) {
            callback(exception);
         }
      }
      virtual void Succeed(const Pelion::Ref<Ostra::Any>& result) {
         if (!Finish()) {
            return;
         }
         ResultFn callback = std::move(done);
         done = nullptr;
         error = nullptr;
         if (callback) {
            callback(result);
         }
      }
      virtual void Run() = 0;

   protected:
      WorkItem() = default;
      WorkItem(ResultFn done, ErrorFn error) : done(std::move(done)), error(std::move(error)) {}
      ~WorkItem() override = default;

   private:
      // True for the first end only; the queue hears of it before any callback runs.
      bool Finish() {
         int32_t expected = 0;
         if (!finished.compare_exchange_strong(expected, 1)) {
            return false;
         }
         Pelion::Ref<TovanOperationQueue> owner = std::move(queue);
         queue = nullptr;
         if (owner) {
            owner->ItemFinished();
         }
         return true;
      }

      std::atomic<int32_t> finished{0};
      ResultFn done;
      ErrorFn error;
      Pelion::Ref<TovanOperationQueue> queue;
   };

   class AsyncWorkItem : public virtual WorkItem, public Pelion::ObjectImpl {
   public:
      AsyncWorkItem(OperationFn operation, ResultFn done, ErrorFn error)
          : WorkItem(std::move(done), std::move(error)), operation(std::move(operation)) {}

      void Run() override {
         Pelion::Ref<AsyncWorkItem> self(this);
         OperationFn run = std::move(operation);
         operation = nullptr;
         if (!run) {
            throw std::bad_function_call();
         }
         run([self](const Pelion::Ref<Ostra::Any>& result) { self->Succeed(result); },
             [self](Pelion::Exception* exception) { self->Fail(exception); });
      }

   protected:
      ~AsyncWorkItem() override = default;

   private:
      OperationFn operation;
   };

   // The item's start and the operation's body are both named Run by their bases; each is
   // reached through a step of its own.
   class StartingWorkItem : public virtual WorkItem {
   public:
      void Run() final { StartOperation(); }

   protected:
      virtual void StartOperation() = 0;
   };
   class TrackingOperation : public QorLRO {
   protected:
      explicit TrackingOperation(const std::string& name)
          : QorLRO("", false, name, "", kInternalContext, TaskNone, false, nullptr, LongRunning) {}
      void Run() final { TrackTask(); }
      virtual void TrackTask() = 0;
   };

   // Runs as a long-running operation while the host agent's task runs.
   class AsyncTaskWorkItem : public StartingWorkItem, public TrackingOperation {
   public:
      AsyncTaskWorkItem(OperationFn operation, const std::string& name, ResultFn done,
                        ErrorFn error)
          : WorkItem(std::move(done), std::move(error)),
            TrackingOperation("TovanOperationQ: " + name), operation(std::move(operation)) {}

   protected:
      ~AsyncTaskWorkItem() override = default;

      void StartOperation() override {
         Pelion::Ref<AsyncTaskWorkItem> self(this);
         try {
            listener = std::make_shared<Listener>();
         } catch (Pelion::Exception& e) {
            operation = nullptr;
            this->Fail(&e);
            return;
         }
         OperationFn run = std::move(operation);
         operation = nullptr;
         if (!run) {
            throw std::bad_function_call();
         }
         run([self](const Pelion::Ref<Ostra::Any>& result) { self->TaskCreated(result); },
             [self](Pelion::Exception* exception) { self->Fail(exception); });
      }

      void TrackTask() override {
         Pelion::Ref<AsyncTaskWorkItem> self(this);
         Pelion::Ref<Ostra::MoRef> tracked = std::move(task);
         std::shared_ptr<Listener> following = std::move(listener);
         task = nullptr;
         listener.reset();
         this->TrackInBackground(
             following, tracked.Get(),
             [self](Tovan::TaskInfo* info) {
                self->Succeed(Pelion::Ref<Ostra::Any>(info));
                return true;
             },
             [self](Ostra::MethodFault* fault) {
                std::unique_ptr<Pelion::Exception> raised(fault->CreateException());
                self->Fail(raised.get());
                return true;
             },
             100, -2, nullptr, 2, 10000);
      }

   private:
      // Throws what reaches the operation's error callback.
      void TaskCreated(const Pelion::Ref<Ostra::Any>& result) {
         auto* reference = dynamic_cast<Ostra::MoRef*>(result.Get());
         if (reference == nullptr || reference->GetManagedType() == nullptr ||
             !reference->GetManagedType()->IsA(Ostra::GetType<Tovan::Task>())) {
            throw Pelion::InvalidStateException("MoRef is not of type Tovan::Task");
         }
         task = reference;
         QorLRO::Queue();
      }

      OperationFn operation;
      Pelion::Ref<Ostra::MoRef> task;
      std::shared_ptr<Listener> listener;
   };

   TovanOperationQueue(size_t maxRunning, size_t maxWaiting)
       : lock(new QorMutex("TovanOperationQueue", -10, false)), maxRunning(maxRunning),
         maxWaiting(maxWaiting) {}

   void EnqueueAsync(OperationFn operation, ResultFn done, ErrorFn error) {
      EnqueueInt(Pelion::Ref<WorkItem>(
          new AsyncWorkItem(std::move(operation), std::move(done), std::move(error))));
   }
   void EnqueueAsyncTask(OperationFn operation, const std::string& name, ResultFn done,
                         ErrorFn error) {
      EnqueueInt(Pelion::Ref<WorkItem>(
          new AsyncTaskWorkItem(std::move(operation), name, std::move(done), std::move(error))));
   }
   // QueueFullException, the item dropped, when the waiting items are at their maximum; the
   // exception of a post that fails, the item dropped too.
   void EnqueueInt(const Pelion::Ref<WorkItem>& item) {
      QorLocker hold(*lock);
      if (waiting.size() + 1 > maxWaiting) {
         Pelion::Service::Logger* logger = QorGetModuleLogger("Invt");
         if (logger->level >= Pelion::Service::kLogError) {
            Pelion::Service::Log(
                logger, Pelion::Service::kLogError,
                "[TovanOperationQueue::EnqueueInt] Queue overflow (max size is %1)", maxWaiting);
         }
         throw QueueFullException();
      }
      // Items wait only while the running ones are at their maximum.
      if (running < maxRunning) {
         StartLocked(item);
         return;
      }
      waiting.push_back(item);
   }

   size_t GetWaitingCount() {
      QorLocker hold(*lock);
      return waiting.size();
   }
   size_t GetRunningCount() {
      QorLocker hold(*lock);
      return running;
   }

protected:
   ~TovanOperationQueue() override = default;

private:
   // A post that throws leaves the count as it was and the exception to the caller.
   void StartLocked(const Pelion::Ref<WorkItem>& item) {
      ++running;
      Pelion::Ref<TovanOperationQueue> self(this);
      try {
         Csi::QueueWorkItem([self, item] { StartGuarded(item, self.Get()); });
      } catch (...) {
         --running;
         throw;
      }
   }
   // Whatever the start throws ends the item, so that it frees its place.
   static void StartGuarded(const Pelion::Ref<WorkItem>& item, TovanOperationQueue* owner) {
      try {
         item->Start(owner);
      } catch (Pelion::Exception& e) {
         item->Fail(&e);
      } catch (const std::exception& e) {
         FailUnexpected(item, "Operation failed: ", e.what());
      } catch (...) {
         FailUnexpected(item, "Operation failed: ", "exception of unknown type");
      }
   }
   static void FailUnexpected(const Pelion::Ref<WorkItem>& item, const char* what,
                              const std::string& detail) {
      Pelion::InternalErrorException wrapped(what + detail);
      Pelion::Service::Logger* logger = QorGetModuleLogger("Invt");
      if (logger->level >= Pelion::Service::kLogError) {
         Pelion::Service::Log(logger, Pelion::Service::kLogError, "[TovanOperationQueue] %1",
                              wrapped.what());
      }
      item->Fail(&wrapped);
   }
   // Starts the next waiting item; an item whose post throws ends in its error callback, after
   // the lock is released, and the one after it is tried.
   void ItemFinished() {
      std::vector<std::pair<Pelion::Ref<WorkItem>, std::string>> refused;
      {
         QorLocker hold(*lock);
         --running;
         while (!waiting.empty() && running < maxRunning) {
            Pelion::Ref<WorkItem> next = waiting.front();
            waiting.pop_front();
            try {
               StartLocked(next);
            } catch (const std::exception& e) {
               refused.emplace_back(next, e.what());
            } catch (...) {
               refused.emplace_back(next, "exception of unknown type");
            }
         }
      }
      for (const auto& [item, detail] : refused) {
         FailUnexpected(item, "Operation could not be started: ", detail);
      }
   }

   const Pelion::Ref<QorMutex> lock;
   const size_t maxRunning;
   const size_t maxWaiting;
   std::deque<Pelion::Ref<WorkItem>> waiting;
   size_t running = 0;
};

} // namespace Csi
