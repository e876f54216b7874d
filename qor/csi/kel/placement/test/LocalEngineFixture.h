// A local engine over a table inventory and the real data source, with its work items on a
// manual clock, and the updates it reports.
#pragma once

#include "qor/csi/kel/placement/LocalDrmWrapperPlacementEngine.h"
#include "qor/csi/kel/placement/PlacementDataSourceImpl.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

#include "gen/csi/PlacementRequestEntry.h"
#include "ostra/Array.h"
#include "ostra/Registration.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/placement/test/TablePlacementInventory.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace PlacementTest {

using Pelion::Ref;

// Each pair is a VM key and a placement type. The key becomes both the config path and the VM id,
// so answers can be compared with the names in the inventory table. Pairs keep their order and
// repeats are not merged, which lets a test send one VM twice with two types.
inline Ref<Csi::PlacementRequest>
MakeRequest(int32_t id, const std::vector<std::pair<std::string, std::string>>& entries) {
   Ref<Csi::PlacementRequest> request(new Csi::PlacementRequest());
   request->SetRequestId(id);
   for (const auto& [vm, type] : entries) {
      Ref<Csi::PlacementRequestEntry> entry(new Csi::PlacementRequestEntry());
      entry->SetTypeProperty(type);
      entry->SetVmCfgPath(vm);
      entry->SetVmId(vm);
      request->GetEntries()->Append(entry.Get());
   }
   return request;
}

// VM key -> host key of a recommendation.
inline std::map<std::string, std::string> Placements(const Csi::SimpleHostRecommendation* rec) {
   std::map<std::string, std::string> out;
   // A null pointer reads as nothing placed, so callers can pass on an absent recommendation or a
   // failed dynamic_cast unchecked.
   if (rec == nullptr) {
      return out;
   }
   const auto& vms = rec->GetVms()->GetElements();
   const auto& hosts = rec->GetRecommendedHosts()->GetElements();
   for (size_t i = 0; i < vms.size(); ++i) {
      // The recommended hosts are positions in the host index, not keys. With a host index of
      // {host-2, host-3} and recommended hosts of {1, 0}, the first VM maps to host-3 and the
      // second to host-2.
      out[vms[i]] = rec->GetHostIndex()->GetElements()[static_cast<size_t>(hosts[i])];
   }
   return out;
}

// VM key -> "status fault" of an update's not-placed VMs.
inline std::map<std::string, std::string> NotPlaced(const Csi::PlacementUpdate& update) {
   std::map<std::string, std::string> out;
   const auto& list = *update.GetNotPlacedVms();
   for (uint32_t i = 0; i < list.GetLength(); ++i) {
      const Csi::NotPlacedVmInfo* info = list.Get(i);
      // Keyed by VM, so tests compare without regard to list order; a VM listed twice would show
      // only its last entry.
      out[info->GetVm()] =
          info->GetVmStatus() + " " + Csi::Placement::FaultTypeName(info->GetFault());
   }
   return out;
}

// The engine's callbacks capture this, so a fixture has to stay at its address for as long as the
// engine may call them.
class LocalEngineFixture {
public:
   explicit LocalEngineFixture(const std::string& table, const std::string& extraConfig = "")
       : config("<kel><drmDumpDirectory>" + scratch / "drmDump" + "</drmDumpDirectory>" +
                extraConfig + "</kel>"),
         inventory(table) {
      Ostra::InitTypes();
      // The data source and the environment below both give "cluster-1" as the local host's id.
      // Keep the two equal: the rules tests put that id in a host group to mean the local host.
      source = new Csi::Placement::PlacementDataSourceImpl(inventory, state,
                                                           [] { return std::string("cluster-1"); });
      Ref<Csi::PlacementEngineSpec> spec(new Csi::PlacementEngineSpec());
      spec->SetName("PE_LOCAL_LODAR_WRAPPER");
      Csi::Placement::LocalEngineEnvironment environment;
      environment.clusterHostId = [] { return std::string("cluster-1"); };
      // Read from the state on each call, so a test can change the advanced settings after the
      // fixture is built.
      environment.advancedSettings = [this] { return state->settings->advancedSettings; };
      environment.clusterConfig = [this](Csi::Placement::PlacementClusterConfig& out) {
         out = clusterConfig;
         return true;
      };
      environment.isKessaEnabled = [this] { return kessaEnabled; };
      environment.isOnKessaDatastore = [this](const std::string& vm) {
         return inventory.kessaVms.count(vm) > 0;
      };
      environment.checkVmFileAccessibility = [this](const std::vector<std::string>& ids) {
         ++accessQueries;
         if (accessFails) {
            throw Pelion::Exception("no datastore system");
         }
         std::vector<Csi::Placement::LocalEngineEnvironment::FileAccess> out;
         for (const std::string& id : ids) {
            auto found = access.find(id);
            // A VM without an entry counts as accessible. An answer of "-" gives inaccessible with
            // no error text, and any other text gives inaccessible with that text as the error.
            const std::string answer = found != access.end() ? found->second : "";
            out.push_back({id, answer.empty(), answer == "-" ? "" : answer});
         }
         return out;
      };
      environment.sendNotEnoughResourceEvent =
          [this](const std::map<std::string, Ref<Ostra::MethodFault>>& faults) {
             for (const auto& [vm, fault] : faults) {
                inaccessibleEvents.push_back(vm + " " + Csi::Placement::FaultTypeName(fault.Get()));
             }
          };
      engine = new Csi::Placement::LocalDrmWrapperPlacementEngine(spec, source, environment);
      engine->SetId(0);
      // The updates are kept past the callback for the test to inspect. A test may install its own
      // callback in place of this one.
      engine->SetUpdateCallback([this](int32_t, Csi::PlacementUpdate* update) {
         updates.push_back(update);
         return true;
      });
   }

   // Sends the requests and runs the engine's work item. As the manager does, only VMs with
   // a placement record are sent: the record is made when there is none.
   void Place(const std::vector<Ref<Csi::PlacementRequest>>& requests) {
      for (const Ref<Csi::PlacementRequest>& request : requests) {
         const auto& entries = *request->GetEntries();
         for (uint32_t i = 0; i < entries.GetLength(); ++i) {
            int32_t type = Csi::Placement::kVmFailover;
            Csi::Placement::ParsePlacementType(entries.Get(i)->GetTypeProperty(), type);
            // An existing record is left alone, so what a test or an earlier batch noted about the
            // VM, such as a failed host, still counts in this one.
            if (!state->repository->GetVmRecord(entries.Get(i)->GetVmCfgPath())) {
               state->repository->AddVm(type, entries.Get(i)->GetVmCfgPath());
            }
         }
         engine->SendPlacementRequest(request);
      }
      // The requests are all queued before any work runs, so they are handled as one batch.
      // Advancing by zero runs what is due without moving the clock, which leaves time-outs to the
      // tests' own Advance calls.
      work.Advance(0);
   }
   // The one request's recommendation, VM -> host.
   std::map<std::string, std::string>
   PlaceOne(const std::vector<std::pair<std::string, std::string>>& entries) {
      // Older updates are dropped first, so updates[0] belongs to this call. An empty result can
      // mean no update or no recommendation; a test that cares which looks at updates itself.
      updates.clear();
      Place({MakeRequest(1, entries)});
      return updates.empty() ? std::map<std::string, std::string>()
                             : Placements(dynamic_cast<Csi::SimpleHostRecommendation*>(
                                   updates.front()->GetRecommendation()));
   }

   // Members are built in this order: the config text needs the scratch path, and the constructor
   // body needs the inventory and the state to make the source and then the engine.
   KelTest::ScratchDirectory scratch;
   QorTest::StringConfig config;
   KelTest::DefaultLogCapture log;
   CsiTest::ManualWorkItems work;
   TablePlacementInventory inventory;
   Ref<Csi::Placement::PlacementState> state{new Csi::Placement::PlacementState(nullptr)};
   Ref<Csi::Placement::PlacementDataSource> source;
   // What the engine's clusterConfig callback hands out, used by the rules tests. Tests of tiers
   // and dependencies go through state->settings->ApplyClusterConfig instead.
   Csi::Placement::PlacementClusterConfig clusterConfig;
   Ref<Csi::Placement::LocalDrmWrapperPlacementEngine> engine;
   std::vector<Ref<Csi::PlacementUpdate>> updates;
   // Kessa: query id -> "" accessible, "-" inaccessible, another text the answer's error.
   bool kessaEnabled = false;
   bool accessFails = false;
   int accessQueries = 0;
   std::map<std::string, std::string> access;
   std::vector<std::string> inaccessibleEvents;
};

} // namespace PlacementTest
