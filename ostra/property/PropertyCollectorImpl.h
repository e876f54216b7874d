// The per-session property collector: filters, retrievals and wait-for-updates requests.
#pragma once

#include "gen/nalva/query/Query.h"
#include "ostra/property/CollectorGraph.h"
#include "ostra/property/CollectorSets.h"
#include "ostra/property/FilterImpl.h"
#include "ostra/property/GUReq.h"
#include "ostra/property/ManagedObjectImpl.h"
#include "ostra/property/PropertyCollectorSingleton.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/Ref.h"
#include "pelion/main/Session.h"
#include "pelion/perfCounter/LwAccumulator.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ostra {

class AdapterServer;

namespace PropertyCollectorInt {

class FilterImpl;

// Every field is guarded by the mutex, which the filters share. While an update run owns the
// request list (`processing`), the calls that would change the filters, the requests or the
// collector's life are queued and applied in order when the run ends. Lock order: a managed
// object's lock, its journal's, then this mutex; nothing that reaches providers, journals or
// checkers runs under it.
class PropertyCollectorImpl : public SessionCollector, public ManagedObjectImpl {
public:
   // Runs inside a dispatched call: the current activation's session names the collector
   // (a call without session makes a collector of no session). The first construction of
   // the process reads the limits.
   PropertyCollectorImpl(AdapterServer* adapter, CollectorGraph* graph);
   ~PropertyCollectorImpl() override;

   void GetFilter(Pelion::Ref<DataArray<MoRef>>& out) override;
   void CreateFilter(Core::PropertyCollector::FilterSpec* spec, const bool& partialUpdates,
                     Pelion::Ref<MoRef>& returned) override;
   void RetrieveContents(
       DataArray<Core::PropertyCollector::FilterSpec>* specSet,
       Pelion::Ref<DataArray<Core::PropertyCollector::ObjectContent>>& returned) override;
   // The waits are answered through the activation's response, never by their return.
   void CheckForUpdates(const Pelion::Optional<std::string>& version,
                        Pelion::Ref<Core::PropertyCollector::UpdateSet>& returned) override;
   void WaitForUpdates(const Pelion::Optional<std::string>& version,
                       Pelion::Ref<Core::PropertyCollector::UpdateSet>& returned) override;
   void CancelWaitForUpdates() override;
   void WaitForUpdatesEx(const Pelion::Optional<std::string>& version,
                         Core::PropertyCollector::WaitOptions* options,
                         Pelion::Ref<Core::PropertyCollector::UpdateSet>& returned) override;
   void
   RetrievePropertiesEx(DataArray<Core::PropertyCollector::FilterSpec>* specSet,
                        Core::PropertyCollector::RetrieveOptions* options,
                        Pelion::Ref<Core::PropertyCollector::RetrieveResult>& returned) override;
   void ContinueRetrievePropertiesEx(
       const std::string& token,
       Pelion::Ref<Core::PropertyCollector::RetrieveResult>& returned) override;
   void CancelRetrievePropertiesEx(const std::string& token) override;
   void CreatePropertyCollector(Pelion::Ref<MoRef>& returned) override;
   void Destroy() override;

   void OnSessionEnd(Pelion::Session* session) override;
   void ReportStats(Pelion::PerfCounter::LwStatsBuilder& builder) override;
   // The published timing counters of a session's default collector.
   void CreateTimingCounters() override;

   // Filter side, called by FilterImpl with the mutex held.
   Pelion::System::Mutex* GetMutex() const { return mutex.Get(); }
   void MarkFilterTriggered(FilterImpl* filter);
   // True when the filter was detached now; false when its removal was queued.
   bool DetachFilter(FilterImpl* filter);

   // The pending requests and queued operations, for tests and diagnostics.
   size_t CountPendingRequests();

private:
   struct QueuedOp {
      enum Kind : int32_t {
         kAddFilter = 0,
         kRemoveFilter = 1,
         kAddGUReq = 2,
         kCancelAll = 3,
         kGUReqTimeout = 4,
         kDestroyCollector = 5,
      };
      int32_t kind;
      Pelion::Ref<FilterImpl> filter;
      Pelion::Ref<GUReq> request;
      Pelion::Ref<Activation> activation;
   };
   using RequestList = std::vector<Pelion::Ref<GUReq>>;
   // What is done once the mutex is released: the filters to tear down, each with the
   // activation to run it in, and the collector's own leaving of the adapter server (which
   // tells the journal's listeners, among them filters that watch the collector and take the
   // mutex).
   struct Teardowns {
      std::vector<std::pair<Pelion::Ref<FilterImpl>, Pelion::Ref<Activation>>> filters;
      bool unregisterCollector = false;
      Pelion::Ref<Activation> collectorActivation;
   };

   void ValidateFilterSpec(Core::PropertyCollector::FilterSpec* spec);
   void ValidateSpecs(DataArray<Core::PropertyCollector::FilterSpec>* specSet);
   void CompileSpecs(DataArray<Core::PropertyCollector::FilterSpec>* specSet, bool ignoreSkip,
                     Pelion::Ref<CompiledSpecs>& out);
   std::string RegisterRetriever(ContentsPager* retriever);
   void TakeRetriever(const std::string& token, Pelion::Ref<ContentsPager>& out);
   void RetrievePage(ContentsPager* retriever,
                     Pelion::Ref<Core::PropertyCollector::RetrieveResult>& out);

   void AddRequest(const Pelion::Optional<std::string>& version, int64_t maxWait,
                   int32_t maxUpdates);
   void OnTimer(GUReq* request);
   void CancelAll(RequestList& out);
   size_t DeliverGUReqs(RequestList& requests);
   void SetDone(Activation* activation, MethodFault* fault,
                Core::PropertyCollector::UpdateSet* result);

   // Under the mutex.
   void RemoveFilter(FilterImpl* filter);
   void TriggerProcessGUReqs();
   // Marks the collector dead and detaches everything; under the mutex.
   void TearDownLocked(RequestList& cancelled, Teardowns& teardowns, Activation* activation);
   void ProcessGUReqs();
   void ComputeGUReq(GUReq* request);
   void ResetTruncation();
   bool ComputeFilterUpdate(FilterImpl* filter, Activation* activation, int64_t base,
                            int64_t version, int32_t& remaining,
                            Core::PropertyCollector::UpdateSet* answer);
   void ApplyQueuedOps(RequestList& done, bool more, Teardowns& teardowns);
   void RunTeardowns(Teardowns& teardowns);

   Pelion::Ref<Pelion::PerfCounter::LwAccumulator> computeGUReqTime;
   Pelion::Ref<Pelion::PerfCounter::LwAccumulator> setDoneTime;
   std::string counterPath;
   std::unordered_map<std::string, Pelion::Ref<ContentsPager>> retrievers;
   int64_t nextToken = 0;
   Pelion::Ref<Pelion::System::Mutex> mutex;
   bool processing = false;
   const Pelion::Ref<AdapterServer> adapter;
   const Pelion::Ref<CollectorGraph> graph;
   FilterSet filters;
   RequestList pendingReqs;
   std::deque<QueuedOp> queuedOps;
   SharedFilterSet triggeredFilters;
   bool processScheduled = false;
   std::string sessionKey;
   std::string userName;
   // Written by the update run only; atomic for the statistics.
   std::atomic<int64_t> lastVersion{0};
   int64_t truncBaseVersion = -1;
   int64_t truncSeq = 0;
   std::deque<Pelion::Ref<FilterImpl>> workList;
   // Set by the teardown: what reaches the collector later is cancelled or let go.
   bool destroyed = false;
};

// A new collector over the adapter server and graph, not stored anywhere.
void CreateCollector(AdapterServer* adapter, CollectorGraph* graph,
                     Pelion::Ref<PropertyCollectorImpl>& out);
// A further collector of the calling session: registered with the process-wide adapter
// server and kept by the session under its reference's text.
void CreateStoredCollector(AdapterServer* adapter, CollectorGraph* graph,
                           Pelion::Ref<MoRef>& returned);

} // namespace PropertyCollectorInt
} // namespace Ostra
