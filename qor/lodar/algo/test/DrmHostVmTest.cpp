// Tests of host, VM and disk records and the VM's reservation figures.
#include "qor/lodar/algo/drmHost.h"
#include "qor/lodar/algo/drmVm.h"

#include "qor/lodar/algo/test/DumpTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::DumpText;
using LodarTest::TextFile;
using Pelion::Ref;

// Checks the figures that hosts, VMs and disks work out, and the text records they write. Host and
// Vm make ready objects whose fields the tests set directly before asking for a figure such as
// GetReservation. The record tests dump an object, load the text into a second object built with
// other values and dump that one too; equal texts show that nothing was lost. Loading reads one
// stream in the order of dumping, so a change to a record's layout has to be made in Dump and Load
// together.
Ref<DrmHost> Host(uint64_t id = 11, int32_t rawCpu = 4000) {
   return new DrmHost(new DrmMoRef(DrmMoRefType::HostSystem, "host-11"), id, "host-11",
                      (6 << 16) | (7 << 8), 1, 256, 256, 4000, 5000, 8192, rawCpu, 16384, false, 1,
                      true, false, 0, false);
}

Ref<DrmVm> Vm(int32_t state = kDrmPoweredOn, bool holds = false) {
   return new DrmVm(21, new DrmMoRef(DrmMoRefType::VirtualMachine, "vm-21"), "vm-21",
                    DrmResourceConfigSpec(), state, holds, 11);
}

// SetCapacity takes off the CPU by which the uncapped raw figure exceeds the raw figure of 4000.
// With 4500 the excess is 500, so 5000 becomes 4500. With 3500 there is no excess, and the
// shortfall must not be added. _uncapCapacity keeps the figure as passed in.
TEST(DrmHost, SetCapacityReducesCpuByRawExcess) {
   Ref<DrmHost> host = Host();
   host->_uncapRawCapacity[0] = 4500;
   host->SetCapacity(5000, 8192);
   EXPECT_EQ(host->_capacity, (DrmCapacity{{4500, 8192, 0, 0, 0}}));
   host->_uncapRawCapacity[0] = 3500;
   host->SetCapacity(5000, 8192);
   EXPECT_EQ(host->_capacity, (DrmCapacity{{5000, 8192, 0, 0, 0}}));
   EXPECT_EQ(host->_uncapCapacity, (DrmCapacity{{5000, 8192, 0, 0, 0}}));
}

TEST(DrmHost, VmLimitOfZeroMeansNoLimit) {
   Ref<DrmHost> host = Host();
   EXPECT_EQ(host->GetEffectiveVmLimit(), -1);
   host->_vmLimit = 0;
   EXPECT_EQ(host->GetEffectiveVmLimit(), -1);
   host->_vmLimit = 5;
   EXPECT_EQ(host->GetEffectiveVmLimit(), 5);
}

TEST(DrmHost, EmptyRecordRoundTrip) {
   Ref<DrmHost> host = Host();
   const std::string text = DumpText([&](FILE* f) { host->Dump(f); });
   EXPECT_EQ(text,
             "DrmHost\t0\t1\t256\t256\t4000\t0\t0\t0\t0\t4000\t16384\t4000\t16384\t1\t1\t0\t6.7"
             "\t-1\t-1\t0\t0\t0\n"
             "DrmHost::_availPortsPerDvs\t0\nDrmHost::_network2Switch\t0\n"
             "DrmHost::_connectedDatastores\t0\t\n"
             "DrmCapacity\t5000\t8192\t0\t0\t0\t\nDrmCapacity\t5000\t8192\t0\t0\t0\t\n"
             "DrmObject\t11\tHostSystem:host-11\thost-11\n");
   // The target differs in id, raw CPU, version and net host, so the equal dump at the end proves
   // that Load replaces them. The version is written as 6.7 and must come back as 0x60700, and a
   // record without a net host must drop the one already there.
   Ref<DrmHost> back = Host(1, 1);
   back->_version = 0;
   back->_netHost = new DrmNetHost("", {}, {});
   TextFile file(text);
   EXPECT_TRUE(back->Load(file));
   EXPECT_EQ(back->_version, 0x60700);
   EXPECT_FALSE(back->_netHost);
   EXPECT_EQ(DumpText([&](FILE* f) { back->Dump(f); }), text);
}

TEST(DrmHost, FullRecordRoundTrip) {
   Ref<DrmHost> host = Host();
   host->_flag = true;
   // The values test the limits of the text form: this one needs 64 bits, 4000000000 is above the
   // largest signed 32-bit number, and a capacity of -1 is written as 4294967295 yet must load as
   // -1 again.
   host->_attr64 = -(int64_t{1} << 40);
   host->_vmLimit = 0;
   host->_attr8 = 4000000000u;
   host->_capacity[2] = -1;
   host->_availPortsPerDvs = {{"dvs-1", 12}, {"", -3}};
   host->_network2Switch = {{"net a", "dvs-1"}};
   host->_connectedDatastores = {5, uint64_t{1} << 33};
   host->_netHost = new DrmNetHost("", {{"vmnic0", 10}}, {});
   const std::string text = DumpText([&](FILE* f) { host->Dump(f); });
   EXPECT_NE(text.find("\t-1099511627776\t"), std::string::npos);
   EXPECT_NE(text.find("\t0\t1\t4000000000\n"), std::string::npos);
   EXPECT_NE(text.find("DrmCapacity\t5000\t8192\t4294967295\t0\t0\t\n"), std::string::npos);
   EXPECT_NE(text.find("DrmHost::_availPortsPerDvs\t2\n-3\tEMPTY_STRING\n12\tdvs-1\n"),
             std::string::npos);
   EXPECT_NE(text.find("DrmHost::_network2Switch\t1\ndvs-1\tnet a\n"), std::string::npos);
   EXPECT_NE(text.find("DrmHost::_connectedDatastores\t2\t5\t8589934592\t\n"), std::string::npos);
   Ref<DrmHost> back = Host(1, 1);
   TextFile file(text);
   EXPECT_TRUE(back->Load(file));
   ASSERT_TRUE(back->_netHost);
   EXPECT_EQ(back->_capacity[2], -1);
   EXPECT_EQ(DumpText([&](FILE* f) { back->Dump(f); }), text);
}

// A powered-off VM counts its reservation while it is marked as holding it and not otherwise. In
// states 1, 4, 5 and 6 the reservation counts without that mark; in state 3 it doesn't.
TEST(DrmVm, ReservationCountsByPowerState) {
   Ref<DrmVm> vm = Vm(kDrmPoweredOff);
   vm->_alloc._cpu.reservation = 1000;
   vm->_alloc._cpu.reservationSet = true;
   EXPECT_EQ(vm->GetMin(0), 0);
   vm->_holdsReservationWhenOff = true;
   EXPECT_EQ(vm->GetMin(0), 1000);
   EXPECT_TRUE(vm->HoldsReservationWhileOff());
   for (int32_t state : {1, 4, 5, 6}) {
      vm->_holdsReservationWhenOff = false;
      vm->SetPowerState(state);
      EXPECT_EQ(vm->GetMin(0), 1000);
      EXPECT_FALSE(vm->HoldsReservationWhileOff());
   }
   vm->SetPowerState(3);
   EXPECT_EQ(vm->GetMin(0), 0);
}

TEST(DrmVm, FailPowerOnFilesAPowerOnFault) {
   Ref<DrmVm> vm = Vm(kDrmPoweringOn);
   DrmFaultMap faults;
   vm->FailPowerOn({new DrmFault(DrmFaultType::InsufficientResources), nullptr}, faults);
   EXPECT_EQ(vm->_powerState, kDrmPoweredOff);
   FaultEntry entry;
   ASSERT_TRUE(GetFault(faults, 11, 21, kDrmNoId, entry));
   EXPECT_EQ(entry.fault->GetType(), DrmFaultType::InsufficientResources);
}

TEST(DrmVm, MemoryReservationAddsTheOverhead) {
   Ref<DrmVm> vm = Vm();
   vm->_alloc._mem.reservation = 2048;
   vm->_alloc._mem.reservationSet = true;
   vm->_memOverheadMb = 100;
   EXPECT_EQ(vm->GetReservation(1), 2148);
   struct Case {
      int32_t limit;
      int32_t want;
   };
   // An overhead limit of 150 in the original allocation takes the place of the current overhead
   // of 100, giving 2048 + 150 = 2198. With 100000000 or -1 the 100 stays in the sum.
   for (const Case& c : {Case{150, 2198}, Case{100000000, 2148}, Case{-1, 2148}}) {
      vm->_origAlloc._mem.overheadLimit = c.limit;
      vm->_origAlloc._mem.overheadLimitSet = true;
      EXPECT_EQ(vm->GetReservation(1), c.want);
   }
   // The flag decides, not the number: 2048 is still stored, but the overhead of 100 is what
   // remains.
   vm->_alloc._mem.reservationSet = false;
   EXPECT_EQ(vm->GetReservation(1), 100);
}

// The limit ends as the smaller of its old value and the new size, and is marked as set. 8192 and
// 100000000 come down to 4096, 2048 stays, and an unset limit becomes 4096 although it held 0.
TEST(DrmVm, SetMemSizeRaisesOnlyMissingOrHigherLimits) {
   struct Case {
      bool set;
      int32_t limit;
      int32_t want;
   };
   const Case kCases[] = {{true, 2048, 2048},
                          {true, 8192, 4096},
                          {false, 0, 4096},
                          {true, 100000000, 4096},
                          {true, 4096, 4096}};
   for (const auto& c : kCases) {
      Ref<DrmVm> vm = Vm();
      vm->_alloc._mem.limitSet = c.set;
      vm->_alloc._mem.limit = c.limit;
      vm->SetMemSize(4096);
      EXPECT_EQ(vm->_memSizeMb, 4096);
      EXPECT_TRUE(vm->_alloc._mem.limitSet);
      EXPECT_EQ(vm->_alloc._mem.limit, c.want);
   }
}

TEST(DrmVm, PredictedOverheads) {
   Ref<DrmVm> vm = Vm();
   Ref<DrmHost> host = Host();
   vm->_memOverheadMb = 77;
   // Without a prediction the minimum is a marker value, and the figure for a host falls back to
   // the VM's current overhead.
   EXPECT_EQ(vm->GetMinPredictedOverhead(), kDrmNoOverheadPrediction);
   EXPECT_EQ(vm->GetPredictedOverheadMb(host.Get()), 77);
   struct Case {
      uint64_t bytes;
      int32_t mb;
   };
   // Bytes are rounded up to whole megabytes, so 1048577, one byte over 1 MB, gives 2. Storing the
   // marker value brings back the fallback of 77.
   for (const Case& c :
        {Case{1, 1}, Case{1048576, 1}, Case{1048577, 2}, Case{kDrmNoOverheadPrediction, 77}}) {
      vm->SetPredictedOverhead("host-11", c.bytes);
      EXPECT_EQ(vm->GetPredictedOverheadMb(host.Get()), c.mb);
   }
   vm->SetPredictedOverhead("host-11", 10 * 1048576);
   EXPECT_EQ(vm->GetOverheadSaving(host.Get()), 67);
   EXPECT_EQ(vm->GetOverheadSaving(nullptr), 0);
   vm->SetPredictedOverhead("other", 0);
   EXPECT_EQ(vm->GetMinPredictedOverhead(), 0u);
}

TEST(DrmVm, PredictedOverheadMapLimits) {
   Ref<DrmVm> vm = Vm();
   // Dump writes all 65 entries, but Load refuses that many. It stops after the heading line, 32
   // characters long, leaving the map empty and the entries unread.
   for (int i = 0; i < 65; ++i) {
      vm->SetPredictedOverhead("host-" + std::to_string(i), i);
   }
   const std::string text = DumpText([&](FILE* f) { vm->DumpPredictedOverheadMap(f); });
   EXPECT_EQ(text.substr(0, 32), "DrmVm::_predictedOverheadMap\t65\n");
   Ref<DrmVm> back = Vm();
   TextFile file(text);
   EXPECT_FALSE(back->LoadPredictedOverheadMap(file));
   EXPECT_TRUE(back->_predictedOverheadMap.empty());
   EXPECT_EQ(file.Rest(), text.substr(32));

   // A line may end in CR LF; the CR must not become part of the key.
   TextFile crlf("DrmVm::_predictedOverheadMap\t2\n5\thost-1\r\n7\thost-2\n");
   EXPECT_TRUE(back->LoadPredictedOverheadMap(crlf));
   EXPECT_EQ(back->_predictedOverheadMap,
             (std::map<std::string, uint64_t>{{"host-1", 5}, {"host-2", 7}}));
   // Entries are stored as they are read, so host-3 stays in the map although the next line makes
   // the load fail.
   TextFile broken("DrmVm::_predictedOverheadMap\t2\n5\thost-3\nx\n");
   EXPECT_FALSE(back->LoadPredictedOverheadMap(broken));
   EXPECT_EQ(back->_predictedOverheadMap.count("host-3"), 1u);
}

TEST(DrmVm, FullRecordRoundTrip) {
   Ref<DrmVm> vm = Vm(kDrmPoweringOn, true);
   vm->_hostId = kDrmNoId;
   vm->_numVcpus = 4;
   vm->_memSizeMb = 4096;
   vm->_compatibleHosts = {11, 12};
   vm->_affineVMs = {30};
   vm->_lumoTimes[1] = 2.5;
   vm->SetPredictedOverhead("host-11", 5 * 1048576);
   vm->_networks.push_back({3, "dvs-1", "", 2});
   vm->_networks.push_back({0, "", "Network adapter 1", 1});
   vm->_ftInfo = new DrmVmFtInfo();
   vm->_ftInfo->_isPrimary = true;
   vm->_ftInfo->_islands = {{1, 2}, {}};
   vm->_ftInfo->_enabledVmsInGroup = {21, 22};
   vm->_ftInfo->_setToUse = std::make_unique<DrmIdSet>(DrmIdSet{7});
   Ref<DrmDisk> disk(new DrmDisk());
   disk->_affineDisks = {4, 5};
   disk->_requiredFeatures = {-1, 3};
   disk->_text = "disk text";
   disk->_backing = new DrmDiskBacking();
   disk->_backing->_kind = 2;
   disk->_backing->_textA = "[ds] a.dsk";
   vm->_disks.push_back(disk);
   vm->_disks.push_back(new DrmDisk());
   vm->_collectionId = "c-1";
   vm->_netVm = new DrmNetVm("vm-21", false);
   vm->_netVm->AddVnic(4000, 100, kDrmSwitchDvs, {}, "uuid", "");
   const std::string text = DumpText([&](FILE* f) { vm->Dump(f); });
   EXPECT_EQ(text.substr(0, text.find('\n') + 1),
             "DrmVm\t3\t18446744073709551615\t11\t5\t4\t4096\t0\t0\t0\t0\t1\t0\t0\t1\n");
   EXPECT_NE(text.find("DrmVm::LumoTimes\t-1.000000\t2.500000\t-1.000000\n"), std::string::npos);
   // The record puts both numbers before the strings: {3, "dvs-1", "", 2} becomes 3, 2, dvs-1,
   // EMPTY_STRING. With the device name last, it can run to the end of the line.
   EXPECT_NE(text.find("DrmVm::_networks\t2\nDrmVmNetwork\t3\t2\tdvs-1\tEMPTY_STRING\n"
                       "DrmVmNetwork\t0\t1\tEMPTY_STRING\tNetwork adapter 1\n"),
             std::string::npos);
   // These lists put a tab before each item and no newline after the last, so the next heading
   // follows the 5 directly. Load has to accept that shape.
   EXPECT_NE(text.find("DrmDisk::_affineDisks\t2\n\t4\t5DrmDisk::_incompatibleDisks\t0\n"
                       "DrmDisk::_requiredFeatures\t2\n\t-1\t3DrmDisk::_moveOption\t6\n"
                       "DrmDisk::_backing\t1\nDrmDiskBacking\t2\t[ds] a.dsk\nEMPTY_STRING\n"),
             std::string::npos);
   EXPECT_NE(text.find("DrmDisk::_backing\t0\nDrmDisk::_isProfileChange"), std::string::npos);

   Ref<DrmVm> back(new DrmVm(0, nullptr, "", DrmResourceConfigSpec(), 0, false, 0));
   // Load must stop exactly at the end of the record, so that whatever follows in the stream can
   // be read next.
   TextFile file(text + "tail");
   EXPECT_TRUE(back->Load(file));
   EXPECT_EQ(file.Rest(), "tail");
   EXPECT_EQ(DumpText([&](FILE* f) { back->Dump(f); }), text);
   EXPECT_EQ(back->_networks, vm->_networks);
   EXPECT_EQ(back->_disks[1]->_intG, 8);
   EXPECT_EQ(back->_disks[1]->_moveOption, 6);
   EXPECT_TRUE(back->_disks[1]->_flagA && back->_disks[1]->_flagB);
   EXPECT_FALSE(back->_disks[1]->_backing);
}

// A tab inside a string is written as it is. On loading, the switch key ends at the first tab and
// the device name takes the rest of the line, so part of the key moves into the name.
TEST(DrmVm, SwitchKeyWithATabComesBackSplit) {
   Ref<DrmVm> vm = Vm();
   vm->_networks.push_back({0, "dvs\tpart", "dev", 1});
   Ref<DrmVm> back = Vm();
   TextFile file(DumpText([&](FILE* f) { vm->Dump(f); }));
   EXPECT_TRUE(back->Load(file));
   ASSERT_EQ(back->_networks.size(), 1u);
   EXPECT_EQ(back->_networks[0]._switchKey, "dvs");
   EXPECT_EQ(back->_networks[0]._deviceName, "part\tdev");
}

TEST(DrmVm, RefusedOverheadMapFailsTheLoad) {
   Ref<DrmVm> vm = Vm();
   for (int i = 0; i < 65; ++i) {
      vm->SetPredictedOverhead("h" + std::to_string(i), 1);
   }
   Ref<DrmVm> back = Vm();
   TextFile file(DumpText([&](FILE* f) { vm->Dump(f); }));
   EXPECT_FALSE(back->Load(file));
   EXPECT_TRUE(back->_networks.empty());
}

// Each backing read becomes the new head and the earlier one its parent, so "second", read last,
// ends up on the disk. Dump walks from the head to the parent and so writes the two in reverse
// order, still with a count of 2.
TEST(DrmDisk, ChainOfTwoBackingsKeepsItsCount) {
   Ref<DrmDisk> disk(new DrmDisk());
   TextFile file("DrmDisk\t0\t1\t2\t3\t4\t0\t0\t0\t8\t5\t1\t1\t0\t0\t0\t0\tEMPTY_STRING\n"
                 "DrmDisk::_affineDisks\t0\nDrmDisk::_incompatibleDisks\t0\n"
                 "DrmDisk::_requiredFeatures\t0\nDrmDisk::_moveOption\t6\n"
                 "DrmDisk::_backing\t2\nDrmDiskBacking\t1\tfirst\nEMPTY_STRING\n"
                 "DrmDiskBacking\t2\tsecond\nb\n"
                 "DrmDisk::_isProfileChange\t0\nDrmDisk::_isRepxDisk\t1\n"
                 "DrmDisk::_repxDiskId\tEMPTY_STRING\nDrmDisk::_profileId\tp-1\n");
   disk->Load(file);
   ASSERT_TRUE(disk->_backing);
   EXPECT_EQ(disk->_backing->_textA, "second");
   EXPECT_EQ(disk->_backing->_parent->_textA, "first");
   EXPECT_TRUE(disk->_isRepxDisk);
   EXPECT_EQ(disk->_profileId, "p-1");
   EXPECT_EQ(disk->_idD, 4u);
   const std::string text = DumpText([&](FILE* f) { disk->Dump(f); });
   EXPECT_NE(text.find("DrmDisk::_backing\t2\nDrmDiskBacking\t2\tsecond\nb\n"
                       "DrmDiskBacking\t1\tfirst\nEMPTY_STRING\n"),
             std::string::npos);
}

} // namespace
