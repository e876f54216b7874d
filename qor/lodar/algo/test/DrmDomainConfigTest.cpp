// Tests of the domain configuration: registration, lookups, overheads and the dump.
#include "qor/lodar/algo/drmDomainConfig.h"

#include "qor/lodar/algo/test/DomainFixture.h"
#include "qor/lodar/algo/test/DumpTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using namespace LodarTest;

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
   size_t n = 0;
   for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++n;
   }
   return n;
}

TEST(DrmDomainConfig, LookupsAndReplacement) {
   Ref<DrmHost> host = MakeHost(7, 1000, 1000);
   Ref<DrmVm> noId = MakeVm(kDrmNoId, kDrmPoweredOn, 0, 0);
   Ref<DrmDomainConfig> domain(
       new DrmDomainConfig(5, {host}, {}, {{"root", MakeGroup(1, 0, false)}}, 3, 3, nullptr));
   domain->AddObject(noId);
   // An object without an id is not registered; otherwise kDrmNoId would start to resolve to a
   // real object.
   EXPECT_EQ(domain->GetObject(kDrmNoId), nullptr);
   EXPECT_TRUE(domain->HasHost(7));
   // Id 7 exists but belongs to a host, so the typed lookup gives null instead of a wrongly typed
   // object.
   EXPECT_EQ(domain->GetVm(7), nullptr);
   EXPECT_NE(domain->GetObjectAsGroup(1), nullptr);

   Ref<DrmVm> vm = MakeVm(10, kDrmPoweredOn, 0, 0);
   // The domain has no host 99, so AddVm resets the id to kDrmNoId. Host 7 is known, and the same
   // step leaves it in place for the second VM below.
   vm->_hostId = 99;
   domain->AddVm(vm);
   EXPECT_EQ(vm->_hostId, kDrmNoId);
   // Same id as the VM just added but a different key, so this one takes its place: the set still
   // holds one VM, and a lookup by id gives the new object.
   Ref<DrmVm> again = MakeVm(10, kDrmPoweredOn, 0, 0);
   again->_vmKey = "other";
   again->_hostId = 7;
   domain->AddVm(again);
   EXPECT_EQ(again->_hostId, 7u);
   EXPECT_EQ(domain->_vms.size(), 1u);
   EXPECT_EQ(domain->_vms.begin()->Get(), again.Get());
   EXPECT_EQ(domain->GetVm(10), again.Get());
   EXPECT_EQ(domain->GetVmByKey("other"), again.Get());
   // Replacement goes by id and leaves the old key's entry alone, so "vm-10" still leads to the
   // first object.
   EXPECT_EQ(domain->GetVmByKey("vm-10"), vm.Get());

   // With no parent id set, attaching changes nothing; once _parentId names group 1 the same call
   // links the VM.
   domain->AttachToGroup(again.Get());
   EXPECT_EQ(again->GetParent(), nullptr);
   again->_parentId = 1;
   domain->AttachToGroup(again.Get());
   EXPECT_EQ(again->GetParent(), domain->GetObjectAsGroup(1));
   // Removal also unlinks the VM from its group, so no parent pointer is left behind. A second
   // removal finds nothing and returns false.
   EXPECT_TRUE(domain->RemoveVm(again.Get()));
   EXPECT_EQ(again->GetParent(), nullptr);
   EXPECT_TRUE(domain->_vms.empty());
   EXPECT_FALSE(domain->RemoveVm(again.Get()));
}

TEST(DrmDomainConfig, SelectObjectsWithStats) {
   Ref<DrmDomainConfig> domain(new DrmDomainConfig(0, {MakeHost(1, 1, 1), MakeHost(2, 1, 1)},
                                                   {MakeVm(10, 1, 0, 0), MakeVm(11, 1, 0, 0)}, {},
                                                   3, 3, nullptr));
   // VM ids come first and host ids second, the reverse of the constructor's order. Host 5 does
   // not exist and is skipped.
   domain->SelectObjectsWithStats({11}, {2, 5});
   ASSERT_EQ(domain->_hostsWithStats.size(), 1u);
   EXPECT_EQ((*domain->_hostsWithStats.begin())->GetId(), 2u);
   ASSERT_EQ(domain->_vmsWithStats.size(), 1u);
   EXPECT_EQ((*domain->_vmsWithStats.begin())->GetId(), 11u);
}

TEST(DrmDomainConfig, AdjustMemOverheads) {
   Ref<DrmHost> host = MakeHost(7, 1, 1);
   Ref<DrmVm> predicted = MakeVm(10, kDrmPoweringOn, 0, 0);
   predicted->_hostId = 7;
   predicted->_memOverheadMb = 50;
   // The VM has host 7 assigned, so the prediction stored under that host's key applies.
   // Predictions are in bytes and are rounded up to whole megabytes: 1 byte becomes 1, replacing
   // the 50.
   predicted->SetPredictedOverhead("host-7", 1);
   // With neither a host nor a prediction there is nothing to derive a value from, so the 50
   // stays.
   Ref<DrmVm> noHost = MakeVm(11, kDrmPoweringOn, 0, 0);
   noHost->_memOverheadMb = 50;
   Ref<DrmVm> minimum = MakeVm(12, kDrmPoweringOn, 0, 0);
   minimum->_memOverheadMb = 50;
   minimum->SetPredictedOverhead("a", 3 * 1048576);
   // Without a host the smallest prediction counts. That is 2097153 bytes, one more than 2 MB, and
   // it rounds up to 3; rounding down would give 2.
   minimum->SetPredictedOverhead("b", 2 * 1048576 + 1);
   Ref<DrmVm> running = MakeVm(13, kDrmPoweredOn, 0, 0);
   running->_memOverheadMb = 50;
   // The limit of 20 lies below the overhead of 50 that the running VM already has, and the
   // adjustment withdraws it by clearing its flag.
   running->_origAlloc._mem.overheadLimit = 20;
   running->_origAlloc._mem.overheadLimitSet = true;
   Ref<DrmDomainConfig> domain(
       new DrmDomainConfig(0, {host}, {predicted, noHost, minimum, running}, {}, 3, 3, nullptr));
   domain->AdjustMemOverheads();
   EXPECT_EQ(predicted->_memOverheadMb, 1);
   EXPECT_EQ(noHost->_memOverheadMb, 50);
   EXPECT_EQ(minimum->_memOverheadMb, 3);
   EXPECT_FALSE(running->_origAlloc._mem.overheadLimitSet);
}

TEST(DrmDomainConfig, FullAndMinimalDumps) {
   Ref<DrmGroup> root = MakeGroup(1, 0, false);
   // One VM in each of three power states: the full dump writes all three, the minimal one just
   // the VM that is powering on.
   Ref<DrmVm> on = MakeVm(10, kDrmPoweredOn, 0, 0);
   Ref<DrmVm> starting = MakeVm(11, kDrmPoweringOn, 0, 0);
   Ref<DrmVm> off = MakeVm(12, kDrmPoweredOff, 0, 0);
   Ref<DrmDomainConfig> domain(new DrmDomainConfig(1234, {MakeHost(7, 1, 1)}, {on, starting, off},
                                                   {{"r", root}}, 3, 2, nullptr));
   domain->_rootGroup = root;
   domain->_inQuarantine = {7};
   const std::string minimal = DumpText([&](FILE* f) { domain->Dump(f, true); });
   // Compares everything before the first VM record. The _vms line gives 3, the size of the whole
   // set, although one record follows, so a reader cannot take it as the number of records.
   EXPECT_EQ(minimal.substr(0, minimal.find("DrmVm\t")),
             "DrmDomainConfig\t3\t2\t1\t1234\n ------Minimal Dump: Powering on VMs ------ \n"
             "DrmDomainConfig::_vms\t3\n");
   EXPECT_EQ(Count(minimal, "DrmVm\t"), 1u);
   EXPECT_NE(minimal.find("DrmObject\t11\t"), std::string::npos);
   const std::string end = " ------End Minimal Dump: Powering on VMs ------ \n";
   // The closing marker has to be the very last text, which tells a reader that the minimal dump
   // is complete.
   EXPECT_EQ(minimal.substr(minimal.size() - end.size()), end);

   const std::string full = DumpText([&](FILE* f) { domain->Dump(f, false); });
   EXPECT_EQ(Count(full, "DrmVm\t"), 3u);
   EXPECT_EQ(Count(full, "DrmHost\t"), 1u);
   EXPECT_NE(full.find("DrmDomainConfig::_groups\t1\nDrmGroup::_curAllocOnHost\t0\n"),
             std::string::npos);
   // One long string pins both the order of the sections and that nothing comes between them. Sets
   // print their count, a tab and then their ids, so an empty set still ends in a tab while an
   // empty map does not.
   EXPECT_NE(
       full.find("DrmDomainConfig::_hostsWithStats\t0\t\nDrmDomainConfig::_vmsWithStats\t0\t\n"
                 "DrmDomainConfig::_datastores\t0\nDrmDomainConfig::_storageProfiles\t0\n"
                 "DrmDomainConfig::PendingActions\t0\n"
                 "DrmDomainConfig::_vmForkParent2HostIds\t0\n"
                 "DrmDomainConfig::_vmForkChild2Parents\t0\n"
                 "DrmDomainConfig::_inQuarantine\t1\t7\t\n"),
       std::string::npos);
   const std::string tail = "DrmDomainConfig::_isInfraUpdateHaEnabled\t0\n"
                            "DrmDomainConfig::_isInfraUpdateHaAuto\t0\n"
                            "DrmDomainConfig::_proactiveLodarEnabled\t0\n";
   EXPECT_EQ(full.substr(full.size() - tail.size()), tail);
}

TEST(DrmDomainConfig, ClearReleasesEntitiesAndKeepsSettings) {
   Ref<DrmVm> spare = MakeVm(10, kDrmSpare, 0, 0);
   Ref<DrmDomainConfig> domain(
       new DrmDomainConfig(9, {MakeHost(7, 1, 1)}, {spare}, {}, 3, 3, nullptr));
   // The VM is now held by the object table, the VM set and the spare list as well as by the test.
   domain->_spareVms.push_back(spare);
   domain->_inQuarantine = {7};
   domain->Clear();
   EXPECT_TRUE(domain->_objects.empty());
   EXPECT_TRUE(domain->_vms.empty());
   EXPECT_TRUE(domain->_spareVms.empty());
   EXPECT_EQ(domain->_time, 9u);
   EXPECT_EQ(domain->_inQuarantine.size(), 1u);
   // A count of 1 is the test's own reference, which proves that Clear let go of all the others.
   EXPECT_EQ(spare->GetRefCount(), 1);
}

} // namespace
