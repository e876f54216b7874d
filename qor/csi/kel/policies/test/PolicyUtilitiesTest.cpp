// FT pairs to place, and the VMs a datastore's recovery brings back, over a small inventory.
#include "qor/csi/kel/policies/PolicyUtilities.h"

#include "gen/tovan/event/DatastoreEventArgument.h"
#include "gen/tovan/event/EventEx.h"
#include "ostra/Array.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/KeyAnyValue.h"
#include "qor/csi/kel/inventory/test/NullInventoryManager.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Pelion::Ref;
namespace Inventory = Csi::Inventory;
namespace Utilities = Csi::Policies::Utilities;

constexpr char kPrimary[] = "/orfs/volumes/ds1/ft1/ft1.cfg";
constexpr char kSecondary[] = "/orfs/volumes/ds1/ft1-2/ft1.cfg";

class UtilitiesInventory : public InventoryTest::NullInventoryManager {
public:
   bool GetVm(const std::string& id, Ref<Inventory::Vm>& out) override {
      const auto found = vms.find(id);
      if (found == vms.end()) {
         return false;
      }
      out = found->second;
      return true;
   }
   bool GetFtVm(const std::string& id, Ref<Inventory::Vm>& out) override {
      return GetVm(id, out) &&
             (out->vmType == Inventory::kFtPrimary || out->vmType == Inventory::kFtSecondary);
   }
   void GetVmsOnHost(const std::string& host, VmList& out) override {
      if (host == GetHostId()) {
         for (const auto& [id, vm] : vms) {
            out.push_back(vm);
         }
      }
   }
   Ref<Inventory::Vm> Add(const std::string& id, int32_t type, int32_t power, int32_t ftState = 0,
                          const char* pair = nullptr) {
      Ref<Inventory::Vm> vm(new Inventory::Vm(id));
      vm->vmType = type;
      vm->powerState = power;
      vm->ftState = ftState;
      if (pair != nullptr) {
         vm->ftPairCfg = std::string(pair);
      }
      vms[id] = vm;
      return vm;
   }
   void Uses(const std::string& id, const std::vector<std::string>& datastores) {
      auto inUse = std::make_shared<Inventory::DatastoresInUseMap>();
      for (const std::string& ds : datastores) {
         (*inUse)[std::make_shared<Csi::StringKey>(ds)] = true;
      }
      vms[id]->datastoresInUse = inUse;
   }

   std::map<std::string, Ref<Inventory::Vm>> vms;
};

class PolicyUtilitiesTest : public ::testing::Test {
protected:
   void SetUp() override { Inventory::SetInventoryManagerForTests(inventory.Get()); }
   void TearDown() override {
      Utilities::SetHostComponentHealthCheck({});
      Inventory::SetInventoryManagerForTests(nullptr);
   }

   struct Answer {
      bool place;
      std::vector<std::string> vms;
      bool restartSecondary;
   };
   Answer Place(const std::string& vm) {
      Answer answer;
      answer.place = Utilities::GetVmPlacement(vm, answer.vms, answer.restartSecondary);
      return answer;
   }

   Ref<UtilitiesInventory> inventory{new UtilitiesInventory()};
};

TEST_F(PolicyUtilitiesTest, FtPairLookupAnswersItsFourCodes) {
   KelTest::DefaultLogCapture log;
   Ref<Inventory::Vm> vm, pair;
   inventory->Add("/orfs/volumes/ds1/plain/plain.cfg", Inventory::kNonFt, Inventory::kPoweredOn);
   EXPECT_EQ(Utilities::GetFtVmPair("/orfs/volumes/ds1/plain/plain.cfg", vm, pair),
             Utilities::kNotAnFtVm);
   EXPECT_EQ(Utilities::GetFtVmPair("/orfs/volumes/ds1/gone/gone.cfg", vm, pair),
             Utilities::kNotAnFtVm);
   EXPECT_TRUE(log.Text().empty()) << log.Text();

   inventory->Add(kPrimary, Inventory::kFtPrimary, Inventory::kPoweredOn);
   EXPECT_EQ(Utilities::GetFtVmPair(kPrimary, vm, pair), Utilities::kFtPairUnrecorded);
   EXPECT_TRUE(log.Contains("[Policies::Utilities::GetFtVmPair] FT VM ID " + std::string(kPrimary) +
                            ": does not have information about its FT pair."));

   inventory->Add(kPrimary, Inventory::kFtPrimary, Inventory::kPoweredOn, 0, kSecondary);
   EXPECT_EQ(Utilities::GetFtVmPair(kPrimary, vm, pair), Utilities::kFtPairNotInInventory);
   EXPECT_TRUE(log.Contains("[Policies::Utilities::GetFtVmPair] VM ID " + std::string(kPrimary) +
                            ": FT pair " + kSecondary + " is not in inventory."));

   inventory->Add(kSecondary, Inventory::kFtSecondary, Inventory::kPoweredOff, 0, kPrimary);
   EXPECT_EQ(Utilities::GetFtVmPair(kPrimary, vm, pair), Utilities::kFtPairFound);
   EXPECT_EQ(pair->id, kSecondary);
}

TEST_F(PolicyUtilitiesTest, AVmWithoutAPairIsPlacedAlone) {
   KelTest::DefaultLogCapture log;
   inventory->Add("/orfs/volumes/ds1/plain/plain.cfg", Inventory::kNonFt, Inventory::kPoweredOff);
   inventory->Add(kPrimary, Inventory::kFtPrimary, Inventory::kPoweredOff);
   for (const std::string vm : {"/orfs/volumes/ds1/plain/plain.cfg", kPrimary}) {
      const Answer answer = Place(vm);
      EXPECT_TRUE(answer.place);
      EXPECT_EQ(answer.vms, std::vector<std::string>{vm});
      EXPECT_FALSE(answer.restartSecondary);
   }
   EXPECT_EQ(log.Count("does not have information about its FT pair"), 1);
}

// Which halves of a pair are placed, by the two halves' power and FT states.
TEST_F(PolicyUtilitiesTest, FtPairPlacementFollowsPowerAndFtStates) {
   using Inventory::kPoweredOff;
   using Inventory::kPoweredOn;
   using Inventory::kPowerUnknown;
   struct Case {
      int32_t primaryPower, primaryFt, secondaryPower, secondaryFt;
      bool place;
      std::vector<std::string> vms;
      bool restartSecondary;
      std::string line;
   };
   const std::string pairText =
       "[Policies::Utilities::GetVmPlacement] VM " + std::string(kPrimary) +
       " (power state='%1', type='ft primary', ft state='%2') %3 pair VM " + kSecondary +
       " (power state='%4', type='ft secondary', ft state='%5')";
   const auto line = [&](const std::string& p, const std::string& pf, const std::string& join,
                         const std::string& s, const std::string& sf, const std::string& tail) {
      std::string text = pairText;
      for (const auto& [mark, value] : std::vector<std::pair<std::string, std::string>>{
               {"%1", p}, {"%2", pf}, {"%3", join}, {"%4", s}, {"%5", sf}}) {
         text.replace(text.find(mark), 2, value);
      }
      return text + tail;
   };
   const Case cases[] = {
       {kPoweredOff,
        Utilities::kFtEnabled,
        kPowerUnknown,
        Utilities::kFtDisabled,
        true,
        {kPrimary, kSecondary},
        false,
        line("powered off", "enabled", "and its", "unknown", "disabled",
             " are both off/unknown. Returning placement requests for both halves of the pair.")},
       {kPoweredOn,
        Utilities::kFtNeedSecondary,
        kPoweredOn,
        Utilities::kFtRunning,
        true,
        {kPrimary},
        true,
        line("powered on", "needSecondary", "or its", "powered on", "running",
             " is in need secondary state. Returning a placement request for the one that is in "
             "need secondary state.")},
       {kPoweredOn,
        Utilities::kFtRunning,
        kPoweredOn,
        Utilities::kFtNeedSecondary,
        true,
        {kSecondary},
        true,
        ""},
       {kPoweredOn,
        Utilities::kFtRunning,
        kPoweredOn,
        Utilities::kFtRunning,
        false,
        {},
        false,
        line("powered on", "running", "and its", "powered on", "running",
             " are powered on and not in need secondary state. Not returning any placement "
             "requests.")},
       {kPoweredOn,
        Utilities::kFtEnabled,
        kPoweredOff,
        Utilities::kFtDisabled,
        true,
        {kPrimary},
        true,
        line("powered on", "enabled", "or its", "powered off", "disabled",
             " differ in power state. Returning a placement request to restart the one that is "
             "not powered on as a FT secondary.")},
       {kPowerUnknown,
        Utilities::kFtDisabled,
        kPoweredOn,
        Utilities::kFtNeedSecondary,
        true,
        {kSecondary},
        true,
        ""},
       {kPoweredOn,
        Utilities::kFtRunning,
        kPoweredOff,
        Utilities::kFtStarting,
        false,
        {},
        false,
        line("powered on", "running", "and its", "powered off", "starting",
             " differ in power state. However neither needs a secondary or is enabled, so not "
             "returning any placement requests.")},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.line.empty() ? c.vms.front() : c.line);
      KelTest::DefaultLogCapture log;
      inventory->Add(kPrimary, Inventory::kFtPrimary, c.primaryPower, c.primaryFt, kSecondary);
      inventory->Add(kSecondary, Inventory::kFtSecondary, c.secondaryPower, c.secondaryFt,
                     kPrimary);
      const Answer answer = Place(kPrimary);
      EXPECT_EQ(answer.place, c.place);
      EXPECT_EQ(answer.vms, c.vms);
      EXPECT_EQ(answer.restartSecondary, c.restartSecondary);
      if (!c.line.empty()) {
         EXPECT_EQ(log.Count(c.line), 1) << log.Text();
      }
   }
}

TEST_F(PolicyUtilitiesTest, BothHalvesNeedingASecondaryRaiseAnAlertAndPlaceTheAskedVm) {
   KelTest::DefaultLogCapture log;
   inventory->Add(kPrimary, Inventory::kFtPrimary, Inventory::kPoweredOn,
                  Utilities::kFtNeedSecondary, kSecondary);
   inventory->Add(kSecondary, Inventory::kFtSecondary, Inventory::kPoweredOn,
                  Utilities::kFtNeedSecondary, kPrimary);
   const Answer answer = Place(kSecondary);
   EXPECT_EQ(answer.vms, std::vector<std::string>{kSecondary});
   EXPECT_TRUE(answer.restartSecondary);
   // At its fixed position, as the other alerts of the policies keep theirs.
   EXPECT_TRUE(log.Contains("Alert:(ftVmState == Tovan::VirtualMachine::needSecondary) xor "
                            "(ftPairVmState == Tovan::VirtualMachine::needSecondary)@ "
                            "qor/csi/kel/policies/policyUtilities:148\n"))
       << log.Text();
}

TEST_F(PolicyUtilitiesTest, HealthyVmsAreTheLocalUsersOfTheDatastoresTheHostReaches) {
   KelTest::DefaultLogCapture log;
   constexpr char kOnA[] = "/orfs/volumes/dsA/a/a.cfg";
   constexpr char kOnAAndB[] = "/orfs/volumes/dsA/ab/ab.cfg";
   constexpr char kOnC[] = "/orfs/volumes/dsC/c/c.cfg";
   constexpr char kUnhealthy[] = "/orfs/volumes/dsA/sick/sick.cfg";
   constexpr char kNoDatastores[] = "/orfs/volumes/dsA/none/none.cfg";
   for (const char* vm : {kOnA, kOnAAndB, kOnC, kUnhealthy, kNoDatastores}) {
      inventory->Add(vm, Inventory::kNonFt, Inventory::kPoweredOn);
   }
   inventory->Add(kPrimary, Inventory::kFtPrimary, Inventory::kPoweredOn, 5, kSecondary);
   inventory->Add(kSecondary, Inventory::kFtSecondary, Inventory::kPoweredOn, 5, kPrimary);
   inventory->Uses(kOnA, {"datastore-a"});
   inventory->Uses(kOnAAndB, {"datastore-b", "datastore-a"});
   inventory->Uses(kOnC, {"datastore-c"});
   inventory->Uses(kUnhealthy, {"datastore-a"});
   inventory->Uses(kPrimary, {"datastore-a"});
   inventory->Uses(kSecondary, {"datastore-a"});
   std::vector<std::string> asked;
   Utilities::SetHostComponentHealthCheck([&](const std::string& host, const std::string& vm) {
      asked.push_back(host);
      return vm != kUnhealthy;
   });

   std::set<std::string> vms;
   Utilities::GetHealthyVmsOnDatastores({}, vms);
   EXPECT_TRUE(vms.empty());
   EXPECT_TRUE(asked.empty());

   Utilities::GetHealthyVmsOnDatastores({"datastore-a", "datastore-b"}, vms);
   EXPECT_EQ(vms, (std::set<std::string>{kOnA, kOnAAndB, kPrimary}));
   EXPECT_EQ(asked, std::vector<std::string>(4, Inventory::kLocalHostId));
   EXPECT_EQ(log.Count("[Csi::Policies::Utilities::GetHealthyVmsOnDatastores] Empty "
                       "datastoresInUse for VM " +
                       std::string(kNoDatastores)),
             1);
}

TEST_F(PolicyUtilitiesTest, TheClearedEventNamesTheDatastoreAndItsRecoveredVms) {
   constexpr char kVm[] = "/orfs/volumes/dsA/a/a.cfg";
   inventory->Add(kVm, Inventory::kNonFt, Inventory::kPoweredOn);
   inventory->Uses(kVm, {"datastore-a"});
   KelTest::DefaultLogCapture log;
   // No event manager in this process: the event is built and logged, not posted.
   Utilities::SendDatastoreFailureClearedEventToBRL("datastore-a", "/orfs/volumes/dsA");
   EXPECT_TRUE(log.Contains("[Csi::Policies::Utilities::SendDatastoreFailureClearedEventToBRL] "
                            "datastore datastore-a access failure cleared, and it is accessible "
                            "now. Due to this accessibility change, 1 VMs recovered from "
                            "datastore access failure"))
       << log.Text();

   Ref<Tovan::Event::EventEx> event =
       Utilities::MakeDatastoreFailureClearedEvent("datastore-a", {kVm, "/orfs/volumes/dsA/b.cfg"});
   EXPECT_EQ(event->GetEventTypeId(), "com.zembla.brl.HA.VmcpStorageFailureCleared");
   EXPECT_EQ(event->GetSeverity(), Pelion::Optional<std::string>("info"));
   ASSERT_NE(event->GetDs(), nullptr);
   EXPECT_EQ(event->GetDs()->GetDatastore()->GetId(), "datastore-a");
   ASSERT_NE(event->GetArguments(), nullptr);
   ASSERT_EQ(event->GetArguments()->GetLength(), 1u);
   Ostra::KeyAnyValue* vmList = event->GetArguments()->Get(0);
   EXPECT_EQ(vmList->GetKey(), "vmList");
   auto* ids = dynamic_cast<Ostra::Array<std::string>*>(vmList->GetValue());
   ASSERT_NE(ids, nullptr);
   EXPECT_EQ(ids->GetElements(),
             (std::vector<std::string>{"/orfs/volumes/dsA/a/a.cfg", "/orfs/volumes/dsA/b.cfg"}));
}

} // namespace
