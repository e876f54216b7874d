// The inventory's section of the state dump, full and short, on a small model.
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include "pelion/core/StringWriter.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/inventory/HalMonitorsStart.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Csi::Inventory::Host;
using Csi::Inventory::InventoryManagerImpl;
using Csi::Inventory::kLocalHostId;
using Csi::Inventory::Vm;
using Pelion::Ref;

// Builds an inventory by hand, sends the manager a dump notification and compares the text it
// writes with an expected text. Expected texts are lists of sections, because the order of entries
// inside a section is free while the order of the sections is not. The fixture takes the two HAL
// monitors away before each test and puts them back afterwards; one test starts them again itself
// to see where their text goes. The reason number in the notification picks the form: here 0 gives
// the full dump and 1, 2 and 4 give the short one.
const std::string kLocal = kLocalHostId;

// A header and the entry blocks under it, which the dump writes in its containers' own order.
struct Section {
   // Compared exactly and in sequence. It may span several dump lines, including whole sections
   // whose text has no free order.
   std::string header;
   // The complete text of one entry each, closing newline included; empty when the header already
   // holds everything.
   std::vector<std::string> blocks;
};

// Blocks come out in the order they are listed, the same order InExpectedOrder gives the real
// ones, so equal content yields equal strings.
std::string Join(const std::vector<Section>& sections) {
   std::string text;
   for (const Section& section : sections) {
      text += section.header;
      for (const std::string& block : section.blocks) {
         text += block;
      }
   }
   return text;
}

// The dump with each section's blocks put in the expected order, so that a comparison with
// Join shows the first wrong line; what does not match is kept as it came.
std::string InExpectedOrder(const std::string& dump, const std::vector<Section>& sections) {
   std::string out;
   // Offset of the first dump character not yet accounted for. It only moves past text that
   // matched, so it never exceeds the dump's size and the compare and substr calls below cannot
   // throw.
   size_t at = 0;
   for (const Section& section : sections) {
      if (dump.compare(at, section.header.size(), section.header) != 0) {
         return out + dump.substr(at);
      }
      out += section.header;
      at += section.header.size();
      // One flag per expected block, so each is used up once: an entry dumped twice finds no
      // partner the second time and counts as a mismatch.
      std::vector<bool> seen(section.blocks.size(), false);
      std::vector<size_t> found(section.blocks.size(), 0);
      // Each pass consumes one block at the current offset. With blocks A, B, C dumped as C, A, B,
      // the passes mark 2, 0 and 1, and the loop further down then writes A, B, C.
      for (size_t n = 0; n < section.blocks.size(); ++n) {
         bool matched = false;
         for (size_t i = 0; i < section.blocks.size() && !matched; ++i) {
            // The first unused block that fits is taken, so within a section no block should be
            // the beginning of another.
            if (!seen[i] && dump.compare(at, section.blocks[i].size(), section.blocks[i]) == 0) {
               seen[i] = matched = true;
               at += section.blocks[i].size();
            }
         }
         if (!matched) {
            // The blocks matched so far go out in expected order before the unmatched rest, so the
            // comparison with Join differs where the first missing block should be.
            for (size_t i = 0; i < section.blocks.size(); ++i) {
               out += seen[i] ? section.blocks[i] : "";
            }
            return out + dump.substr(at);
         }
      }
      for (const std::string& block : section.blocks) {
         out += block;
      }
   }
   // Text after the last section is kept, so surplus output fails the comparison instead of going
   // unnoticed.
   return out + dump.substr(at);
}

// Works on a manager that is never connected to its host agent: posted steps stay in the queue and
// the dump reports NotConnected.
class InventoryDumpTest : public ::testing::Test {
protected:
   void SetUp() override {
      manager = InventoryTest::MakeManager(agent);
      // Their sections come last; the tests of the model's lines leave them out.
      Csi::HalDsMonitor::SetInstance(nullptr);
      Csi::HalVmMonitor::SetInstance(nullptr);
   }
   void TearDown() override {
      // Does nothing for the tests that never built a configuration; only BuildModel fills it.
      config.reset();
      Csi::HalDsMonitor::SetInstance(dsMonitor);
      Csi::HalVmMonitor::SetInstance(vmMonitor);
   }

   // Handles the notification directly on the calling thread and reads the text right after. The
   // local Ref keeps the writer alive meanwhile, since the change is given only the plain pointer.
   // A refused notification marks the test failed but still returns whatever was written.
   std::string Dump(int32_t reason) {
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      using Csi::Notifications::DumpStateChange;
      using Notification = Csi::Notifications::Notification<DumpStateChange>;
      Ref<Notification> notification(
          new Notification(Ref<DumpStateChange>(new DumpStateChange(writer.Get(), reason))));
      EXPECT_TRUE(manager->Handle(notification));
      return writer->GetString();
   }

   // Two hosts, three VMs (one on both hosts, two in the VM map only), two datastores, one of
   // them disabled, and a VM in each of the two sets.
   void BuildModel() {
      // The VM with nearly every printed field set, so its block shows each optional line once.
      Ref<Vm> a(new Vm("/vol/ds1/a/a.tpx"));
      a->vmType = 0;
      a->localKovdMoId = "12";
      a->actualProtected = a->desireProtected = true;
      a->powerState = 0;
      a->cleanPowerOff = Csi::kFlagFalse;
      a->localPowerState = 0;
      a->connectionState = 0;
      a->memRes = 1024;
      a->overhead = 2048;
      a->ftState = 2;
      a->ftPairCfg = std::string("/vol/ds1/b/b.tpx");
      a->isCptFt = Csi::kFlagTrue;
      // Key 4000 ties this switch entry to the reservation below; both name the backing uuid-1.
      a->dvsSwitchMap = std::make_shared<const Csi::Inventory::DvsSwitchMap>(
          Csi::Inventory::DvsSwitchMap{{4000, {"pg-1", "uuid-1"}}});
      a->vnicResInfo =
          std::make_shared<const Csi::Inventory::VnicResInfoMap>(Csi::Inventory::VnicResInfoMap{
              {4000, new Csi::Inventory::VnicReservation("uuid-1", 50, 0)}});
      a->numCpu = 2u;
      a->GlintCacheReservation = 7;

      // Leaves cleanPowerOff, isCptFt, numCpu and the FT pair alone, which shows how unset values
      // print, and sets no connection state, so that line is missing from its block.
      Ref<Vm> b(new Vm("/vol/ds1/b/b.tpx"));
      b->vmType = 3;
      b->powerState = 1;

      Ref<Vm> c(new Vm("/vol/ds2/c/c.tpx"));
      // A power state without a text: the dump writes nothing between "powerState=" and the comma.
      c->powerState = 7;
      c->cleanPowerOff = Csi::kFlagTrue;
      c->connectionState = 1;
      c->cpuRes = 5;
      c->isCptFt = Csi::kFlagFalse;
      // Present but empty maps. The expected block has no switch or reservation lines, just as for
      // b, which has no maps set here.
      c->dvsSwitchMap = std::make_shared<const Csi::Inventory::DvsSwitchMap>();
      c->vnicResInfo = std::make_shared<const Csi::Inventory::VnicResInfoMap>();

      Ref<Host> other(new Host("host-2"));
      other->reservedMem = 100;
      other->reservedCpu = 200;
      other->unreservedMem = 300;
      other->unreservedCpu = 400;
      // Set explicitly because a host left alone prints true, as the local host's line shows.
      other->inMaintenanceMode = false;
      other->GlintFreeCapacity = 5;
      Ref<Csi::Inventory::ProxySwitchInfo> proxy(new Csi::Inventory::ProxySwitchInfo());
      proxy->dvsUuid = "uuid-1";
      proxy->numPortsAvailable = 8;
      proxy->pnics = {"vmnic0"};
      other->dvsSwitchInfoMap["sw-1"] = proxy;
      other->ploxaNetworkInfoMap["net-1"] = {"vmnic1", "vmnic2"};
      Ref<Csi::Inventory::PhysicalNicInfo> used(new Csi::Inventory::PhysicalNicInfo());
      used->availableBandwidth = 1000;
      // 34 is the MoID that a gets on host-2 below, and 4000 is the key of its two maps.
      used->vnics = {"34:4000"};
      other->physicalNicInfoMap["vmnic0"] = used;

      Ref<Csi::Inventory::Datastore> ds1 = InventoryTest::Datastore("/vol/ds1", "ds-1");
      // Shows up as masterOwned=true; ds2 is left unlocked and prints false.
      ds1->locked = true;
      ds1->accessibleHosts = {kLocal};
      InventoryTest::Mount(*manager, kLocal, {ds1});
      {
         // The calls ending in Locked need the manager's lock held by the caller. The scope ends
         // the hold before Mount and the marking calls, which are made without it.
         QorLocker hold(manager->GetLock());
         // A plain pointer into the manager's own record, so it is used only while the lock is
         // held.
         Host* local = manager->FindHostLocked(kLocal);
         local->state = 0;
         Ref<Csi::Inventory::PhysicalNicInfo> idle(new Csi::Inventory::PhysicalNicInfo());
         idle->availableBandwidth = 10;
         local->physicalNicInfoMap["vmnic9"] = idle;
         manager->AddHostLocked(other);
         // Adding the same VM for a second host extends one record: the dump counts three VMs, and
         // a is listed under both hosts.
         manager->AddVmLocked(a, kLocal, "12");
         manager->AddVmLocked(a, "host-2", "34");
         // With an empty host and MoID the VM gets no host, so "host(s)=" stays blank and the
         // host-to-vm map does not list it.
         manager->AddVmLocked(b, "", "");
         manager->AddVmLocked(c, "", "");
         // Written through the test's own reference after the host was added, yet the dump shows
         // Partitioned: the manager holds this very object.
         other->state = 3;
      }
      // ds2 names no accessible host, which covers the line ending directly after "accessible
      // hosts=".
      InventoryTest::Mount(*manager, "host-2", {InventoryTest::Datastore("/vol/ds2", "ds-2")});
      manager->SetDatastoreDisabledForTests("/vol/ds2", true);
      // The mark reads its clean-up time from the configuration.
      config.emplace("<kel></kel>");
      manager->MarkSLumo("/vol/ds1/b/b.tpx");
      manager->MarkPowerOffCreateRetry("/vol/ds2/c/c.tpx");
      // Printed as the number 3 in the dump's "Cluster state" line.
      manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
      // Waits, as the update queue of this fixture does not run.
      manager->Post([] {});
   }

   // The expected section; `full` for the user's dump.
   std::vector<Section> Expected(bool full) {
      // The capacity figures were never set and print as zero. The idle adapter has no vnics, so
      // no "vnics:" line follows it, unlike on host-2.
      const std::string localHost = "\t" + kLocal +
                                    " state=Live reservedMem=0 reservedCpu=0 unreservedMem=0 "
                                    "unreservedCpu=0 inMaintenanceMode=true GlintFreeCapacity=0\n"
                                    "\t\tpnic vmnic9 availBandwidth 10 numVnicsUsing 0 \n";
      const std::string otherHost =
          "\thost-2 state=Partitioned reservedMem=100 reservedCpu=200 unreservedMem=300 "
          "unreservedCpu=400 inMaintenanceMode=false GlintFreeCapacity=5\n"
          "\t\tproxySwitch: key sw-1 uuid uuid-1 ports 8\n"
          "\t\t\tproxySwitchPnics sw-1 -> vmnic0 \n"
          "\t\topaqueNetwork: id net-1\n"
          "\t\t\topaqueSwitchPnics net-1 -> vmnic1 vmnic2 \n"
          "\t\tpnic vmnic0 availBandwidth 1000 numVnicsUsing 1 \n"
          "\t\t\tvnics: 34:4000 \n";
      // Both hosts stand inside one block, so their order is compared exactly, and no separator
      // comes between "12" and the next "ID". The short dump leaves out cpuRes because it is 0.
      const std::string vmA =
          "\t/vol/ds1/a/a.tpx\n"
          "\t\ttype=0 moId=12, actual/desired protected=true/true\n"
          "\t\thost(s)=ID " +
          kLocal +
          " MoID on host 12ID host-2 MoID on host 34\n"
          "\t\tpowerState=powered on, cleanPowerOff=false\n"
          "\t\tlocal power state=powered on\n"
          "\t\tconnectionState=connected\n" +
          (full ? "\t\tmemRes=1024 cpuRes=0 memOvrd=2048 \n" : "\t\tmemRes=1024 memOvrd=2048 \n") +
          "\t\tftState=2 ftPair=/vol/ds1/b/b.tpx isCptFt=true \n"
          "\t\tDvs proxy switches needed by vm (1):\n"
          "\t\tpg-1 -> uuid-1\n"
          "\t\t vnic reservation information(#res 1):\n"
          "\t\t vnicId 4000 reservation 50 backingId uuid-1 switchType DVS\n"
          "\t\tnumCpu = 2\n"
          "\t\tGlintCacheReservation = 7\n";
      // In the short dump the resource, FT and cache lines vanish, as all their values are zero or
      // unset. The numCpu line stays in both forms, even when unset.
      const std::string vmB = std::string("\t/vol/ds1/b/b.tpx\n"
                                          "\t\ttype=3 moId=, actual/desired protected=false/false\n"
                                          "\t\thost(s)=\n"
                                          "\t\tpowerState=powered off, cleanPowerOff=<unset>\n") +
                              (full ? "\t\tmemRes=0 cpuRes=0 memOvrd=0 \n"
                                      "\t\tftState=0 ftPair=<unset> isCptFt=<unset> \n"
                                    : "") +
                              "\t\tnumCpu = <unset>\n" +
                              (full ? "\t\tGlintCacheReservation = 0\n" : "");
      // The short dump picks value by value, not line by line: cpuRes=5 stays while the zero
      // memRes and memOvrd go, and isCptFt=false stays because false is a set value, unlike
      // <unset>. The type 2 is what a VM has when none is assigned.
      const std::string vmC = std::string("\t/vol/ds2/c/c.tpx\n"
                                          "\t\ttype=2 moId=, actual/desired protected=false/false\n"
                                          "\t\thost(s)=\n"
                                          "\t\tpowerState=, cleanPowerOff=true\n"
                                          "\t\tconnectionState=disconnected\n") +
                              (full ? "\t\tmemRes=0 cpuRes=5 memOvrd=0 \n"
                                      "\t\tftState=0 ftPair=<unset> isCptFt=false \n"
                                    : "\t\tcpuRes=5 \n"
                                      "\t\tisCptFt=false \n") +
                              "\t\tnumCpu = <unset>\n" +
                              (full ? "\t\tGlintCacheReservation = 0\n" : "");
      // Sections must be listed in the dump's order. The single pending change is the empty step
      // BuildModel posts. The agent VM part has no entries, so it is folded into the datastore
      // header.
      std::vector<Section> sections = {
          {"\nMODULE=InventoryManager\n"
           "Cluster state: 3\n"
           "Flatten shares enabled: true\n"
           "Masking cleanShutdown for inaccessible VMs enabled: true\n"
           "Host agent connection state: NotConnected\n"
           "Pending changes in update queue: 1\n"
           "\nHosts (2):\n",
           {localHost, otherHost}},
          {"\nVMs (3):\n", {vmA, vmB, vmC}},
          {"\nAgent VMs (0):\n"
           "\nNumber of required agent VMs: 0\n"
           "\nDatastores (2):\n",
           {"\t/vol/ds1\n\t\tmoId=ds-1 masterOwned=true\n\t\thosts=" + kLocal +
                " \n\t\taccessible hosts=" + kLocal + " \n",
            "\t/vol/ds2\n\t\tmoId=ds-2 masterOwned=false\n\t\thosts=host-2 \n"
            "\t\taccessible hosts=\n"}}};
      // Only the full dump has the two per-host maps, and they come between the datastores and the
      // closing sets, hence the push before the last section.
      if (full) {
         sections.push_back({"\nHost-to-vm map (2):\n",
                             {"\t" + kLocal + " (1 vms):\n\t\t/vol/ds1/a/a.tpx\n",
                              "\thost-2 (1 vms):\n\t\t/vol/ds1/a/a.tpx\n"}});
         sections.push_back({"\nHost-to-datastore map (2):\n",
                             {"\t" + kLocal + " (1 datastores):\n\t\t/vol/ds1\n",
                              "\thost-2 (1 datastores):\n\t\t/vol/ds2\n"}});
      }
      // One entry in each set leaves no order to allow for, so the whole text is a header without
      // blocks.
      sections.push_back({"\nDisabledDatastore map (1):\n\t/vol/ds2\n"
                          "\nset of storage-lumoing VMs (1):\n\t/vol/ds1/b/b.tpx \n"
                          "\nRetryCreatePowerOffFile set (1):\n\t/vol/ds2/c/c.tpx\n",
                          {}});
      return sections;
   }

   CsiTest::ManualWorkItems items;
   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
   // Optional so that it comes into being only when BuildModel needs it, not for every test.
   std::optional<QorTest::StringConfig> config;
   // Read while the fixture is constructed, before SetUp clears the instances, so both pointers
   // hold what TearDown has to restore.
   Csi::HalDsMonitor* const dsMonitor = Csi::HalDsMonitor::GetInstance();
   Csi::HalVmMonitor* const vmMonitor = Csi::HalVmMonitor::GetInstance();
};

// One model serves both forms. Dumping must leave it unchanged, or the second pass would differ,
// for instance in the number of pending changes.
TEST_F(InventoryDumpTest, FullAndShortDumpsOfASmallModel) {
   BuildModel();
   for (const bool full : {true, false}) {
      SCOPED_TRACE(full ? "full" : "short");
      const std::vector<Section> expected = Expected(full);
      const std::string dump = Dump(full ? 0 : 1);
      EXPECT_EQ(InExpectedOrder(dump, expected), Join(expected));
   }
}

TEST_F(InventoryDumpTest, EmptyInventoryWritesEveryHeaderWithCountZero) {
   {
      // A new manager already has a record for the local host, so it must go before the host count
      // can be 0. The lock is released before the dump.
      QorLocker hold(manager->GetLock());
      manager->RemoveHostsLocked({kLocal});
   }
   // Without entries there is no free order, so the text is compared directly. Nothing was posted,
   // which makes the pending count 0.
   const std::string common = "\nMODULE=InventoryManager\n"
                              "Cluster state: 0\n"
                              "Flatten shares enabled: true\n"
                              "Masking cleanShutdown for inaccessible VMs enabled: true\n"
                              "Host agent connection state: NotConnected\n"
                              "Pending changes in update queue: 0\n"
                              "\nHosts (0):\n"
                              "\nVMs (0):\n"
                              "\nAgent VMs (0):\n"
                              "\nNumber of required agent VMs: 0\n"
                              "\nDatastores (0):\n";
   // Kept apart from the common part because the full dump writes the two host maps in between.
   const std::string sets = "\nDisabledDatastore map (0):\n"
                            "\nset of storage-lumoing VMs (0):\n"
                            "\nRetryCreatePowerOffFile set (0):\n";
   EXPECT_EQ(Dump(0), common +
                          "\nHost-to-vm map (0):\n"
                          "\nHost-to-datastore map (0):\n" +
                          sets);
   EXPECT_EQ(Dump(4), common + sets);
}

TEST_F(InventoryDumpTest, MonitorSectionsFollowTheModel) {
   // The handlers do nothing, so the monitors start without passing changes on to the inventory.
   Csi::Inventory::HalMonitorPosters posters;
   posters.datastores = [](const Csi::HalDsMonitor::Changes&) {};
   posters.host = [](const Ref<Csi::Notifications::HostStateChange>&) {};
   // SetUp removed the instances; starting the monitors here brings their sections back into the
   // dump.
   Csi::Inventory::StartHalMonitors(posters);
   const std::string datastores = "\nHalDsMonitor state\n"
                                  "dsNameToPath (0)\n"
                                  "dsPathToName (0)\n"
                                  "moIdToPath (0)\n";
   const std::string full = Dump(0);
   const std::string tail = datastores + "\nHalVmMonitor state\nmoIdToPath (0)\n";
   // Stops the test if the dump is too short; otherwise the unsigned subtraction below would wrap
   // around and substr would throw.
   ASSERT_GE(full.size(), tail.size());
   EXPECT_EQ(full.substr(full.size() - tail.size()), tail);
   // The VM monitor writes nothing in a short dump.
   const std::string brief = Dump(2);
   // Starts with the model's last header, which proves that the datastore monitor's section
   // follows it directly and that nothing comes after.
   const std::string briefTail = "\nRetryCreatePowerOffFile set (0):\n" + datastores;
   ASSERT_GE(brief.size(), briefTail.size());
   EXPECT_EQ(brief.substr(brief.size() - briefTail.size()), briefTail);
}

} // namespace
