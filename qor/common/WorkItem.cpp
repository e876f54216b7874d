// Work items with operation ids, and the wrapper they run in.
#include "qor/common/WorkItem.h"

#include "lib/misc/random.h"
#include "ostra/Stub.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/ThreadLogContext.h"
#include "pelion/main/App.h"
#include "pelion/perfCounter/Factory.h"
#include "pelion/perfCounter/LwMeterAccumulator.h"
#include "pelion/perfCounter/ThreadStats.h"
#include "pelion/system/ThreadPool.h"
#include "qor/common/QorLoggers.h"

#include <atomic>
#include <cstdio>
#include <optional>

namespace Csi {

namespace {

std::atomic<uint32_t> operationIdState{0};
// Null: the application's thread pool.
std::atomic<Pelion::System::WorkQueue*> installedTarget{nullptr};

Pelion::System::ThreadPool& AppThreadPool() {
   Pelion::Service::App* app = Pelion::Service::GetApp();
   Pelion::System::ThreadPool* pool = app == nullptr ? nullptr : app->GetThreadPool();
   if (pool == nullptr) {
      throw Pelion::NotInitializedException("[Csi] No application thread pool");
   }
   return *pool;
}

void PostToTarget(const Pelion::Functor<void>& run) {
   if (Pelion::System::WorkQueue* target = installedTarget.load()) {
      target->QueueWork(run);
   } else {
      AppThreadPool().QueueWork(run);
   }
}

void ScheduleOnTarget(const Pelion::System::ScheduledCallback& run, int64_t delayUs,
                      Pelion::Ref<Pelion::System::ScheduledItem>& out) {
   if (Pelion::System::WorkQueue* target = installedTarget.load()) {
      target->ScheduleWork(run, delayUs, out);
   } else {
      AppThreadPool().ScheduleWork(run, delayUs, out);
   }
}

// Sets the thread's "opID" and its request context's "operationID" for a scope, so calls the
// item makes carry the id too, and puts the previous values back at its end.
class ScopedOperationId {
public:
   explicit ScopedOperationId(const std::string& id)
       : active(!id.empty()),
         previous(active ? Pelion::Service::SetThreadLogContext("opID", id) : std::string()) {
      if (active) {
         requestValue.emplace("operationID", id);
      }
   }
   ~ScopedOperationId() {
      if (active) {
         Pelion::Service::SetThreadLogContext("opID", previous);
      }
   }
   ScopedOperationId(const ScopedOperationId&) = delete;
   ScopedOperationId& operator=(const ScopedOperationId&) = delete;

private:
   const bool active;
   const std::string previous;
   std::optional<Ostra::ScopedRequestContextValue> requestValue;
};

// Adds the item's run time in milliseconds under "ScheduledWorkItem", item "Item".
class ItemTimer {
public:
   explicit ItemTimer(const std::string& name)
       : name(name.empty() ? "InvokeWithOpId" : name), start(Pelion::System::GetMonotonicTime()) {}
   // Runs also while the item's exception passes, so it must not throw.
   ~ItemTimer() {
      try {
         static Pelion::PerfCounter::Factory<Pelion::PerfCounter::LwMeterAccumulator> meters;
         auto& builder = Pelion::PerfCounter::GetThreadBuilder(
             Pelion::PerfCounter::GetPublishedAccumulatorMap());
         builder.PushName("ScheduledWorkItem");
         builder.PushNameValue("Item", name);
         const int64_t elapsedMs = int64_t(Pelion::System::GetMonotonicTime() - start) / 1000;
         builder.AddSample("TotalTime", elapsedMs, meters);
         builder.PopName();
         builder.PopName();
      } catch (...) {
      }
   }
   ItemTimer(const ItemTimer&) = delete;
   ItemTimer& operator=(const ItemTimer&) = delete;

private:
   const std::string name;
   const uint64_t start;
};

struct WorkItemBinding {
   std::string operationId;
   std::string name;
   Pelion::Functor<void> function;
   // False: core-library exceptions are logged and dropped as well.
   bool ignoreOnlyMissing;
};

void InvokeWrapper(const WorkItemBinding& item) {
   ScopedOperationId operationId(item.operationId);
   ItemTimer timer(item.name);
   Pelion::Service::Logger* logger = QorGetModuleLogger("KEL");
   try {
      item.function();
   } catch (const Ostra::Fault::ManagedObjectNotFound::Exception& e) {
      // The object went away while the item waited: nothing is left to do.
      if (logger->level >= Pelion::Service::kLogError) {
         auto* fault = static_cast<Ostra::Fault::ManagedObjectNotFound*>(e.GetFault());
         const Ostra::MoRef* missing = fault != nullptr ? fault->GetObj() : nullptr;
         Pelion::Service::Log(
             logger, Pelion::Service::kLogError,
             "[InvokeWrapper] Workitem '%1': ignoring ManagedObjectNotFound for %2", item.name,
             missing != nullptr ? missing->ToString() : "(null)");
      }
   } catch (const Pelion::Exception& e) {
      if (item.ignoreOnlyMissing) {
         throw;
      }
      if (logger->level >= Pelion::Service::kLogError) {
         Pelion::Service::Log(logger, Pelion::Service::kLogError,
                              "[InvokeWrapper] Workitem '%1': ignoring exception %2", item.name,
                              e.what());
      }
   }
}

} // namespace

std::string NextOperationIdSuffix(int32_t width) {
   const uint32_t seed = operationIdState.fetch_add(1);
   const uint32_t next = uint32_t(Random_ParkMillerNext(int32_t(seed & 0x7fffffff)));
   operationIdState.store(next);
   char text[16];
   snprintf(text, sizeof text, "%x", width == 32 ? next : (next & 0xff));
   return text;
}

Pelion::System::WorkQueue* SetWorkItemTarget(Pelion::System::WorkQueue* queue) {
   return installedTarget.exchange(queue);
}

std::string GetCurrentOperationId() {
   return Pelion::Service::GetThreadLogContext("opID");
}

void QueueWorkItem(const std::string& name, const Pelion::Functor<void>& function) {
   const std::string callerId = GetCurrentOperationId();
   const std::string id =
       Pelion::FormatString("%1%2%3-%4", callerId, callerId.empty() ? "" : "-",
                            name.empty() ? "SWI" : name, NextOperationIdSuffix(32));
   WorkItemBinding item{id, name, function, true};
   PostToTarget([item] { InvokeWrapper(item); });
}

void QueueWorkItem(const Pelion::Functor<void>& function) {
   QueueWorkItem("", function);
}

Pelion::Ref<Pelion::System::ScheduledItem> ScheduleWorkItem(const Pelion::Functor<void>& function,
                                                            uint64_t delayUs,
                                                            const std::string& /*name*/,
                                                            bool ignoreOnlyMissing) {
   WorkItemBinding item{GetCurrentOperationId(), "", function, ignoreOnlyMissing};
   Pelion::Ref<Pelion::System::ScheduledItem> scheduled;
   ScheduleOnTarget([item](Pelion::System::ScheduledItem*) { InvokeWrapper(item); },
                    int64_t(delayUs), scheduled);
   return scheduled;
}

} // namespace Csi
