// Tests of vNIC bandwidth placement and the network records.
#include "qor/lodar/algo/drmNetwork.h"

#include "qor/lodar/algo/test/DumpTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::DumpText;
using LodarTest::TextFile;
using Pelion::Ref;
using Usage = DrmNetHost::UsageMap;

// Keys count up from 4000 in the order the reservations are listed, and a vNIC's _key is the VM
// name followed directly by that number. Vm("a", {60, 50}) therefore has "a4000" for 60 and
// "a4001" for 50, the form in which the tests below look up assignments.
Ref<DrmNetVm> Vm(const std::string& name, std::initializer_list<int32_t> reservations,
                 std::vector<std::string> team = {}) {
   Ref<DrmNetVm> vm(new DrmNetVm(name, false));
   int key = 4000;
   for (int32_t r : reservations) {
      vm->AddVnic(key++, r, kDrmSwitchDvs, team, "uuid", "");
   }
   return vm;
}

// The keys show the sort is stable. The reservations 10, 30, 20, 30 get keys 4000 to 4003, and the
// two of 30 keep the order in which they were added, 4001 before 4003.
TEST(DrmNetVm, VnicsInDescendingReservationOrder) {
   Ref<DrmNetVm> vm = Vm("vm-1", {10, 30, 20, 30});
   std::vector<std::string> keys;
   for (const auto& v : vm->_vnics) {
      keys.push_back(v->_key);
   }
   EXPECT_EQ(keys, (std::vector<std::string>{"vm-14001", "vm-14003", "vm-14002", "vm-14000"}));
   EXPECT_EQ(vm->GetTotalReservation(), 90);
}

TEST(DrmNetHost, CheckVmChoosesMostFreeThenFirstName) {
   DrmNetHost host("h", {{"vmnic1", 100}, {"vmnic0", 100}, {"vmnic2", 50}}, {});
   // CheckVm adds to the map it is handed, so one map carried through the calls makes each VM see
   // what the earlier ones reserved.
   Usage usage;
   // Equal free bandwidth: the name that sorts first.
   ASSERT_TRUE(host.CheckVm(*Vm("a", {40}), usage));
   EXPECT_EQ(usage, (Usage{{"vmnic0", 40}}));
   // vmnic0 has 60 left after the first VM and vmnic1 still has 100, so free bandwidth decides
   // here and the name is not needed.
   ASSERT_TRUE(host.CheckVm(*Vm("b", {40}), usage));
   EXPECT_EQ(usage, (Usage{{"vmnic0", 40}, {"vmnic1", 40}}));
   // The policy limits the candidates; the host's own maps stay untouched.
   ASSERT_TRUE(host.CheckVm(*Vm("c", {50}, {"vmnic2"}), usage));
   // The 50 fills vmnic2 completely; a reservation equal to the free bandwidth still fits.
   EXPECT_EQ(usage["vmnic2"], 50);
   EXPECT_TRUE(host._pnicUsage.empty());
   EXPECT_TRUE(host._assignment.empty());
}

TEST(DrmNetHost, CheckVmFailureKeepsEarlierReservations) {
   DrmNetHost host("h", {{"vmnic0", 100}}, {});
   Usage usage;
   // The larger vNIC goes first and takes 60 of 100, and the other then finds 40 free for its 50.
   // The failed call leaves the 60 in the map, so a caller that wants to go on with the old
   // figures has to pass a copy.
   EXPECT_FALSE(host.CheckVm(*Vm("a", {60, 50}), usage));
   EXPECT_EQ(usage, (Usage{{"vmnic0", 60}}));
   // A policy naming no pNIC of the host leaves no candidate.
   Usage empty;
   EXPECT_FALSE(host.CheckVm(*Vm("b", {1}, {"vmnic9"}), empty));
   EXPECT_TRUE(empty.empty());
}

TEST(DrmNetHost, KnownAssignmentUsedWhenItFits) {
   // The third argument holds assignments known beforehand, from vNIC key to pNIC name. The entry
   // for "b4000" names a pNIC that is missing from the capacity map.
   DrmNetHost host("h", {{"vmnic0", 100}, {"vmnic1", 100}},
                   {{"a4000", "vmnic1"}, {"b4000", "gone"}});
   Usage usage{{"vmnic0", 0}};
   ASSERT_TRUE(host.CheckVm(*Vm("a", {30}, {"vmnic1"}), usage));
   EXPECT_EQ(usage["vmnic1"], 30);
   // A known pNIC without capacity falls back to the placement.
   ASSERT_TRUE(host.CheckVm(*Vm("b", {30}), usage));
   // With "gone" unusable the usual choice applies: vmnic0 has 100 free against 70 on vmnic1.
   EXPECT_EQ(usage["vmnic0"], 30);
}

TEST(DrmNetHost, RunningVmOverCapacityIsViolatingUntilRemoved) {
   DrmNetHost host("h", {{"vmnic0", 100}, {"vmnic1", 80}}, {});
   Ref<DrmNetVm> fits = Vm("a", {50});
   Ref<DrmNetVm> over = Vm("b", {120});
   host.AddRunningVm(fits);
   // Unlike CheckVm, AddRunningVm books the VM even when it does not fit, since it already runs
   // there. VM a leaves vmnic0 with 50 free, so b's 120 goes to vmnic1 with its 80 and overloads
   // it by 40.
   host.AddRunningVm(over);
   EXPECT_TRUE(host._violating);
   EXPECT_TRUE(over->_violating);
   EXPECT_EQ(host._assignment["b4000"], "vmnic1");
   EXPECT_EQ(host._pnicUsage["vmnic1"], 120);
   // Removal takes back the bandwidth and the assignment and clears the flags on both host and VM.
   // The usage entry itself stays in the map with the value 0.
   host.RemoveVm(over.Get());
   EXPECT_FALSE(host._violating);
   EXPECT_FALSE(over->_violating);
   EXPECT_EQ(host._pnicUsage["vmnic1"], 0);
   EXPECT_EQ(host._vms.size(), 1u);
   EXPECT_EQ(host._assignment.count("b4000"), 0u);
}

TEST(DrmNetHost, ViolationStaysWhileAnotherPnicIsOver) {
   DrmNetHost host("h", {{"vmnic0", 10}}, {});
   Ref<DrmNetVm> a = Vm("a", {20});
   Ref<DrmNetVm> b = Vm("b", {5});
   host.AddRunningVm(a);
   host.AddRunningVm(b);
   // Usage falls from 25 to 20 with a capacity of 10, so removing b does not end the violation and
   // a keeps its flag too.
   host.RemoveVm(b.Get());
   EXPECT_TRUE(host._violating);
   EXPECT_TRUE(a->_violating);
}

// A vNIC that reserves nothing leaves its entry in _assignment when its VM is removed, whereas
// "b4000" with its 120 was erased in the capacity test above.
TEST(DrmNetHost, ZeroReservationKeepsItsAssignment) {
   DrmNetHost host("h", {{"vmnic0", 10}}, {});
   Ref<DrmNetVm> vm = Vm("a", {0});
   host.AddRunningVm(vm);
   host.RemoveVm(vm.Get());
   EXPECT_EQ(host._assignment.count("a4000"), 1u);
   EXPECT_TRUE(host._vms.empty());
}

// Two ways to a policy meet here. The DVS vNIC names uplinks, which are translated through the map
// stored under its switch uuid, and the Ploxa vNIC names a pNIC list by its key. CheckVm writes
// the result into each vNIC's _policyPnics.
TEST(DrmNetHost, UplinkNamesAndPnicListsBecomePolicies) {
   DrmNetHost host("h", {{"vmnic0", 100}, {"vmnic1", 100}}, {});
   host._uplinkToPnic["uuid"] = {{"uplink2", "vmnic1"}};
   host._pnicLists["list"] = {"vmnic1"};
   Ref<DrmNetVm> named(new DrmNetVm("a", true));
   named->AddVnic(1, 10, kDrmSwitchDvs, {"uplink1", "uplink2"}, "uuid", "");
   named->AddVnic(2, 5, kDrmSwitchPloxa, {}, "Ploxa", "list");
   Usage usage;
   ASSERT_TRUE(host.CheckVm(*named, usage));
   // "uplink1" has no entry under "uuid" and drops out, which leaves the pNIC of "uplink2" as the
   // sole candidate.
   EXPECT_EQ(named->_vnics[0]->_policyPnics, std::vector<std::string>{"vmnic1"});
   EXPECT_EQ(named->_vnics[1]->_policyPnics, std::vector<std::string>{"vmnic1"});
   EXPECT_EQ(usage, (Usage{{"vmnic1", 15}}));
}

// The expected texts fix the record format: fields within a line are separated by tabs, and an
// empty string is written as EMPTY_STRING so that it still occupies its place when read back.
TEST(DrmNetRecords, VmAndHostRoundTripByteExact) {
   Ref<DrmNetVm> vm(new DrmNetVm("vm-7", false));
   vm->AddVnic(4000, -2, kDrmSwitchDvs, {"vmnic0", ""}, "", "key");
   vm->AddVnic(4001, 2000000000, kDrmSwitchPloxa, {}, "Ploxa", "");
   vm->_violating = true;
   const std::string vmText = DumpText([&](FILE* f) { vm->Dump(f); });
   // The vNICs appear in the sorted order of _vnics, so the one added second, with the larger
   // reservation, is written first.
   EXPECT_EQ(vmText, "DrmNetVm:1\t0\tvm-7\n_vnics\t2\n"
                     "DrmVnic:vm-74001\tPloxa\tPloxa\n"
                     "DrmVnicResource:2000000000\tEMPTY_STRING\n_uplinkTeam\nVectorSize:0\n"
                     "DrmVnic:vm-74000\tDVS\tEMPTY_STRING\n"
                     "DrmVnicResource:-2\tkey\n_uplinkTeam\nVectorSize:2\nvmnic0\nEMPTY_STRING\n");
   Ref<DrmNetVm> vmBack(new DrmNetVm("", false));
   TextFile vmFile(vmText);
   vmBack->Load(vmFile);
   EXPECT_EQ(DumpText([&](FILE* f) { vmBack->Dump(f); }), vmText);
   EXPECT_EQ(vmBack->_vnics[1]->_resource._reservation, -2);

   DrmNetHost host("h", {{"vmnic0", 1000}, {"vmnic1", -1}}, {{"k", "vmnic0"}});
   host._assignment["x"] = "";
   host._uplinkToPnic["uuid"] = {{"u1", "vmnic0"}};
   host._uplinkToPnic["empty"] = {};
   host._pnicLists["list"] = {"vmnic0", "vmnic1"};
   const std::string hostText = DumpText([&](FILE* f) { host.Dump(f); });
   // The maps follow in a fixed order: known assignments, current assignments, capacities, uplink
   // maps and pNIC lists. The host name is not part of the record, which is why a host built with
   // an empty name dumps the same text.
   EXPECT_EQ(hostText, "MapSize:1\nk\nvmnic0\nMapSize:1\nx\nEMPTY_STRING\n"
                       "MapSize:2\nvmnic0\n1000\nvmnic1\n-1\n"
                       "MultiMapSize:2\nempty\nMapSize:0\nuuid\nMapSize:1\nu1\nvmnic0\n"
                       "MultiMapSize:1\nlist\nVectorSize:2\nvmnic0\nvmnic1\n");
   DrmNetHost hostBack("", {}, {});
   // The trailing "next" shows that Load stops exactly at the end of its record, so another record
   // can follow in the same file.
   TextFile hostFile(hostText + "next");
   hostBack.Load(hostFile);
   EXPECT_EQ(DumpText([&](FILE* f) { hostBack.Dump(f); }), hostText);
   EXPECT_EQ(hostFile.Rest(), "next");
}

TEST(DrmNetRecords, KindOtherThanPloxaReadsAsDvs) {
   Ref<DrmVnic> vnic(new DrmVnic());
   // Starting from Ploxa proves that Load sets the kind itself. The lower-case "ploxa" does not
   // match, and the blanks in the uuid survive because fields end at tabs.
   vnic->_switchKind = kDrmSwitchPloxa;
   TextFile file("DrmVnic:k\tploxa\tuuid with blank\nDrmVnicResource:5\tEMPTY_STRING\n"
                 "_uplinkTeam\nVectorSize:0\n");
   vnic->Load(file);
   EXPECT_EQ(vnic->_switchKind, kDrmSwitchDvs);
   EXPECT_EQ(vnic->_switchUuid, "uuid with blank");
   EXPECT_EQ(vnic->_resource._reservation, 5);
}

} // namespace
