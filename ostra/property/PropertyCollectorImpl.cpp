// The property collector: construction, filters, tear-down and statistics.
#include "ostra/property/PropertyCollectorImpl.h"

#include "ostra/Activation.h"
#include "ostra/AdapterServer.h"
#include "ostra/FaultThrow.h"
#include "ostra/property/CollectorFaults.h"
#include "ostra/property/CollectorLimits.h"
#include "ostra/property/CurrentActivation.h"
#include "ostra/property/FilterImpl.h"
#include "ostra/property/PropertyConfig.h"
#include "ostra/property/PropertyLog.h"
#include "ostra/property/SessionObjectId.h"
#include "pelion/core/Exception.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/Uuid.h"
#include "pelion/perfCounter/Factory.h"
#include "pelion/perfCounter/LwMeterAccumulator.h"
#include "pelion/perfCounter/LwStatsBuilder.h"
#include "pelion/perfCounter/PublishedAccumulatorMap.h"

namespace Ostra::PropertyCollectorInt {

namespace {

// Runs the collector's life and its set of filters, which share one mutex with the waiting
// requests. The current activation's session supplies the object ids, the session key and the user
// name. A new filter is checked and compiled without the mutex, then inserted, which wakes waiting
// requests, and registered with the adapter server. While an update run is processing, adding or
// removing a filter and destroying the collector are only queued. Destruction gathers cancelled
// requests and tear-downs under the mutex and carries them out after releasing it.
Pelion::Session* CurrentSession() {
   Activation* current = GetCurrentActivation();
   return current != nullptr ? current->GetSession() : nullptr;
}

// A caller without a session still gets an object id of the same form.
std::string MakeCollectorObjectId(Pelion::Session* session) {
   return session != nullptr ? MakeSessionObjectId(session) : "session[]" + Pelion::GenerateUuid();
}

std::string UserNameOf(Pelion::Session* session) {
   Pelion::Ref<Pelion::SessionAuthData> auth;
   if (session != nullptr) {
      session->GetAuthData(auth);
   }
   return auth ? auth->GetUserName() : std::string();
}

// For calls that must register an object and so cannot go on without a server; tear-down asks for
// the server itself and copes with null.
AdapterServer* RequireProcessAdapter() {
   AdapterServer* server = GetAdapterServer();
   if (server == nullptr) {
      throw Pelion::NotInitializedException("No adapter server");
   }
   return server;
}

} // namespace

// Reads the session from the calling thread's activation, so the collector must be built on the
// thread that serves the session's call; elsewhere the session key and user name stay empty.
PropertyCollectorImpl::PropertyCollectorImpl(AdapterServer* adapter, CollectorGraph* graph)
    : ManagedObjectImpl(MakeCollectorObjectId(CurrentSession())), adapter(adapter), graph(graph),
      triggeredFilters(NewFilterSet()) {
   Pelion::Session* session = CurrentSession();
   sessionKey = session != nullptr ? session->GetId() : std::string();
   userName = UserNameOf(session);
   Pelion::System::GetSystemFactory()->CreateMutex(mutex);
   retrievers.reserve(10);
   filters.reserve(10);
   GetCollectorLimits().LoadOnce();
}

PropertyCollectorImpl::~PropertyCollectorImpl() {
   // The path is set only by CreateTimingCounters, so a collector that never published its
   // counters has nothing to remove.
   if (!counterPath.empty()) {
      Pelion::PerfCounter::GetPublishedAccumulatorMap()->Remove(counterPath + "ComputeGUReqTime");
      Pelion::PerfCounter::GetPublishedAccumulatorMap()->Remove(counterPath + "SetDoneTime");
   }
}

void CreateCollector(AdapterServer* adapter, CollectorGraph* graph,
                     Pelion::Ref<PropertyCollectorImpl>& out) {
   out = new PropertyCollectorImpl(adapter, graph);
}

void PropertyCollectorImpl::CreateTimingCounters() {
   static Pelion::PerfCounter::Factory<Pelion::PerfCounter::LwMeterAccumulator> factory;
   std::string path = "/SessionStats/SessionPool/Id='" + sessionKey + "'/Username='" + userName +
                      "'/PropertyCollector/";
   auto* map = Pelion::PerfCounter::GetPublishedAccumulatorMap();
   Pelion::Ref<Pelion::PerfCounter::LwAccumulator> compute(
       map->GetOrCreate(path + "ComputeGUReqTime", factory));
   Pelion::Ref<Pelion::PerfCounter::LwAccumulator> setDone(
       map->GetOrCreate(path + "SetDoneTime", factory));
   // The counters are looked up before the mutex is taken; it covers only the hand-over to the
   // fields.
   Pelion::System::MutexLocker hold(*mutex);
   counterPath = path;
   computeGUReqTime = compute;
   setDoneTime = setDone;
}

void CreateStoredCollector(AdapterServer* adapter, CollectorGraph* graph,
                           Pelion::Ref<MoRef>& returned) {
   Activation* current = GetCurrentActivation();
   // The collector is going to be stored in the session, so a call without one is refused before
   // anything is made.
   if (current == nullptr || current->GetSession() == nullptr) {
      throw Pelion::WrongThreadException();
   }
   AdapterServer* server = RequireProcessAdapter();
   Pelion::Ref<PropertyCollectorImpl> made;
   CreateCollector(adapter, graph, made);
   server->RegisterObject(made.Get());
   try {
      current->GetSession()->SetObject(made->GetMoRef()->ToString(), made.Get());
   } catch (const Pelion::InvalidStateException&) {
      // The session did not take the object, so the registration made just before is undone;
      // otherwise the server would keep a collector that no session owns.
      server->UnregisterObject(made.Get());
      throw;
   }
   returned = made->GetMoRef();
}

void PropertyCollectorImpl::CreatePropertyCollector(Pelion::Ref<MoRef>& returned) {
   CreateStoredCollector(adapter.Get(), graph.Get(), returned);
}

// A filter whose insertion is still queued behind an update run is not listed yet.
void PropertyCollectorImpl::GetFilter(Pelion::Ref<DataArray<MoRef>>& out) {
   Pelion::Ref<DataArray<MoRef>> references(new DataArray<MoRef>());
   Pelion::System::MutexLocker hold(*mutex);
   for (const auto& filter : filters) {
      references->Append(filter->GetMoRef());
   }
   out = references;
}

void PropertyCollectorImpl::ValidateFilterSpec(Core::PropertyCollector::FilterSpec* spec) {
   const OptionalBool& reportMissing = spec->GetReportMissingObjectsInResults();
   // A spec that wants missing objects reported in its results may name objects that do not exist,
   // so the check is skipped as a whole.
   if (reportMissing.IsSet() && reportMissing.GetValue()) {
      return;
   }
   for (const auto& element : spec->GetObjectSet()->GetElements()) {
      auto* objectSpec = static_cast<Core::PropertyCollector::ObjectSpec*>(element.Get());
      MoRef* reference = objectSpec->GetObj();
      if (reference == nullptr) {
         ThrowInvalidArgument("obj");
      }
      Pelion::Ref<ManagedObject> found;
      try {
         adapter->FindObject(reference, found);
      } catch (const MethodFault::Exception&) {
         throw;
      } catch (const Pelion::NotFoundException&) {
         Pelion::Ref<Fault::ManagedObjectNotFound> fault(new Fault::ManagedObjectNotFound());
         fault->SetObj(reference);
         throw Fault::ManagedObjectNotFound::Exception(fault.Get());
      } catch (const Pelion::Exception& e) {
         ThrowSystemError(e.what());
      }
   }
}

void PropertyCollectorImpl::CreateFilter(Core::PropertyCollector::FilterSpec* spec,
                                         const bool& partialUpdates, Pelion::Ref<MoRef>& returned) {
   if (spec == nullptr) {
      ThrowInvalidArgument("spec");
   }
   AdapterServer* server = RequireProcessAdapter();
   int64_t historySize = ReadConfigInt64("propertyCollector/filterHistorySize", 10);
   // A configured 1 or less is logged and replaced by 10, while 2 is the smallest value kept.
   if (historySize <= 1) {
      LogAt(GetCollectorLogger(), Pelion::Service::kLogError,
            "ignoring propertyCollector/filterHistorySize of %1  (must be >=2) using default of "
            "%2",
            historySize, 10);
      historySize = 10;
   }
   // A negative value, which the default is, switches the limit off.
   int64_t maxFilterCount = ReadConfigInt64("propertyCollector/maxFilterCount", -1);
   ValidateFilterSpec(spec);
   Pelion::Ref<DataArray<Core::PropertyCollector::FilterSpec>> specs(
       new DataArray<Core::PropertyCollector::FilterSpec>());
   specs->Append(spec);
   Pelion::Ref<CompiledSpecs> rules;
   // Checking and compiling come before the lock, so a bad spec fails without touching the
   // collector and a slow one does not hold up other calls.
   CompileSpecs(specs.Get(), false, rules);
   Pelion::Ref<FilterImpl> filter(new FilterImpl(
       MakeCollectorObjectId(CurrentSession()), this, adapter.Get(), spec, partialUpdates,
       static_cast<int32_t>(historySize), graph.Get(), rules.Get(), mutex.Get()));
   Pelion::System::MutexLocker hold(*mutex);
   // The mutex was free until now, so the collector may have been destroyed in the meantime; a
   // filter added after that would miss the tear-down.
   if (destroyed) {
      filter->Detach();
      ThrowRequestCanceled();
   }
   if (maxFilterCount >= 0 && static_cast<int64_t>(filters.size()) > maxFilterCount) {
      filter->Detach();
      LogAt(GetCollectorLogger(), Pelion::Service::kLogError,
            "Session %1 failed to create filter, limit reached (%2)", sessionKey, maxFilterCount);
      ThrowSystemError("Session filter limit exceeded");
   }
   // The filter set must not change under a running update, so the insertion is queued together
   // with the caller's activation.
   if (processing) {
      queuedOps.push_back({QueuedOp::kAddFilter, filter, nullptr, GetCurrentActivation()});
   } else {
      filters.insert(filter);
      MarkFilterTriggered(filter.Get());
   }
   // Done for a queued filter too, so the returned reference is already registered when the caller
   // gets it.
   server->RegisterObject(filter.Get());
   returned = filter->GetMoRef();
}

void PropertyCollectorImpl::MarkFilterTriggered(FilterImpl* filter) {
   // With no request waiting there is nothing to wake, and the filter is not recorded as
   // triggered.
   if (pendingReqs.empty()) {
      return;
   }
   triggeredFilters->insert(filter);
   TriggerProcessGUReqs();
}

// False means the removal is only queued and the filter is still attached; true means it has left
// the collector. The mutex must be held, as for RemoveFilter.
bool PropertyCollectorImpl::DetachFilter(FilterImpl* filter) {
   if (processing) {
      queuedOps.push_back({QueuedOp::kRemoveFilter, filter, nullptr, GetCurrentActivation()});
      return false;
   }
   RemoveFilter(filter);
   return true;
}

void PropertyCollectorImpl::RemoveFilter(FilterImpl* filter) {
   // Keeps the filter alive while the containers below drop their references to it.
   Pelion::Ref<FilterImpl> held(filter);
   filter->Detach();
   filters.erase(held);
   triggeredFilters->erase(held);
   for (auto it = workList.begin(); it != workList.end();) {
      // Erasing from the list invalidates the iterator, so the walk goes on from the one erase
      // returns.
      it = *it == held ? workList.erase(it) : it + 1;
   }
   const FilterSet* last = nullptr;
   for (const auto& request : pendingReqs) {
      // Requests can share one set of triggered filters. For neighbours with sets S, S and T, the
      // filter is erased once from S and once from T.
      if (request->triggeredFilters && request->triggeredFilters.get() != last) {
         last = request->triggeredFilters.get();
         request->triggeredFilters->erase(held);
      }
   }
}

// Needs the mutex and only collects work: the caller delivers the cancelled requests and runs the
// tear-downs after releasing it. The entries in teardowns hold the filters once the sets are
// cleared.
void PropertyCollectorImpl::TearDownLocked(RequestList& cancelled, Teardowns& teardowns,
                                           Activation* activation) {
   // From here on CreateFilter refuses new filters.
   destroyed = true;
   teardowns.unregisterCollector = true;
   teardowns.collectorActivation = activation;
   CancelAll(cancelled);
   for (const auto& filter : filters) {
      filter->Detach();
      teardowns.filters.emplace_back(filter, activation);
   }
   triggeredFilters->clear();
   filters.clear();
   workList.clear();
}

void PropertyCollectorImpl::Destroy() {
   RequestList cancelled;
   Teardowns teardowns;
   {
      Pelion::System::MutexLocker hold(*mutex);
      // A running update still works with the filters and requests, so the destruction is queued
      // behind it and this call returns before anything is torn down.
      if (processing) {
         queuedOps.push_back(
             {QueuedOp::kDestroyCollector, nullptr, nullptr, GetCurrentActivation()});
         return;
      }
      TearDownLocked(cancelled, teardowns, nullptr);
   }
   // Delivery and tear-down call out to other objects, so they wait until the block above has
   // released the mutex.
   DeliverGUReqs(cancelled);
   RunTeardowns(teardowns);
}

void PropertyCollectorImpl::OnSessionEnd(Pelion::Session*) {
   Destroy();
}

// Runs without the mutex. Unregistering happens under the activation stored with the entry, which
// can differ from the calling thread's when the operation was queued.
void PropertyCollectorImpl::RunTeardowns(Teardowns& teardowns) {
   if (teardowns.unregisterCollector) {
      ActivationScope scope(teardowns.collectorActivation.Get(), GetCurrentActivation());
      if (AdapterServer* server = GetAdapterServer()) {
         server->UnregisterObject(this);
      }
   }
   for (auto& [filter, activation] : teardowns.filters) {
      ActivationScope scope(activation.Get(), GetCurrentActivation());
      if (AdapterServer* server = GetAdapterServer()) {
         server->UnregisterObject(filter.Get());
      }
      // Comes last, because a filter must be detached and unregistered before its checker is
      // dropped; it runs even when there is no adapter server.
      filter->Teardown();
   }
   // Releases the filters and activations, and leaves nothing for a second run over the same list.
   teardowns = Teardowns();
}

size_t PropertyCollectorImpl::CountPendingRequests() {
   Pelion::System::MutexLocker hold(*mutex);
   return pendingReqs.size();
}

void PropertyCollectorImpl::ReportStats(Pelion::PerfCounter::LwStatsBuilder& builder) {
   Pelion::System::MutexLocker hold(*mutex);
   int64_t objects = 0;
   int64_t nullCollectors = 0;
   for (const auto& filter : filters) {
      // The update run writes this count without the mutex, so it is read as an atomic and may lag
      // behind a computation in progress.
      objects += static_cast<int64_t>(filter->GetObjectCount());
      if (filter->GetCollector() == nullptr) {
         ++nullCollectors;
      }
   }
   builder.PushName("PropertyCollector");
   builder.AddSample("FilterCount", static_cast<int64_t>(filters.size()));
   builder.AddSample("TotalObjectCount", objects);
   builder.AddSample("NullCollectorCount", nullCollectors);
   builder.AddSample("TriggeredFiltersCount", static_cast<int64_t>(triggeredFilters->size()));
   builder.AddSample("QueuedOpsCount", static_cast<int64_t>(queuedOps.size()));
   builder.AddSample("TriggeredProcessGUReqs", processScheduled ? 1 : 0);
   builder.AddSample("ReadLocked", processing ? 1 : 0);
   builder.AddSample("LastVersionNum", lastVersion.load(std::memory_order_relaxed));
   builder.PopName();
}

} // namespace Ostra::PropertyCollectorInt
