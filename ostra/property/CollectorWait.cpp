// The collector's wait-for-updates requests: creation, wait timers, cancellation, delivery.
#include "ostra/Activation.h"
#include "ostra/property/CollectorFaults.h"
#include "ostra/property/CollectorLimits.h"
#include "ostra/property/CollectorVersion.h"
#include "ostra/property/CollectorWork.h"
#include "ostra/property/CurrentActivation.h"
#include "ostra/property/PropertyCollectorImpl.h"
#include "pelion/core/Exception.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/ThreadLogContext.h"

namespace Ostra::PropertyCollectorInt {

// Turns the three kinds of update call into GUReq objects that are answered later, not through the
// UpdateSet parameter. Each call goes through AddRequest, which checks it, arms a timer if the
// wait is bounded and queues it under the mutex. While `processing` is set, additions, timeouts
// and cancellations go to queuedOps instead of touching pendingReqs. An answer leaves through
// DeliverGUReqs, whose completion call leads to SetDone and the caller's activation response.
void PropertyCollectorImpl::CheckForUpdates(const Pelion::Optional<std::string>& version,
                                            Pelion::Ref<Core::PropertyCollector::UpdateSet>&) {
   AddRequest(version, 0, -1);
}

void PropertyCollectorImpl::WaitForUpdates(const Pelion::Optional<std::string>& version,
                                           Pelion::Ref<Core::PropertyCollector::UpdateSet>&) {
   // A wait of -1 still makes a waiting request, but no timer is armed, so time alone does not end
   // it.
   AddRequest(version, -1, -1);
}

// Null options or unset fields leave both values at -1, meaning unbounded, until the configured
// limits are applied. A wait of 0 is valid and acts like CheckForUpdates, while an update count of
// 0 is refused.
void PropertyCollectorImpl::WaitForUpdatesEx(const Pelion::Optional<std::string>& version,
                                             Core::PropertyCollector::WaitOptions* options,
                                             Pelion::Ref<Core::PropertyCollector::UpdateSet>&) {
   int64_t maxWait = -1;
   int64_t maxUpdates = -1;
   if (options != nullptr) {
      if (options->GetMaxWaitSeconds().IsSet()) {
         if (*options->GetMaxWaitSeconds() < 0) {
            ThrowInvalidArgument("options.maxWaitSeconds");
         }
         maxWait = *options->GetMaxWaitSeconds();
      }
      if (options->GetMaxObjectUpdates().IsSet()) {
         if (*options->GetMaxObjectUpdates() <= 0) {
            ThrowInvalidArgument("options.maxObjectUpdates");
         }
         maxUpdates = *options->GetMaxObjectUpdates();
      }
   }
   // With a wait limit of 600, an absent wait becomes 600 and so gets a timer, while a requested
   // 30 stays 30.
   const CollectorLimits& limits = GetCollectorLimits();
   AddRequest(version, CapByLimit(maxWait, limits.GetMaxWaitSeconds()),
              static_cast<int32_t>(CapByLimit(maxUpdates, limits.GetMaxObjects())));
}

// The version, thread and destroyed checks and the timer scheduling come before MarkAnsweredLater,
// so their failures leave as ordinary exceptions of the call itself.
void PropertyCollectorImpl::AddRequest(const Pelion::Optional<std::string>& version,
                                       int64_t maxWait, int32_t maxUpdates) {
   ClientVersion parsed = ParseVersion(version);
   Activation* current = GetCurrentActivation();
   if (current == nullptr) {
      throw Pelion::WrongThreadException();
   }
   Pelion::System::MutexLocker hold(*mutex);
   if (destroyed) {
      ThrowRequestCanceled();
   }
   // The completion captures both references, keeping the activation and the collector alive until
   // the request is answered.
   Pelion::Ref<Activation> activation(current);
   Pelion::Ref<PropertyCollectorImpl> self(this);
   GUReq::Completion completion = [self, activation](MethodFault* fault,
                                                     Core::PropertyCollector::UpdateSet* result) {
      self->SetDone(activation.Get(), fault, result);
   };
   Pelion::Ref<GUReq> request(new GUReq(activation.Get(), parsed.base, parsed.truncated,
                                        maxWait != 0, maxUpdates, std::move(completion),
                                        Pelion::Service::GetThreadLogContext("opID")));
   if (maxWait > 0) {
      Pelion::System::ThreadPool* pool = CollectorPool();
      if (pool == nullptr) {
         throw Pelion::NotInitializedException("No thread pool");
      }
      // The mutex is still held here, so a timer that fires at once on another thread waits in
      // OnTimer until the request is queued. A wait of 30 seconds is passed as 30000000.
      pool->ScheduleWork(
          [self, request](Pelion::System::ScheduledItem*) { self->OnTimer(request.Get()); },
          maxWait * 1000000, request->timer);
   }
   // From here on nothing throws: the call is answered by the request alone.
   activation->MarkAnsweredLater();
   if (processing) {
      queuedOps.push_back({QueuedOp::kAddGUReq, nullptr, request, activation});
   } else {
      pendingReqs.push_back(request);
      TriggerProcessGUReqs();
   }
}

// Does not answer the request itself: it marks the expiry and asks for a processing pass, or
// leaves both to the queued operation if a pass is running.
void PropertyCollectorImpl::OnTimer(GUReq* request) {
   Pelion::System::MutexLocker hold(*mutex);
   if (processing) {
      queuedOps.push_back({QueuedOp::kGUReqTimeout, nullptr, request, GetCurrentActivation()});
   } else if (request->ExpireTimer()) {
      TriggerProcessGUReqs();
   }
}

void PropertyCollectorImpl::CancelWaitForUpdates() {
   RequestList cancelled;
   {
      Pelion::System::MutexLocker hold(*mutex);
      if (processing) {
         queuedOps.push_back({QueuedOp::kCancelAll, nullptr, nullptr, GetCurrentActivation()});
      } else {
         CancelAll(cancelled);
      }
   }
   // Delivery happens after the mutex is released, because completions run caller-facing code and
   // SetDone may take the mutex. If the cancellation was queued, the list is empty and nothing is
   // delivered here.
   DeliverGUReqs(cancelled);
}

// Moves the unfinished requests to `out` with a cancellation fault; the caller holds the mutex and
// delivers them later. Requests already done stay pending, so their outcome is not overwritten.
void PropertyCollectorImpl::CancelAll(RequestList& out) {
   RequestList kept;
   for (auto& request : pendingReqs) {
      if (request->state == GUReq::kDone) {
         kept.push_back(request);
         continue;
      }
      request->fault = new Fault::RequestCanceled();
      request->DropTimer();
      request->state = GUReq::kDone;
      out.push_back(request);
   }
   pendingReqs.swap(kept);
}

// Returns the number of filter updates in the results handed over. A completion that throws is
// logged and adds nothing to the count, and the remaining requests are still delivered.
size_t PropertyCollectorImpl::DeliverGUReqs(RequestList& requests) {
   size_t count = 0;
   for (auto& request : requests) {
      OperationIdScope operation(request->operationId);
      request->DropTimer();
      try {
         if (request->completion) {
            request->completion(request->fault.Get(), request->result.Get());
         }
         if (request->result) {
            count += request->result->GetFilterSet()->GetElements().size();
         }
      } catch (const Pelion::Exception& e) {
         LogAt(Pelion::Service::GetDefaultLogger(), Pelion::Service::kLogWarning,
               "PropertyCollectorImpl::ProcessGUReqs: Unhandled exception delivering updates: %1",
               e.what());
      }
      // Frees the captured references; otherwise a request held by the collector would in turn
      // hold the collector.
      request->completion = nullptr;
   }
   return count;
}

void PropertyCollectorImpl::SetDone(Activation* activation, MethodFault* fault,
                                    Core::PropertyCollector::UpdateSet* result) {
   ActivationResponse* response = activation->GetResponse();
   if (response == nullptr) {
      return;
   }
   if (fault == nullptr) {
      Pelion::Ref<Pelion::PerfCounter::LwAccumulator> counter;
      {
         // Only the counter reference is copied under the mutex, so SetResult runs without it.
         Pelion::System::MutexLocker hold(*mutex);
         counter = setDoneTime;
      }
      // Declared after `counter`, so its destructor, which adds the elapsed time through a raw
      // pointer, runs while the reference is still held.
      StepTimer timer("SetDone", counter.Get());
      response->SetResult(result);
   } else {
      response->SetFault(fault);
   }
}

} // namespace Ostra::PropertyCollectorInt
