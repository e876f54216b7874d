// Storage-failure reservations: the repository's duplicate test and expiry, message 29 byte for
// byte, and the manager's gathering, answers and cancellations.
#include "qor/csi/kel/placement/PlacementTypes.h"
#include "qor/csi/kel/placement/ReservationResultMsg.h"
#include "qor/csi/kel/placement/VmcpVmReservationManagerImpl.h"
#include "qor/csi/kel/placement/VmcpVmReservationRepository.h"

#include "ostra/Registration.h"
#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/placement/test/LocalEngineFixture.h"
#include "qor/csi/kel/placement/test/TablePlacementInventory.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

namespace {

using namespace Csi::Placement;
using Csi::Vmcp::VmcpVmReservationManagerImpl;
using Csi::Vmcp::VmcpVmReservationRepository;
using Pelion::Ref;

constexpr int64_t kSecond = 1000000;

TEST(VmcpVmReservationRepository, RepeatsFromTheSameHostWithinFiveMinutesAreDuplicates) {
   Ref<VmcpVmReservationRepository> repository(new VmcpVmReservationRepository());
   const uint64_t t = 1000 * kSecond;
   repository->AddVmReservationRequest("vm-1", "host-1", t, kVmReservation);
   const struct {
      const char* host;
      uint64_t time;
      bool duplicate;
   } kCases[] = {
       {"host-1", t, true},
       {"host-1", t + 300 * kSecond, true},
       {"host-1", t + 300 * kSecond + 1, false},
       {"host-1", t - 5 * kSecond, true},
       {"host-2", t, false},
       {"", 0, true},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.time));
      EXPECT_EQ(repository->IsDuplicateRequest("vm-1", c.host, c.time), c.duplicate);
   }
   EXPECT_FALSE(repository->IsDuplicateRequest("vm-2", "", 0));
}

TEST(VmcpVmReservationRepository, ReservationsNeedTheirRequestAndExpire) {
   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock(clock);
   Ref<VmcpVmReservationRepository> repository(new VmcpVmReservationRepository());
   repository->AddVmReservationRequest("vm-1", "host-1", 5, kVmReservation);
   EXPECT_FALSE(repository->AddVmReservation("vm-1", "host-2", kFtReserveSecondary));
   EXPECT_TRUE(repository->AddVmReservation("vm-1", "host-2", kVmReservation));
   EXPECT_FALSE(repository->AddVmReservation("vm-1", "host-2", kVmReservation));
   EXPECT_TRUE(repository->CancelVmReservation("vm-1"));
   EXPECT_FALSE(repository->AddVmReservation("vm-1", "host-2", kVmReservation));

   repository->AddVmReservationRequest("vm-2", "host-1", 5, kVmReservation);
   repository->AddVmReservation("vm-2", "host-3", kVmReservation);
   bool removed = true;
   clock.Advance(179900000);
   EXPECT_TRUE(repository->CancelExpiredReservations(180, removed));
   EXPECT_FALSE(removed);
   clock.Advance(100000);
   EXPECT_FALSE(repository->CancelExpiredReservations(180, removed));
   EXPECT_TRUE(removed);
   EXPECT_FALSE(repository->HasRequest("vm-2"));
}

TEST(VmcpVmReservationRepository, AHostsRequestsGoWithIt) {
   Ref<VmcpVmReservationRepository> repository(new VmcpVmReservationRepository());
   repository->AddVmReservationRequest("vm-1", "host-1", 5, kVmReservation);
   repository->AddVmReservationRequest("vm-2", "host-2", 5, kVmReservation);
   repository->AddVmReservation("vm-1", "host-3", kVmReservation);
   repository->AddVmReservation("vm-2", "host-3", kVmReservation);
   repository->CancelVmReservationForHosts({"host-1"});
   std::string host;
   int32_t type = 0;
   EXPECT_FALSE(repository->GetReservation("vm-1", host, type));
   EXPECT_FALSE(repository->HasRequest("vm-1"));
   EXPECT_TRUE(repository->GetReservation("vm-2", host, type));
}

TEST(VmReservationResultMsg, IsWrittenByteForByte) {
   Csi::VmReservationResult result;
   result.entries.push_back({"vm-1", 0, 5});
   const std::string want("\x18\x00\x00\x00\x1d\x00\x00\x00\x0c\x00\x00\x00"
                          "1 4 vm-10 5 ",
                          24);
   EXPECT_EQ(Csi::Vmcp::EncodeVmReservationResultMsg(result), want);
   result.entries.push_back({"db", 2, 18446744073709551615ull});
   const std::string text = "2 4 vm-10 5 2 db2 18446744073709551615 ";
   const std::string two = Csi::Vmcp::EncodeVmReservationResultMsg(result);
   EXPECT_EQ(two.substr(12), text);
   EXPECT_EQ(static_cast<unsigned char>(two[0]), 12 + text.size());
   EXPECT_EQ(static_cast<unsigned char>(two[8]), text.size());
}

class RecordingExecution : public Pelion::ObjectImpl, public Csi::Execution::ExecutionManager {
public:
   bool ExecutePlacementRecommendation(Ref<Csi::PlacementRecommendation>) override {
      ++calls;
      return true;
   }
   int calls = 0;
};

class VmcpVmReservationManagerTest : public ::testing::Test {
protected:
   VmcpVmReservationManagerTest()
       : config("<kel><drmDumpDirectory>" + scratch / "dump" + "</drmDumpDirectory></kel>") {
      Ostra::InitTypes();
      PlacementManagerEnvironment placementEnvironment;
      placementEnvironment.clusterHostId = [] { return std::string("host-1"); };
      placement = new PlacementManagerImpl(inventory, execution, placementEnvironment);
      placement->Init();
      Csi::Vmcp::ReservationEnvironment environment;
      environment.clusterHostId = [] { return std::string("host-1"); };
      environment.deliverLocally = [this](const Ref<Csi::VmReservationResult>& result) {
         local.push_back(result);
      };
      environment.sendToSlave = [this](const std::string& host, const std::string& bytes) {
         if (host == "host-gone") {
            return false;
         }
         if (host == "host-broken") {
            throw Pelion::Exception("connection reset");
         }
         sent.emplace_back(host, bytes);
         return true;
      };
      manager = new VmcpVmReservationManagerImpl(*placement, inventory, environment);
      placement->SetReservationHandler(manager.Get());
      placement->SetEngineReservationSteps(manager.Get());
      placement->HandleClusterState(PlacementManagerImpl::kMaster);
      manager->HandleClusterState(PlacementManagerImpl::kMaster);
   }
   ~VmcpVmReservationManagerTest() override {
      placement->HandleClusterState(PlacementManagerImpl::kStartup);
      placement->SetReservationHandler(nullptr);
      placement->SetEngineReservationSteps(nullptr);
      placement->ReleaseEngines();
   }

   KelTest::ScratchDirectory scratch;
   QorTest::StringConfig config;
   KelTest::DefaultLogCapture log;
   CsiTest::ManualWorkItems work;
   PlacementTest::TablePlacementInventory inventory{
       "host host-1\nhost host-2\nhost host-3 state=3\n"
       "vm vm-1 host=host-2 power=on\nvm vm-2 host=host-2 power=on\n"};
   Ref<RecordingExecution> execution{new RecordingExecution()};
   Ref<PlacementManagerImpl> placement;
   Ref<VmcpVmReservationManagerImpl> manager;
   std::vector<Ref<Csi::VmReservationResult>> local;
   std::vector<std::pair<std::string, std::string>> sent;
};

TEST_F(VmcpVmReservationManagerTest, RequestsOfThirtySecondsReachPlacementTogether) {
   for (int i = 0; i < 50; ++i) {
      manager->HandleReservationRequest({{"vm-r" + std::to_string(i), kVmReservation}}, "host-2",
                                        static_cast<uint64_t>(i));
      work.Advance(kSecond / 2);
   }
   EXPECT_EQ(log.Count("VmRecord created"), 0);
   work.Advance(6 * kSecond);
   EXPECT_EQ(log.Count("[PlacementManagerImpl::AddVmToPlace] 50 Vms added, 50 VmRecord created"),
             1);
   EXPECT_EQ(log.Count("VmRecord created"), 1);
}

TEST_F(VmcpVmReservationManagerTest, InvalidTypesAreRefused) {
   manager->HandleReservationRequest({{"vm-1", 5}, {"vm-2", kFtRestartSecondary}}, "host-2", 1);
   EXPECT_TRUE(log.Contains("A reservation request with invalid type 5 for vm vm-1. Ignore"));
   EXPECT_TRUE(log.Contains("A reservation request with invalid type 1 for vm vm-2. Ignore"));
   work.Advance(31 * kSecond);
   EXPECT_EQ(placement->GetState()->repository->GetVmCount(), 0u);
}

TEST_F(VmcpVmReservationManagerTest, AGrantedReservationIsAnsweredRepeatedAndExpires) {
   manager->HandleReservationRequest({{"vm-1", kVmReservation}}, "host-2", 100);
   // Gathered for 30 s, placed by the engine, answered to the requester.
   work.Advance(31 * kSecond);
   ASSERT_EQ(sent.size(), 1u) << log.Text();
   EXPECT_EQ(sent[0].first, "host-2");
   EXPECT_EQ(sent[0].second.substr(12), "1 4 vm-10 100 ");
   EXPECT_FALSE(placement->GetState()->repository->GetVmRecord("vm-1"));

   // 100 s later the same request is answered from the reservation; 400 s later it is new.
   manager->HandleReservationRequest({{"vm-1", kVmReservation}}, "host-2", 100 + 100 * kSecond);
   work.Advance(0);
   ASSERT_EQ(sent.size(), 2u);
   EXPECT_TRUE(log.Contains("Return existing result for reservation request type 2 for vm vm-1"));

   // Expiry at 180 s after the grant tells placement of the room freed.
   auto& repository = *placement->GetState()->repository;
   repository.AddVm(kVmFailover, "vm-waiting");
   repository.SetStatus("vm-waiting", kAwaitingRrc);
   work.Advance(178 * kSecond);
   {
      VmcpVmReservationManagerImpl::ReservationMap held;
      manager->GetReservations(held);
      EXPECT_EQ(held.size(), 1u);
   }
   work.Advance(kSecond);
   VmcpVmReservationManagerImpl::ReservationMap held;
   manager->GetReservations(held);
   EXPECT_TRUE(held.empty());
   int32_t status = -1, type = -1;
   repository.GetStatusAndType("vm-waiting", status, type);
   EXPECT_EQ(status, kToBePlaced);
}

TEST_F(VmcpVmReservationManagerTest, FailedReservationsAnswerWhyAndLocalOnesStayLocal) {
   struct Case {
      const char* vm;
      const char* fault;
      bool partitioned;
      int32_t want;
   };
   const Case kCases[] = {
       {"vm-a", "tovan.fault.NoCompatibleHost", true, 2},
       {"vm-b", "tovan.fault.NoCompatibleHost", false, 1},
       {"vm-c", "tovan.fault.InsufficientResourcesFault", false, 1},
       {"vm-d", nullptr, false, 3},
       {"vm-e", "tovan.fault.InvalidState", true, 3},
   };
   Csi::ReservationResults results;
   for (const Case& c : kCases) {
      manager->HandleReservationRequest({{c.vm, kVmReservation}}, "host-1", 7);
      std::set<std::string> remove;
      Ref<Ostra::MethodFault> fault = c.fault ? NewPlacementFault(c.fault) : nullptr;
      manager->HandleNotPlacedVms(c.vm, kVmReservation, fault.Get(), c.partitioned, remove,
                                  results);
      EXPECT_EQ(remove.count(c.vm), 1u);
   }
   manager->SendReservationResult(results);
   EXPECT_TRUE(sent.empty());
   ASSERT_EQ(local.size(), 1u);
   ASSERT_EQ(local[0]->entries.size(), 5u);
   for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(local[0]->entries[i].vm, kCases[i].vm);
      EXPECT_EQ(local[0]->entries[i].result, kCases[i].want) << kCases[i].vm;
      EXPECT_EQ(local[0]->entries[i].issueTime, 7u);
   }
}

TEST_F(VmcpVmReservationManagerTest, AnswersForGoneOrBrokenSlaves) {
   manager->HandleReservationRequest({{"vm-1", kVmReservation}}, "host-gone", 1);
   manager->HandleReservationRequest({{"vm-2", kVmReservation}}, "host-broken", 1);
   Csi::ReservationResults results;
   manager->ProcessRecommendation("vm-1", "host-2", "VmReservation", results);
   manager->ProcessRecommendation("vm-2", "host-2", "VmReservation", results);
   manager->SendReservationResult(results);
   VmcpVmReservationManagerImpl::ReservationMap held;
   manager->GetReservations(held);
   EXPECT_EQ(held.count("vm-1"), 0u);
   EXPECT_EQ(held.count("vm-2"), 1u);
   EXPECT_TRUE(log.Contains("slave host-gone is no longer present - reservation result is aborted "
                            "for VMs vm-1"));
   EXPECT_TRUE(log.Contains("Failed to send reservation result to slave host-broken, connection "
                            "reset"));
}

TEST_F(VmcpVmReservationManagerTest, ChangesCancelReservations) {
   for (const char* vm : {"vm-1", "vm-2", "vm-3"}) {
      manager->HandleReservationRequest({{vm, kVmReservation}}, "host-2", 1);
   }
   manager->HandleReservationRequest({{"vm-4", kVmReservation}}, "host-3", 1);
   Csi::ReservationResults results;
   for (const char* vm : {"vm-1", "vm-2", "vm-3", "vm-4"}) {
      manager->ProcessRecommendation(vm, "host-1", "VmReservation", results);
   }
   manager->HandleVmChange("vm-1", true, false, false);
   manager->HandleVmChange("vm-2", false, false, true);
   manager->HandleVmChange("vm-3", false, true, false);
   manager->HandleHostChange("host-3", false, false);
   VmcpVmReservationManagerImpl::ReservationMap held;
   manager->GetReservations(held);
   EXPECT_EQ(held.count("vm-1"), 0u);
   // Powered on where it was asked from: kept.
   EXPECT_EQ(held.count("vm-2"), 1u);
   EXPECT_EQ(held.count("vm-3"), 0u);
   EXPECT_EQ(held.count("vm-4"), 0u);

   Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
   manager->Dump(*out);
   EXPECT_EQ(out->GetString().rfind("\nMODULE=VMCP\nList of VMs with resource reservation (Num "
                                    "Elements = 1)\nVmId = vm-2 , ReservedHostId = host-1 , "
                                    "ReservationType = 2\n",
                                    0),
             0u)
       << out->GetString();

   // A new master starts empty.
   manager->HandleClusterState(2);
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   manager->GetReservations(held);
   EXPECT_TRUE(held.empty());
}

TEST_F(VmcpVmReservationManagerTest, TheRunningTwinOfAReservedVmStepsAside) {
   Ref<Lodar::DrmDomainConfig> domain(new Lodar::DrmDomainConfig());
   for (const auto& [id, name] : {std::pair<uint64_t, const char*>{1, "db"}, {2, "db-1"}}) {
      Ref<Lodar::DrmVm> vm(
          new Lodar::DrmVm(id, new Lodar::DrmMoRef(Lodar::DrmMoRefType::VirtualMachine, name), name,
                           {}, 1, false, 0));
      vm->_vmKey = name;
      domain->AddVm(vm);
   }
   Ref<Lodar::DrmVm> reserved(new Lodar::DrmVm(
       3, new Lodar::DrmMoRef(Lodar::DrmMoRefType::VirtualMachine, "db"), "db", {}, 5, false, 0));
   reserved->_vmKey = "db";
   manager->ResolveDuplicateVmNameForReservation("VmReservation", *reserved, *domain);
   ASSERT_NE(domain->GetVmByKey("db-2"), nullptr);
   EXPECT_EQ(domain->GetVmByKey("db-2")->GetId(), 1u);
   EXPECT_EQ(domain->GetVmByKey("db-2")->GetName(), "db-2");
   EXPECT_EQ(domain->GetVmByKey("db"), nullptr);
   // A restart type leaves the names alone.
   manager->ResolveDuplicateVmNameForReservation("VmFailover", *reserved, *domain);
   EXPECT_NE(domain->GetVmByKey("db-1"), nullptr);
}

TEST_F(VmcpVmReservationManagerTest, InvalidReservationEntriesLeaveTheirRequest) {
   inventory.Load("host host-1\nhost host-2\nvm vm-on host=host-2 power=on\n"
                  "vm vm-off host=host-2 power=off\n"
                  "vm vm-sec host=host-2 power=on ft=secondary\n"
                  "vm vm-pri host=host-2 power=on ft=primary ftState=5\n");
   Ref<Csi::PlacementRequest> request =
       PlacementTest::MakeRequest(1, {{"vm-on", "VmReservation"},
                                      {"vm-off", "VmReservation"},
                                      {"vm-gone", "VmReservation"},
                                      {"vm-sec", "VmReservation"},
                                      {"vm-pri", "FtReserveSecondary"},
                                      {"vm-off", "VmFailover"}});
   NotPlacedList notPlaced;
   manager->CheckReservationRequests({request}, notPlaced);
   std::vector<std::string> left;
   for (uint32_t i = 0; i < request->GetEntries()->GetLength(); ++i) {
      left.push_back(request->GetEntries()->Get(i)->GetVmCfgPath());
   }
   EXPECT_EQ(left, (std::vector<std::string>{"vm-on", "vm-off"}));
   std::map<std::string, std::string> reports;
   for (const auto& info : notPlaced) {
      reports[info->GetVm()] = info->GetVmStatus() + " " + FaultTypeName(info->GetFault());
   }
   EXPECT_EQ(reports, (std::map<std::string, std::string>{
                          {"vm-gone", "InvalidRequest ManagedObjectNotFound"},
                          {"vm-off", "InvalidRequest InvalidPowerState"},
                          {"vm-pri", "InvalidRequest InvalidState"},
                          {"vm-sec", "InvalidRequest InvalidState"}}));
}

} // namespace
