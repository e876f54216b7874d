// The collector's update run: computes the pending requests' answers, applies what was queued
// meanwhile and delivers the finished answers.
#include "ostra/Activation.h"
#include "ostra/FaultThrow.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/property/CollectorFaults.h"
#include "ostra/property/CollectorVersion.h"
#include "ostra/property/CollectorWork.h"
#include "ostra/property/CurrentActivation.h"
#include "ostra/property/FilterImpl.h"
#include "ostra/property/PropertyCollectorImpl.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/ThreadLogContext.h"
#include "pelion/system/ThreadState.h"

#include <algorithm>

namespace Ostra::PropertyCollectorInt {

namespace {

// Runs a session's update requests on a pool thread, one run at a time. A trigger queues a run,
// which takes over the triggered filters and computes pending requests until one is finished, then
// hands the same answer to matching requests. Operations queued meanwhile are applied under the
// mutex and may trigger the next run; teardowns and delivery follow after it is released. A cut
// answer leaves its unfinished filters in workList, and truncSeq and truncBaseVersion decide
// whether a later request may continue it.
class ThreadActivity {
public:
   explicit ThreadActivity(std::string activity)
       : text(std::move(activity)), slot(Pelion::System::PushThreadActivity(text.c_str())) {}
   ~ThreadActivity() { Pelion::System::PopThreadActivity(slot); }
   // A copy would pop the same slot a second time.
   ThreadActivity(const ThreadActivity&) = delete;
   ThreadActivity& operator=(const ThreadActivity&) = delete;

private:
   // Must stay declared before `slot`: members are initialised in declaration order, and the push
   // takes a pointer into this string.
   const std::string text;
   const int32_t slot;
};

} // namespace

// Locks nothing itself; ApplyQueuedOps calls it with the mutex held. It does nothing when no
// request is pending or a run is already queued or active, which keeps runs from overlapping.
void PropertyCollectorImpl::TriggerProcessGUReqs() {
   if (pendingReqs.empty() || processScheduled || processing) {
      return;
   }
   LogAt(GetCollectorLogger(), Pelion::Service::kLogTrivia, "TriggerProcessGUReqs: Session %1",
         sessionKey);
   Pelion::System::ThreadPool* pool = CollectorPool();
   if (pool == nullptr) {
      // Reached from journal notifications on any thread: a throw would end the writer's.
      LogAt(GetCollectorLogger(), Pelion::Service::kLogError,
            "TriggerProcessGUReqs: no thread pool for session %1", sessionKey);
      return;
   }
   // Set before the work is queued, so that another trigger does not queue a second run. The
   // handler below clears it again, or no later trigger could start one.
   processScheduled = true;
   // The queued work holds this reference, so the collector lives until the run is over.
   Pelion::Ref<PropertyCollectorImpl> self(this);
   try {
      pool->QueueWork([self] { self->ProcessGUReqs(); });
   } catch (const Pelion::Exception& e) {
      processScheduled = false;
      LogAt(GetCollectorLogger(), Pelion::Service::kLogError,
            "TriggerProcessGUReqs: cannot queue the update run of session %1: %2", sessionKey,
            e.what());
   }
}

void PropertyCollectorImpl::ProcessGUReqs() {
   LogAt(GetCollectorLogger(), Pelion::Service::kLogTrivia, "ProcessGUReqs Start: Session %1",
         sessionKey);
   SharedFilterSet taken;
   {
      // Both flags change under one lock, so no trigger can find them both clear between queueing
      // and running.
      Pelion::System::MutexLocker hold(*mutex);
      processing = true;
      processScheduled = false;
      if (!triggeredFilters->empty()) {
         // The run keeps the old set and leaves a new one behind, which collects the filters
         // triggered from now on for the next run.
         taken = triggeredFilters;
         triggeredFilters = NewFilterSet();
      }
   }
   // While `processing` is set the list belongs to this run; others only test it for
   // emptiness under the mutex, so it changes only under the mutex.
   if (taken) {
      // Waiting requests share the taken set; one already triggered adds it to its own. Requests
      // in another state are left alone, since ComputeGUReq gives them all filters anyway.
      for (auto& request : pendingReqs) {
         if (request->state == GUReq::kWaiting) {
            request->state = GUReq::kTriggered;
            request->triggeredFilters = taken;
         } else if (request->state == GUReq::kTriggered) {
            request->triggeredFilters->insert(taken->begin(), taken->end());
         }
      }
   }
   RequestList done;
   bool more = false;
   for (size_t index = 0; index < pendingReqs.size(); ++index) {
      Pelion::Ref<GUReq> request = pendingReqs[index];
      OperationIdScope operation(request->operationId);
      try {
         ComputeGUReq(request.Get());
      } catch (const Core::InvalidCollectorVersion::Exception& e) {
         request->fault = e.GetFault();
         request->state = GUReq::kDone;
      } catch (const Pelion::Exception& e) {
         LogAt(Pelion::Service::GetDefaultLogger(), Pelion::Service::kLogError,
               "Unexpected exception thrown while processing updates: %1", e.what());
         request->fault = CreateSystemError(e.what());
         request->state = GUReq::kDone;
      }
      // Not finished, so it waits again with no filters; from here on only newly triggered filters
      // are computed for it.
      if (request->state != GUReq::kDone) {
         request->state = GUReq::kWaiting;
         request->triggeredFilters = nullptr;
         continue;
      }
      Pelion::System::MutexLocker hold(*mutex);
      // Worked out before the erase: at index 1 of 3 requests, 2 < 3 says that one has not been
      // computed yet.
      more = index + 1 < pendingReqs.size();
      pendingReqs.erase(pendingReqs.begin() + static_cast<std::ptrdiff_t>(index));
      done.push_back(request);
      // Starts at `index` because the erase moved the next request there, and stays in place after
      // each further erase for the same reason.
      for (size_t later = index; later < pendingReqs.size();) {
         GUReq& other = *pendingReqs[later];
         if (!IsSameRequest(*request, other)) {
            ++later;
            continue;
         }
         other.result = request->result;
         other.fault = request->fault;
         other.state = GUReq::kDone;
         done.push_back(pendingReqs[later]);
         pendingReqs.erase(pendingReqs.begin() + static_cast<std::ptrdiff_t>(later));
      }
      // A run computes one finished answer. `more` makes ApplyQueuedOps trigger another run for
      // the rest, and leaving the loop body releases the mutex that it locks again.
      break;
   }
   Teardowns teardowns;
   // Applied before delivery so that requests queued during the run can still join `done` and
   // share its answer.
   ApplyQueuedOps(done, more, teardowns);
   RunTeardowns(teardowns);
   size_t delivered = DeliverGUReqs(done);
   LogAt(GetCollectorLogger(), Pelion::Service::kLogTrivia,
         "ProcessGUReqs End: Session %1 (%2 filter updates, %3 GUReqs)", sessionKey, delivered,
         done.size());
}

void PropertyCollectorImpl::ComputeGUReq(GUReq* request) {
   // No filter was triggered for this request. One that may wait stays as it is; one that may not
   // is finished with a null result, meaning no changes.
   if (request->state == GUReq::kWaiting) {
      if (request->wait) {
         return;
      }
      ResetTruncation();
      request->result = nullptr;
      request->state = GUReq::kDone;
      return;
   }
   // A copy, either of the triggered filters or, for a request not yet computed, of all the
   // collector's filters.
   FilterSet toCompute = request->state == GUReq::kTriggered && request->triggeredFilters
                             ? *request->triggeredFilters
                             : filters;
   Activation* activation = request->activation.Get();
   ActivationScope scope(activation, GetCurrentActivation());
   ManagedMethod* method = activation->GetMethod();
   ThreadActivity activity(Pelion::FormatString(
       "PC -- %1 -- %2 -- %3", method != nullptr ? method->GetName() : "", sessionKey, userName));
   Pelion::Ref<Pelion::PerfCounter::LwAccumulator> counter;
   {
      Pelion::System::MutexLocker hold(*mutex);
      counter = computeGUReqTime;
   }
   StepTimer timer("ComputeGUReq", counter.Get());
   // Runs on every way out, a throw included, and drops what is left of the work list. Only the
   // cut answer below dismisses it, to keep that work for the next page.
   Pelion::ScopeExitGuard endTruncation([this] { ResetTruncation(); });

   int64_t lastSeen = lastVersion.load(std::memory_order_relaxed);
   // A continuation must name both the base version and the sequence number of the last cut
   // answer. If that was base 5 and sequence 3, a request with base 5 and sequence 2 gets the
   // fault.
   if (request->truncatedVersion > 0) {
      if (truncBaseVersion != request->baseVersion || truncSeq != request->truncatedVersion) {
         ThrowInvalidCollectorVersion();
      }
   } else {
      // A client cannot have seen a version beyond the collector's last one.
      if (request->baseVersion > lastSeen) {
         ThrowInvalidCollectorVersion();
      }
      // A fresh request gives up any cut answer still open. This must come before the insert,
      // since it clears the work list.
      ResetTruncation();
      workList.insert(workList.end(), toCompute.begin(), toCompute.end());
      // The new version is taken provisionally: 7 becomes 8 here and goes back to 7 below if no
      // filter changed.
      lastVersion.store(++lastSeen, std::memory_order_relaxed);
   }
   Pelion::Ref<Core::PropertyCollector::UpdateSet> answer(new Core::PropertyCollector::UpdateSet());
   request->result = answer;
   int32_t remaining = request->maxUpdates;
   // The earlier pages of a cut answer reported changes at this version already.
   const bool continuation = request->truncatedVersion > 0;
   bool changed = continuation;
   while (!workList.empty()) {
      Pelion::Ref<FilterImpl> filter = workList.front();
      changed |= ComputeFilterUpdate(filter.Get(), activation, request->baseVersion, lastSeen,
                                     remaining, answer.Get());
      // The filter stays at the front, so the next page resumes with what it kept. With room for
      // 10 updates, a first filter with 6 leaves 4; a second with 7 delivers 4, keeps 3 and ends
      // the page.
      if (filter->HasLeftOver()) {
         break;
      }
      workList.pop_front();
   }
   if (workList.empty()) {
      if (!changed) {
         lastVersion.store(--lastSeen, std::memory_order_relaxed);
      }
      answer->SetVersion(CompleteVersionText(lastSeen));
      bool empty = answer->GetFilterSet()->GetElements().empty();
      // A waiting request with nothing to report is the one case that stays unfinished;
      // ProcessGUReqs puts it back to waiting.
      if (!request->wait || request->fault || !empty || continuation) {
         request->state = GUReq::kDone;
      }
      // The last page of a cut answer goes out even when empty: it carries the version the
      // client continues from.
      if (empty && !continuation) {
         request->result = nullptr;
      }
   } else {
      request->state = GUReq::kDone;
      answer->SetTruncated(true);
      // Each cut page gets a new number, which is written into its version text, so the text of an
      // earlier page no longer matches.
      ++truncSeq;
      truncBaseVersion = request->baseVersion;
      answer->SetVersion(TruncatedVersionText(request->baseVersion, truncSeq));
      endTruncation.Dismiss();
   }
   LogAt(GetCollectorLogger(), Pelion::Service::kLogTrivia, "ComputeGUReq: %1",
         request->ToString());
}

void PropertyCollectorImpl::ResetTruncation() {
   if (!workList.empty()) {
      // Only the front filter can hold left-over updates, because the loop in ComputeGUReq stops
      // at the first one that does.
      workList.front()->AbandonLeftOver();
      workList.clear();
   }
   truncBaseVersion = -1;
}

bool PropertyCollectorImpl::ComputeFilterUpdate(FilterImpl* filter, Activation* activation,
                                                int64_t base, int64_t version, int32_t& remaining,
                                                Core::PropertyCollector::UpdateSet* answer) {
   ActivationScope scope(activation, GetCurrentActivation());
   Pelion::Ref<Core::PropertyCollector::FilterUpdate> update(
       new Core::PropertyCollector::FilterUpdate());
   update->SetFilter(filter->GetMoRef());
   bool changed = false;
   try {
      changed = filter->ComputeUpdate(base, version, remaining, update.Get());
   } catch (const Pelion::Exception&) {
      // The filter's part is left out; the rest of the answer goes on.
      return false;
   }
   size_t objects = update->GetObjectSet()->GetElements().size();
   // An update with neither objects nor missing ones is left out of the answer. Missing objects do
   // not count against the budget.
   if (objects != 0 || !update->GetMissingSet()->GetElements().empty()) {
      answer->GetFilterSet()->Append(update.Get());
      // A negative budget means no limit and must stay negative; a real one stops at 0 so that it
      // can never turn into "no limit".
      if (remaining >= 0) {
         remaining = std::max<int32_t>(0, remaining - static_cast<int32_t>(objects));
      }
   }
   return changed;
}

void PropertyCollectorImpl::ApplyQueuedOps(RequestList& done, bool more, Teardowns& teardowns) {
   Pelion::System::MutexLocker hold(*mutex);
   // Cleared before the trigger at the end, which would otherwise return at once.
   processing = false;
   // The finished answer may also serve requests queued during the run, but only until a filter is
   // added or removed; after that it no longer fits the collector's filters.
   bool share = !done.empty();
   bool retrigger = more;
   while (!queuedOps.empty()) {
      QueuedOp op = std::move(queuedOps.front());
      queuedOps.pop_front();
      switch (op.kind) {
      case QueuedOp::kAddFilter:
         // A filter made while the collector was being destroyed joins the dead collector's.
         if (destroyed) {
            op.filter->Detach();
            teardowns.filters.emplace_back(op.filter, op.activation);
            break;
         }
         filters.insert(op.filter);
         triggeredFilters->insert(op.filter);
         share = false;
         retrigger = true;
         break;
      case QueuedOp::kRemoveFilter:
         // A filter without a collector has been removed already, so a repeated removal changes
         // nothing and is not torn down twice.
         if (op.filter->GetCollector() != nullptr) {
            RemoveFilter(op.filter.Get());
            teardowns.filters.emplace_back(op.filter, op.activation);
         }
         share = false;
         break;
      case QueuedOp::kAddGUReq:
         // A destroyed collector triggers no more runs, so the request is finished here with a
         // fault instead of waiting forever.
         if (destroyed) {
            op.request->fault = new Fault::RequestCanceled();
            op.request->DropTimer();
            op.request->state = GUReq::kDone;
            done.push_back(op.request);
         } else if (share && IsSameRequest(*done.front(), *op.request)) {
            // `share` is true only if `done` had an entry at the start, and later ones go to the
            // back, so front() is still the computed request.
            op.request->result = done.front()->result;
            op.request->fault = done.front()->fault;
            op.request->state = GUReq::kDone;
            done.push_back(op.request);
         } else {
            pendingReqs.push_back(op.request);
            retrigger = true;
         }
         break;
      case QueuedOp::kCancelAll:
         CancelAll(done);
         break;
      case QueuedOp::kGUReqTimeout:
         if (op.request->ExpireTimer()) {
            retrigger = true;
         }
         break;
      case QueuedOp::kDestroyCollector:
         // A second destroy finds the flag set and does no teardown.
         if (!destroyed) {
            TearDownLocked(done, teardowns, op.activation.Get());
         }
         retrigger = false;
         break;
      default:
         break;
      }
   }
   // Filters may have been triggered during the run, when a trigger had no effect because
   // `processing` was set; the non-empty set catches them here.
   if (!destroyed && (retrigger || !triggeredFilters->empty())) {
      LogAt(GetCollectorLogger(), Pelion::Service::kLogTrivia,
            "ApplyQueuedOps (TriggerProcessGUReqs): Session %1", sessionKey);
      TriggerProcessGUReqs();
   }
}

} // namespace Ostra::PropertyCollectorInt
