// The local engine's queue, its one work item, the algorithm's set-up and the order of the
// steps of one batch.
#include "qor/csi/kel/placement/LocalDrmWrapperPlacementEngine.h"

#include "gen/csi/NotPlacedVmInfo.h"
#include "ostra/Array.h"
#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/File.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorDirectories.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/lodar/algo/drmLoggers.h"

#include <exception>

namespace Csi::Placement {
namespace {

constexpr const char* kOptionsTag = "[LocalDrmWrapperPlacementEngine::GetLodarOptions]";
// The one counter nextDrmId starts here for every batch and is handed from step to step, so a
// scheduler id means something only within its own batch.
constexpr uint64_t kFirstDrmVmId = 2000000;

// Sets only the id and the status. ProcessBatch adds the results to the first update of a batch;
// FailUnanswered sends the update as it is.
Pelion::Ref<Csi::PlacementUpdate> MakeUpdate(int32_t requestId, const char* status) {
   Pelion::Ref<Csi::PlacementUpdate> update(new Csi::PlacementUpdate());
   update->SetRequestId(requestId);
   update->SetRequestStatus(status);
   return update;
}

} // namespace

LocalDrmWrapperPlacementEngine::LocalDrmWrapperPlacementEngine(
    Pelion::Ref<Csi::PlacementEngineSpec> spec, Pelion::Ref<PlacementDataSource> dataSource,
    LocalEngineEnvironment environment)
    : PlacementEngineImpl(std::move(spec)),
      requestLock(new QorMutex("LocalDrmWrapperPlacementEngineRequest", 5, false)),
      dataSource(std::move(dataSource)), environment(std::move(environment)) {
   // The placement logger's level is read once, at construction, and picks between two levels for
   // the algorithm's own logger: trivia, or errors only.
   Lodar::GetDrmLogger()->level = Ostra::LogEnabled(GetPlacementLogger(), kLogTrivia)
                                      ? static_cast<int32_t>(kLogTrivia)
                                      : static_cast<int32_t>(kLogError);
}

// Returns true once the request is queued, whether or not this call started the loop, and false
// only if the loop could not be posted and the request was taken out again. Queueing and the test
// for a running loop share one hold of requestLock, which ProcessRequestsLoop also takes to end
// itself.
bool LocalDrmWrapperPlacementEngine::SendPlacementRequest(
    Pelion::Ref<Csi::PlacementRequest> request) {
   constexpr const char* kTag = "LocalDrmWrapperPlacementEngine::SendPlacementRequest";
   QorLocker hold(*requestLock);
   requestQueue.push_back(std::move(request));
   // An empty hold means that a loop is already running. It will find this request, because it
   // looks at the queue again under the lock before it ends.
   Csi::UnderWay::Hold running = processing.Begin(Csi::UnderWay::kNoDeadline);
   if (!running) {
      LogAt(kLogVerbose, "[%1], PE is processing in another thread", kTag);
      return true;
   }
   // The work item holds its own reference, so the engine lives at least until the loop is done.
   Pelion::Ref<LocalDrmWrapperPlacementEngine> self(this);
   try {
      Csi::QueueWorkItem([self, running] { self->ProcessRequestsLoop(running); });
   } catch (const std::exception& e) {
      // With the loop's mark gone with the refused item, the next request posts it again;
      // this one is not taken, so that its sender drops its record.
      LogAt(kLogWarning, "[%1] Could not post the engine's loop: %2", kTag, e.what());
      // The lock has been held since the push, so the last element is still this request and no
      // other sender's.
      requestQueue.pop_back();
      return false;
   }
   return true;
}

// Runs as the single work item until the queue is empty. Requests that arrive while a batch is
// worked on gather in the queue and form the next batch together.
void LocalDrmWrapperPlacementEngine::ProcessRequestsLoop(Csi::UnderWay::Hold running) {
   for (;;) {
      Batch batch;
      {
         // The lock covers only the look at the queue and the swap. Senders therefore never wait
         // for the algorithm.
         QorLocker hold(*requestLock);
         if (requestQueue.empty()) {
            // Must happen under the lock. Between an unlock and a later End, a sender could still
            // see a running loop and leave its request in a queue that nobody reads.
            running.End();
            return;
         }
         batch.swap(requestQueue);
      }
      LogAt(kLogVerbose, "[%1] Process a batch of %2 requests", "DrmPE::ProcessRequestsLoop",
            batch.size());
      // Declared outside the try block so that the handlers know how far ProcessBatch came.
      size_t answered = 0;
      // Any exception, not only the core library's: one that left this loop would keep
      // `processing` set, and every later request would wait in the queue for good.
      try {
         ProcessBatch(batch, answered);
      } catch (const std::exception& e) {
         LogAt(kLogVerbose, "[%1] Exception is caught, %2", "DrmPE::ProcessRequestsLoop", e.what());
         FailUnanswered(batch, answered);
      } catch (...) {
         LogAt(kLogVerbose, "[%1] Exception is caught, %2", "DrmPE::ProcessRequestsLoop",
               "unknown exception");
         FailUnanswered(batch, answered);
      }
   }
}

void LocalDrmWrapperPlacementEngine::FailUnanswered(const Batch& batch, size_t answered) {
   // Answered as failed, so that their VMs go back to the next evaluation at once instead of
   // waiting out the execution timeout. The request whose answer threw is answered again.
   size_t index = 0;
   for (const Pelion::Ref<Csi::PlacementRequest>& request : batch) {
      // With four requests and answered at 2, the requests at index 0 and 1 are skipped and those
      // at 2 and 3 are failed.
      if (index++ < answered) {
         continue;
      }
      // One try block per request: a report that throws costs only its own answer, and the
      // remaining requests still get theirs.
      try {
         Pelion::Ref<Csi::PlacementUpdate> update =
             MakeUpdate(request->GetRequestId(), "RequestFailed");
         ReportUpdate(update.Get());
      } catch (const std::exception& e) {
         LogAt(kLogWarning, "[%1] Request %2 could not be answered: %3",
               "DrmPE::ProcessRequestsLoop", request->GetRequestId(), e.what());
      } catch (...) {
         LogAt(kLogWarning, "[%1] Request %2 could not be answered: %3",
               "DrmPE::ProcessRequestsLoop", request->GetRequestId(), "unknown exception");
      }
   }
}

// Solves all requests of the batch as one problem and then answers them in queue order. The count
// of answers goes out by reference, so it stays right when an exception ends the method early.
void LocalDrmWrapperPlacementEngine::ProcessBatch(const Batch& batch, size_t& answered) {
   answered = 0;
   lastBatchRuns = 0;
   // Has to come first, since the steps below dereference spi.
   CreateAlgorithmContext();
   Lodar::DrmRecommendationList recommendations;
   NotPlacedList notPlaced;
   VmTypes vmTypes;
   Pelion::Ref<Csi::SimpleHostRecommendation> recommendation;
   // On false there is nothing to recommend and the reference stays null. The requests still count
   // as completed, and notPlaced tells why VMs were left out.
   if (GenerateRecommendation(batch, recommendations, notPlaced, vmTypes)) {
      recommendation = BuildSimpleHostRecommendation(*spi, recommendations, vmTypes);
   }
   bool first = true;
   for (const Pelion::Ref<Csi::PlacementRequest>& request : batch) {
      Pelion::Ref<Csi::PlacementUpdate> update =
          MakeUpdate(request->GetRequestId(), "RequestCompleted");
      // The results belong to the whole batch, not to one request, so they travel once. Of three
      // requests, the first update carries the recommendation and all not-placed VMs, the other
      // two only their status.
      if (first) {
         update->SetRecommendation(recommendation.Get());
         for (const Pelion::Ref<Csi::NotPlacedVmInfo>& info : notPlaced) {
            update->GetNotPlacedVms()->Append(info.Get());
         }
         first = false;
      }
      ReportUpdate(update.Get());
      // Counted after the report: if the third report throws, answered is 2 and FailUnanswered
      // starts with that third request.
      ++answered;
   }
   spi = nullptr;
   snapshotSources = SnapshotSources();
}

// Builds a fresh context with an empty domain for each batch, so no hosts or VMs of the previous
// one remain. ConstructClusterSnapshot fills the domain later.
Pelion::Ref<Lodar::DrmSpi> LocalDrmWrapperPlacementEngine::CreateAlgorithmContext() {
   Pelion::Ref<Lodar::DrmRebalanceModule> module(new Lodar::DrmRebalanceModule(nullptr));
   Pelion::Ref<Lodar::DrmDomainConfig> domain(new Lodar::DrmDomainConfig());
   Pelion::Ref<Lodar::DrmDomainStats> stats(new Lodar::DrmDomainStats(60, 1));
   spi = new Lodar::DrmSpi(module.Get(), domain.Get(), stats.Get());
   // Module and context refer to each other. The module is made first without a context and gets
   // it here, once it exists.
   module->_spi = spi.Get();
   module->SetClusterConfig(new Lodar::ClusterConfigInternal(GetLodarOptions()));
   return spi;
}

// Layers the options: the engine's own values, then the cluster's advanced settings, then the
// values the cluster may not change. It runs for each batch, so a changed setting takes effect
// with the next one.
Pelion::Ref<Lodar::DrmOptions> LocalDrmWrapperPlacementEngine::GetLodarOptions() {
   const std::string dumpDir =
       QorConfig::GetString("kel.drmDumpDirectory", Qord_GetLogDirectory() + "/drmDump");
   Pelion::Ref<Pelion::System::File> directory;
   Pelion::System::GetSystemFactory()->CreateFile(dumpDir, directory);
   if (!directory->Exists()) {
      directory->CreateDirectory(true);
   }
   Pelion::Ref<Lodar::DrmOptions> options(new Lodar::DrmOptions(dumpDir));
   // Tested after the attempt to create it, so it also catches a path that exists but is a plain
   // file. Placement goes on without dumps.
   const bool dumpsDisabled = !directory->IsDirectory();
   if (dumpsDisabled) {
      LogAt(kLogWarning, "%1 failed to set drm dump directory to %2. Disabling drm dumps",
            kOptionsTag, dumpDir);
   }
   int32_t agentVms = dataSource->GetRequiredAgentVmCount();
   if (agentVms < 0) {
      LogAt(kLogError, "%1 Invalid required number of AgentVm %2, use default value 0 instead",
            kOptionsTag, agentVms);
      agentVms = 0;
   }
   options->SetOption("NumAgentVmsRequired", std::to_string(agentVms));
   LogAt(kLogVerbose, "%1 Required number of AgentVm = %2", kOptionsTag, agentVms);
   options->SetOption("DumpSpace", dumpsDisabled ? "0" : "5");
   options->SetOption("CompressDrmdumpFiles", "1");
   options->SetOption("DrmdumpMapVm", QorConfig::GetBool(false, "kel.DrmdumpMapVm") ? "1" : "0");
   QorRuvo::ClusterAdvancedSettings advanced;
   dataSource->GetClusterAdvancedSettings(advanced);
   // An option the algorithm refuses is logged and skipped; it does not fail the batch.
   for (const auto& [name, value] : advanced.placementOptions) {
      const bool accepted = options->SetOption(name, value) == Lodar::kDrmOptionSet;
      LogAt(accepted ? kLogVerbose : kLogWarning, "%1 Setting LODAR option %2 = %3 - %4",
            kOptionsTag, name, value, accepted ? "succeeded" : "failed");
   }
   // The engine places FT VMs itself; the cluster's limits must not stop it.
   options->SetOption("MaxFtVmsPerHost", "-1");
   // Both limits must stay below the loop over the cluster's settings, or a setting of the same
   // name would come last.
   options->SetOption("MaxFtVcpusPerHost", "-1");
   return options;
}

// Returns false when no VM is left to hand to the algorithm. In that case notPlaced may well be
// filled, so the caller must report it either way.
bool LocalDrmWrapperPlacementEngine::GenerateRecommendation(
    const Batch& batch, Lodar::DrmRecommendationList& recommendations, NotPlacedList& notPlaced,
    VmTypes& vmTypes) {
   constexpr const char* kTag = "DrmPE::GenerateRecommendation";
   uint64_t nextDrmId = kFirstDrmVmId;
   HostIndex hostIndex;
   std::set<std::string> cancelledKeys;
   // Both the callback and the object it returns are optional. Without them cancelledKeys stays
   // empty and no VM is moved back in its tier.
   if (EngineReservationSteps* steps =
           environment.reservations ? environment.reservations() : nullptr) {
      steps->CheckReservationRequests(batch, notPlaced);
      // Comes before the snapshot, because reservations enter it as VMs that take up room on their
      // hosts.
      steps->CancelReservationWithRequests(batch, cancelledKeys);
   }
   // An invalid snapshot does not end the batch here: FilterPlacementRequests still has to refuse
   // each VM with a reason.
   const bool valid = ConstructClusterSnapshot(*spi, nextDrmId, hostIndex);
   LogAt(kLogVerbose, "[%1] Snapshot is %2valid", kTag, valid ? "" : "NOT ");
   VmList toPowerOn;
   AgentVmFlags agentVmFlags;
   FilterPlacementRequests(*spi, batch, valid, cancelledKeys, notPlaced, toPowerOn, vmTypes,
                           agentVmFlags);
   LogAt(kLogVerbose, "[%1] %2 Vms are to be powered on", kTag, toPowerOn.size());
   // This is also the way out for an invalid snapshot, for which the filter lets no VM through.
   // The steps below can count on a valid one.
   if (toPowerOn.empty()) {
      return false;
   }
   DrmVmList vmsAdded;
   AddToBePlacedVmsToSnapshot(*spi, toPowerOn, vmTypes, hostIndex, agentVmFlags, nextDrmId,
                              notPlaced, vmsAdded);
   LogAt(kLogVerbose, "[%1] %2 vms added to domain config ", kTag, vmsAdded.size());
   if (vmsAdded.empty()) {
      return false;
   }
   // Rules are filled in only now, as they are given the VMs that really were added.
   PopulateRules(*spi->_domain, hostIndex, vmsAdded);
   return InvokeLodarMultiplePasses(*spi, vmsAdded, hostIndex, vmTypes, notPlaced, recommendations);
}

} // namespace Csi::Placement
