// The property-collector loop: one WaitForUpdatesEx outstanding, each filter update to the
// listener whose filter it is, the rest to the task publisher.
#include "gen/nalva/query/InvalidCollectorVersion.h"
#include "gen/nalva/query/InvalidProperty.h"
#include "gen/nalva/query/PropertyCollector/UpdateSet.h"
#include "gen/nalva/query/PropertyCollector/WaitOptions.h"
#include "ostra/GeneratedSupport.h"
#include "ostra/MethodFault.h"
#include "ostra/Stub.h"
#include "ostra/nalva/fault/HostCommunication.h"
#include "ostra/nalva/fault/SecurityError.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/hal/HalCnxState.h"
#include "qor/csi/kel/hal/HalUpdateDispatch.h"
#include "qor/csi/kel/hal/KelInvtHost.h"

#include <algorithm>
#include <exception>

using HalCnxState::LogAt;
using Pelion::Ref;
using namespace Pelion::Service;
namespace PC = Ostra::Core;

namespace {

constexpr int64_t kFirstRetryDelayUs = 1000000;

void CollectorStub(Ref<PC::PropertyCollector>& out) {
   Ref<Tovan::ServiceInstanceContent> content = HalCnx::Objects().serviceContent;
   if (!content || content->GetPropertyCollector() == nullptr) {
      Ref<Ostra::Fault::HostCommunication> fault(new Ostra::Fault::HostCommunication());
      throw Ostra::Fault::HostCommunication::Exception(fault.Get());
   }
   HalCnx::MakeStub(content->GetPropertyCollector()->GetId(), out);
}

Ostra::ManagedMethod* WaitMethod() {
   std::vector<Ostra::ManagedMethod*> methods;
   Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<PC::PropertyCollector>())
       ->GetMethods(methods, true);
   for (Ostra::ManagedMethod* method : methods) {
      if (method->GetName() == "waitForUpdatesEx") {
         return method;
      }
   }
   throw Pelion::NotFoundException("waitForUpdatesEx");
}

// The loss of the host agent: the loop ends and the reconnect cycle starts.
void LoseConnection() {
   HalCnxState::State& state = HalCnxState::Get();
   {
      QorLocker hold(*state.listenerLock);
      state.loop.End();
   }
   Ref<HalCnx::KovdMonitor> monitor = HalCnx::GetKovdMonitor();
   if (monitor) {
      monitor->SetConnected(false);
   }
   try {
      KelInvtHost::LostConnection();
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "[HalCnx] Error disconnecting from kovd: %1", e);
   }
   if (monitor) {
      monitor->ScheduleReconnect();
   }
}

// What a re-issue threw: without a call outstanding the loop would stop while the connection
// counts as up, so the caller takes it as a lost connection.
void LogReissueFailure(const std::exception_ptr& thrown) {
   try {
      std::rethrow_exception(thrown);
   } catch (const std::exception& e) {
      LogAt(kLogError, "[HalCnx] Error re-issuing WaitForUpdates: %1", e.what());
   } catch (...) {
      LogAt(kLogError, "[HalCnx] Error re-issuing WaitForUpdates: not a standard exception");
   }
}

int64_t MonitorPeriodUs() {
   Ref<HalCnx::KovdMonitor> monitor = HalCnx::GetKovdMonitor();
   return monitor ? monitor->GetPeriodUs() : 20000000;
}

// Under the listener lock: the loop's mark for its next step, due within `deadlineUs`. A step
// silent past it is a host agent that no longer serves the agent: a lost connection.
Csi::UnderWay::Hold RenewLoopLocked(uint64_t deadlineUs) {
   HalCnxState::State& state = HalCnxState::Get();
   state.loop.End();
   return state.loop.Begin(deadlineUs, [] { LoseConnection(); });
}

// A wait that names no time is answered by the host agent's own cap, 900 s unless its
// configuration says otherwise; one reconnect-monitor period more covers a slow answer.
uint64_t WaitDeadlineUs() {
   constexpr int64_t kHostAgentWaitCapUs = 900 * int64_t(1000000);
   return static_cast<uint64_t>(kHostAgentWaitCapUs + MonitorPeriodUs());
}

// Under the listener lock, so that a disconnect's report cannot pass it: the inventory posts
// it after the changes that the listeners just posted.
void ReportFullStateOnce(PC::PropertyCollector::UpdateSet* updates) {
   HalCnxState::State& state = HalCnxState::Get();
   const bool more =
       updates != nullptr && updates->GetTruncated().IsSet() && updates->GetTruncated().GetValue();
   if (state.fullStateReported || !state.listenerStarted || more) {
      return;
   }
   state.fullStateReported = true;
   KelInvtHost::FullStateLoaded();
}

} // namespace

void HalCnx::SetMaxObjectUpdates(int32_t count) {
   HalCnxState::State& state = HalCnxState::Get();
   QorLocker hold(*state.listenerLock);
   state.maxObjectUpdates = std::max(1, count);
}

void HalCnx::RegisterListener(KelHalPropertyListener* listener) {
   HalCnxState::State& state = HalCnxState::Get();
   QorLocker hold(*state.listenerLock);
   Ref<PropertyListenerInfo> info(new PropertyListenerInfo(listener));
   state.listeners.push_back(info);
   if (state.loop.IsUnderWay()) {
      CreateListenerFilter(info.Get());
   } else {
      StartUpdatesLoop(false);
   }
}

void HalCnx::UnregisterListener(KelHalPropertyListener* listener) {
   HalCnxState::State& state = HalCnxState::Get();
   QorLocker hold(*state.listenerLock);
   for (auto info = state.listeners.begin(); info != state.listeners.end();) {
      if ((*info)->listener.Get() != listener) {
         ++info;
         continue;
      }
      if ((*info)->filter && IsKovdConnected()) {
         try {
            Ref<PC::PropertyCollector::Filter> filter;
            MakeStub((*info)->filter->GetId(), filter);
            filter->Destroy();
         } catch (const Pelion::Exception&) {
            LogAt(kLogError, "[HalCnx] Failed to destroy filter %1 on unregistering listener.",
                  (*info)->filter->GetId());
         }
      }
      info = state.listeners.erase(info);
   }
}

bool HalCnx::StartListener() {
   HalCnxState::State& state = HalCnxState::Get();
   {
      QorLocker hold(*state.listenerLock);
      if (state.listenerStarted) {
         return true;
      }
   }
   Ref<Tovan::ProxyService> proxy = HalCnx::Objects().proxyService;
   if (proxy) {
      UpdateProxyEndpoints(proxy.Get());
   }
   Ref<HalTaskPublisher> publisher;
   {
      QorLocker hold(*state.listenerLock);
      publisher = state.publisher;
   }
   if (!publisher) {
      LogAt(kLogError, "[HalCnx] Unexpected NULL value for _publisher");
      return false;
   }
   Ref<KelClientAdapter> adapter;
   if (!GetStubAdapter(adapter)) {
      LogAt(kLogError, "[HalCnx] Unexpected NULL value for clientAdapter");
      return false;
   }
   publisher->SetClientAdapter(adapter.Get());
   RegisterListener(publisher.Get());
   QorLocker hold(*state.listenerLock);
   try {
      StartUpdatesLoop(true);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "[HalCnx] Error starting property collector listener: %1", e);
      return false;
   }
   state.listenerStarted = true;
   return true;
}

void HalCnx::StartUpdatesLoop(bool force) {
   HalCnxState::State& state = HalCnxState::Get();
   if (state.loop.IsUnderWay() || state.listeners.empty() || (!state.listenerStarted && !force)) {
      return;
   }
   for (const Ref<PropertyListenerInfo>& info : state.listeners) {
      CreateListenerFilter(info.Get());
   }
   state.faultsInARow = 0;
   IssueWaitForUpdates();
}

void HalCnx::CreateListenerFilter(PropertyListenerInfo* info) {
   Ref<PC::PropertyCollector::FilterSpec> spec;
   info->listener->GetFilterSpec(spec);
   const bool partial = info->listener->WantsPartialUpdates();
   Ref<PC::PropertyCollector> collector;
   CollectorStub(collector);
   try {
      Ref<Ostra::MoRef> filter;
      collector->CreateFilter(spec.Get(), partial, filter);
      info->filter = filter;
   } catch (const PC::InvalidProperty::Exception& e) {
      auto* fault = Ostra::CheckedCast<PC::InvalidProperty>(e.GetFault());
      LogAt(kLogError, "[HalCnx] caught InvalidProperty::Exception for %1 - filter creation failed",
            fault->GetName().GetText());
      info->filter = nullptr;
   }
}

void HalCnx::IssueWaitForUpdates() {
   HalCnxState::State& state = HalCnxState::Get();
   // Held until this call's completion has run (or is dropped unrun): a throw below ends it.
   Csi::UnderWay::Hold waiting = RenewLoopLocked(WaitDeadlineUs());
   Ref<PC::PropertyCollector> collector;
   CollectorStub(collector);
   Ref<PC::PropertyCollector::WaitOptions> options(new PC::PropertyCollector::WaitOptions());
   options->SetMaxObjectUpdates(state.maxObjectUpdates);
   LogAt(kLogTrivia, "MaxObjectUpdates from WFU = %1", state.maxObjectUpdates);
   Ostra::Arguments arguments(2);
   Pelion::Optional<std::string> version;
   if (!state.updateVersion.empty()) {
      version = state.updateVersion;
   }
   arguments[0] = Ostra::BoxOptional(version);
   arguments[1] = options;
   state.sentVersion = state.updateVersion;
   Ref<Pelion::System::ScheduledItem> call;
   Ostra::CheckedCast<Ostra::Stub>(collector.Get())
       ->InvokeAsync(
           WaitMethod(), arguments,
           [waiting](Pelion::Exception* error, Ostra::Any* result) {
              OnWaitForUpdatesDone(error, result, waiting);
           },
           call);
}

void HalCnx::OnWaitForUpdatesDone(Pelion::Exception* error, Ostra::Any* result,
                                  Csi::UnderWay::Hold call) {
   HalCnxState::State& state = HalCnxState::Get();
   // A call past its deadline was taken as a lost connection already, and one of a closed
   // connection ended with it: neither answer may touch the loop of a connection since.
   if (!call.IsHeld()) {
      LogAt(kLogVerbose, "[HalCnx] WaitForUpdates answered after its loop ended");
      return;
   }
   if (error != nullptr) {
      LogAt(kLogError, "[HalCnx] Error calling WaitForUpdates: %1", *error);
      auto* fault = dynamic_cast<Ostra::MethodFault::Exception*>(error);
      // A refused session (the host agent restarted and forgot its logins) answers every
      // call the same way: only a new login ends it, so it counts as a lost connection.
      if (fault == nullptr ||
          dynamic_cast<Ostra::Fault::SecurityError*>(fault->GetFault()) != nullptr) {
         LoseConnection();
         return;
      }
      ReissueAfterFault(dynamic_cast<PC::InvalidCollectorVersion*>(fault->GetFault()) != nullptr,
                        call);
      return;
   }
   Ref<PC::PropertyCollector::UpdateSet> updates;
   bool lost = false;
   {
      QorLocker hold(*state.listenerLock);
      try {
         updates = Ostra::CheckedCast<PC::PropertyCollector::UpdateSet>(result);
         state.faultsInARow = 0;
         // No update set: the host agent ended the wait at its own cap with nothing changed,
         // and the same version is asked again.
         if (updates) {
            DispatchUpdates(updates.Get());
         } else {
            LogAt(kLogTrivia, "[HalCnx] WaitForUpdates ended with no change");
         }
         ReportFullStateOnce(updates.Get());
         if (call.IsHeld() && !state.listeners.empty()) {
            IssueWaitForUpdates();
         } else {
            call.End();
         }
      } catch (...) {
         LogReissueFailure(std::current_exception());
         lost = true;
      }
   }
   if (lost) {
      LoseConnection();
   }
}

// A fault is an answer: the first in a row is asked again at once, each further one after a
// delay that doubles from a second up to the monitor's period, so that a host agent that keeps
// refusing is not called in a tight loop. A refused version never brings an update, so the
// call after it asks for the whole state.
void HalCnx::ReissueAfterFault(bool collectorVersionRefused, Csi::UnderWay::Hold call) {
   HalCnxState::State& state = HalCnxState::Get();
   bool lost = false;
   {
      QorLocker hold(*state.listenerLock);
      if (!call.IsHeld() || state.listeners.empty()) {
         call.End();
         return;
      }
      if (collectorVersionRefused) {
         state.updateVersion.clear();
      }
      try {
         if (++state.faultsInARow != 1) {
            ScheduleReissueLocked(state.faultsInARow);
         } else {
            IssueWaitForUpdates();
         }
      } catch (...) {
         LogReissueFailure(std::current_exception());
         lost = true;
      }
   }
   if (lost) {
      LoseConnection();
   }
}

void HalCnx::ScheduleReissueLocked(int32_t inARow) {
   HalCnxState::State& state = HalCnxState::Get();
   const int64_t period = MonitorPeriodUs();
   int64_t delay = kFirstRetryDelayUs;
   for (int32_t i = 2; i < inARow && delay < period; ++i) {
      delay *= 2;
   }
   delay = std::min(delay, period);
   // The re-issue is due at the delay: a retry item that never runs is a lost connection too.
   Csi::UnderWay::Hold reissue = RenewLoopLocked(static_cast<uint64_t>(delay + period));
   state.retryItem = Csi::ScheduleWorkItem(
       [reissue]() mutable {
          HalCnxState::State& state = HalCnxState::Get();
          bool lost = false;
          {
             QorLocker hold(*state.listenerLock);
             if (!reissue.IsHeld() || state.listeners.empty()) {
                reissue.End();
                return;
             }
             try {
                IssueWaitForUpdates();
             } catch (...) {
                LogReissueFailure(std::current_exception());
                lost = true;
             }
          }
          if (lost) {
             LoseConnection();
          }
       },
       static_cast<uint64_t>(delay));
}

void HalCnx::DispatchUpdates(PC::PropertyCollector::UpdateSet* updates) {
   HalCnxState::State& state = HalCnxState::Get();
   state.updateVersion = updates->GetVersion();
   std::list<HalUpdateDispatch::Entry> entries;
   for (const Ref<PropertyListenerInfo>& info : state.listeners) {
      entries.emplace_back(info->filter, info->listener);
   }
   HalUpdateDispatch::Dispatch(updates, entries, state.publisher.Get(), HalCnxState::Logger());
}

void HalCnx::Disconnected() {
   HalCnxState::State& state = HalCnxState::Get();
   Ref<HalTaskPublisher> publisher;
   {
      QorLocker hold(*state.listenerLock);
      publisher = state.publisher;
   }
   if (publisher) {
      publisher->SetClientAdapter(nullptr);
      UnregisterListener(publisher.Get());
   } else {
      LogAt(kLogError, "[HalCnx::Disconnected] Unexpected NULL value for _publisher");
   }
   QorLocker listeners(*state.listenerLock);
   QorLocker hold(*state.connectLock);
   if (state.retryItem) {
      state.retryItem->Cancel();
      state.retryItem = nullptr;
   }
   CloseConnection();
}
