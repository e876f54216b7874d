// The VM metadata: the merge of a partial update, the stored record without its protection
// list, and the per-datastore protect lists, kept for datastores not known yet.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/HostVmDictionary.h"
#include "gen/csi/VmCompatMatrix.h"
#include "gen/csi/VmCompatibility.h"
#include "gen/csi/VmProtectionList.h"
#include "qor/csi/kel/cluster/test/FakeDatastoreOwner.h"

#include <algorithm>
#include <set>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterDatastore;
using Csi::Cluster::ClusterManagerImpl;
using Entries = Ostra::DataArray<Csi::DictionaryEntry>;

// The index is the key that merges go by and that Indexes reads back. The name is free text here,
// though Fill and Partial set it to the VM's path.
Ref<Csi::DictionaryEntry> Entry(int32_t index, const std::string& name) {
   Ref<Csi::DictionaryEntry> entry = new Csi::DictionaryEntry();
   entry->SetIndex(index);
   entry->SetName(name);
   return entry;
}

Ref<Csi::VmCompatibility> Compat(int32_t index, unsigned char mask) {
   Ref<Csi::VmCompatibility> entry = new Csi::VmCompatibility();
   entry->SetIndex(index);
   entry->SetCompatMask({mask});
   return entry;
}

// The parity of the index picks the datastore, and the tests below rely on it: VM 2 gives
// /orfs/volumes/ds0/vm2/vm.tpx, while VMs 1, 3 and 5 land on ds1.
std::string VmPath(int32_t index) {
   return "/orfs/volumes/ds" + std::to_string(index % 2) + "/vm" + std::to_string(index) +
          "/vm.tpx";
}

// VMs `vms` in the dictionary and both matrices, `protectedVms` protected.
template <typename T>
void Fill(T& metadata, const std::vector<int32_t>& vms, const std::vector<int32_t>& protectedVms) {
   // Works for full metadata and for an update alike, as both take the same three parts. Host 0 is
   // put in each time, so a merge meets it on both sides.
   Ref<Csi::HostVmDictionary> dictionary = new Csi::HostVmDictionary();
   dictionary->GetHosts()->Append(Entry(0, "host-1").Get());
   Ref<Csi::VmCompatMatrix> matrix = new Csi::VmCompatMatrix();
   for (int32_t vm : vms) {
      dictionary->GetVms()->Append(Entry(vm, VmPath(vm)).Get());
      matrix->GetRestartCompat()->Append(Compat(vm, 1).Get());
      matrix->GetLumoCompat()->Append(Compat(vm, 1).Get());
   }
   Ref<Csi::VmProtectionList> protection = new Csi::VmProtectionList();
   // The protected indexes are not checked against `vms`, so a case can protect a VM that the
   // dictionary does not list.
   protection->GetVms()->GetElements() = protectedVms;
   metadata.SetDictionary(dictionary.Get());
   metadata.SetCompatMatrix(matrix.Get());
   metadata.SetProtectionList(protection.Get());
}

Ref<Csi::VirtualMachineMetadata> Full(int64_t version, const std::vector<int32_t>& vms,
                                      const std::vector<int32_t>& protectedVms) {
   Ref<Csi::VirtualMachineMetadata> metadata = new Csi::VirtualMachineMetadata();
   metadata->SetFaultDomainId("domain-a");
   metadata->SetVersion(version);
   Fill(*metadata, vms, protectedVms);
   return metadata;
}

// An update is a full record's three parts plus the deleted VMs. Each deleted entry carries its
// path as well as its index, so an update with an empty dictionary still names the VM that goes.
Ref<Csi::VirtualMachineMetadataUpdate> Partial(int64_t version, const std::vector<int32_t>& vms,
                                               const std::vector<int32_t>& protectedVms,
                                               const std::vector<int32_t>& deletedVms) {
   Ref<Csi::VirtualMachineMetadataUpdate> update = new Csi::VirtualMachineMetadataUpdate();
   update->SetFaultDomainId("domain-a");
   update->SetVersion(version);
   Fill(*update, vms, protectedVms);
   for (int32_t vm : deletedVms) {
      update->GetDeletedVms()->Append(Entry(vm, VmPath(vm)).Get());
   }
   return update;
}

// The set ignores order and folds duplicates, so a repeated index does not show here; a test that
// cares about repeats must check the array's length too.
template <typename T> std::set<int32_t> Indexes(const Ostra::DataArray<T>* array) {
   std::set<int32_t> out;
   for (uint32_t i = 0; i < array->GetLength(); ++i) {
      out.insert(array->Get(i)->GetIndex());
   }
   return out;
}

// Needs metadata that has a protection list, since the pointer is followed unchecked. The stored
// record has none, so this must not be used on it.
std::set<int32_t> Protected(const Csi::VirtualMachineMetadata& metadata) {
   const auto& vms = metadata.GetProtectionList()->GetVms()->GetElements();
   return std::set<int32_t>(vms.begin(), vms.end());
}

// `wantVms` is expected of the dictionary and of both matrices, as a merge has to keep the three
// in step; `wantProtected` is separate because protection follows its own list.
struct MergeCase {
   const char* name;
   std::vector<int32_t> updateVms;
   std::vector<int32_t> updateProtected;
   std::vector<int32_t> deleted;
   std::set<int32_t> wantVms;
   std::set<int32_t> wantProtected;
};

// On current VMs {1, 5} with 5 protected.
TEST(ClusterManagerVmMetadata, PartialUpdateMergesEntryByEntry) {
   InChild([](World&, KelTest::DefaultLogCapture&) {
      // The protected set expected is the current one without the deleted VMs, plus those the
      // update protects. Deleting 5 while listing it gives {5} - {5} + {5} = {5}, and only
      // deleting it gives {}. Replacing 1 names no protected VM, and 5 stays protected.
      const MergeCase kCases[] = {
          {"delete 5 and list it protected", {}, {5}, {5}, {1}, {5}},
          {"only delete 5", {}, {}, {5}, {1}, {}},
          {"add 7 protected", {7}, {7}, {}, {1, 5, 7}, {5, 7}},
          {"replace 1", {1}, {}, {}, {1, 5}, {5}},
      };
      // One object serves all the cases, so a merge that wrote into it would also spoil the cases
      // after it.
      const Ref<Csi::VirtualMachineMetadata> current = Full(3, {1, 5}, {5});
      for (const MergeCase& c : kCases) {
         SCOPED_TRACE(c.name);
         Ref<Csi::VirtualMachineMetadata> result;
         ClusterManagerImpl::ApplyVmMetadataUpdate(
             *current, *Partial(4, c.updateVms, c.updateProtected, c.deleted), result);
         EXPECT_EQ(result->GetVersion(), 4);
         EXPECT_EQ(Indexes(result->GetDictionary()->GetVms()), c.wantVms);
         EXPECT_EQ(Indexes(result->GetCompatMatrix()->GetRestartCompat()), c.wantVms);
         EXPECT_EQ(Indexes(result->GetCompatMatrix()->GetLumoCompat()), c.wantVms);
         EXPECT_EQ(Protected(*result), c.wantProtected);
         // Both sides bring host 0 and nothing deletes it.
         EXPECT_EQ(Indexes(result->GetDictionary()->GetHosts()), std::set<int32_t>{0});
      }
      // The current object's arrays are not touched by a merge.
      EXPECT_EQ(current->GetDictionary()->GetVms()->GetLength(), 2u);
   });
}

TEST(ClusterManagerVmMetadata, LaterEntryOfAnIndexWins) {
   InChild([](World&, KelTest::DefaultLogCapture& log) {
      Ref<Entries> current = new Entries();
      current->Append(Entry(2, "first").Get());
      current->Append(Entry(2, "second").Get());
      Ref<Entries> update = new Entries();
      update->Append(Entry(3, "third").Get());
      Ref<Entries> result;
      // Three entries go in with the indexes 2, 2 and 3. The repeat is within the current array
      // itself, so it has to be folded even though the update does not touch index 2.
      ClusterManagerImpl::UpdateIndexedArray(current.Get(), update.Get(), nullptr, result);
      // The length is checked apart from the names, because the set of names would hide an entry
      // kept twice.
      ASSERT_EQ(result->GetLength(), 2u);
      std::set<std::string> names;
      for (uint32_t i = 0; i < result->GetLength(); ++i) {
         names.insert(result->Get(i)->GetName());
      }
      EXPECT_EQ(names, (std::set<std::string>{"second", "third"}));
      EXPECT_EQ(log.Count("Updated array of csi.DictionaryEntry now has size 2."), 1) << log.Text();
   });
}

// A manager that knows its own host and the cluster domain-a, the fault domain that Full and
// Partial put in their records. It starts with no datastores, so protect lists are kept until
// AddDatastore is called.
struct Manager {
   explicit Manager(World& world) : manager(world.Make()) {
      manager->SetHostId("host-1");
      manager->UpdateMembershipList(List("domain-a", 3, {Host("host-1", "AA:01", "127.0.0.1")}));
      manager->StartQueues();
   }
   Ref<ClusterDatastore> AddDatastore(const std::string& path) {
      Ref<ClusterDatastore> datastore = new ClusterDatastore(owner, path, 1, "");
      manager->AddDatastoreRecord(datastore);
      return datastore;
   }

   // Declared before the manager, so it is built first and destroyed after it; the datastore
   // records are made with it.
   KelClusterTest::FakeDatastoreOwner owner;
   Ref<ClusterManagerImpl> manager;
};

TEST(ClusterManagerVmMetadata, PartialBeforeAnyFullIsRefusedAndChangesNothing) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      Manager m(world);
      // There is no base to merge into, so the call throws. The checks after it show that neither
      // the version nor the inventory was touched before that.
      EXPECT_THROW(m.manager->SetVmMetadata(Partial(4, {1}, {1}, {}).Get()), Pelion::Exception);
      EXPECT_EQ(m.manager->GetVmMetadataVersion(), 0);
      EXPECT_TRUE(world.inventory.partialCompatibilityUpdates.empty());
      EXPECT_TRUE(world.inventory.compatibilityUpdates.empty());
      // Metadata of another cluster is a failure the caller hears of; a repeat is not.
      Ref<Csi::VirtualMachineMetadata> foreign = Full(5, {1}, {1});
      // Only the domain differs from the record accepted below, so the refusal can have no other
      // cause. That the same version 5 is then taken shows that the refused one left no trace.
      foreign->SetFaultDomainId("domain-b");
      EXPECT_THROW(m.manager->SetVmMetadata(foreign), Pelion::Exception);
      EXPECT_EQ(m.manager->GetVmMetadataVersion(), 0);
      m.manager->SetVmMetadata(Full(5, {1}, {1}));
      EXPECT_NO_THROW(m.manager->SetVmMetadata(Full(5, {1}, {1})));
      // Two accepted calls but one update: the repeat of version 5 does not reach the inventory
      // again.
      EXPECT_EQ(world.inventory.compatibilityUpdates.size(), 1u);
   });
}

// VMs 1 and 3 sit on ds1, VM 2 on ds0, which the manager knows.
TEST(ClusterManagerVmMetadata, ProtectListsPerDatastoreAndKeptForUnknownOnes) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Manager m(world);
      Ref<ClusterDatastore> ds0 = m.AddDatastore("/orfs/volumes/ds0");
      m.manager->SetVmMetadata(Full(5, {1, 2, 3}, {1, 2, 3}).Get());
      EXPECT_EQ(m.manager->GetVmMetadataVersion(), 5);
      EXPECT_EQ(world.inventory.compatibilityUpdates, std::vector<size_t>{3});
      // VMs 1 and 3 share the unknown ds1. The first starts its list and the second finds it
      // there, hence one line, for VM 3.
      EXPECT_EQ(log.Count("reusing /orfs/volumes/ds1 for /orfs/volumes/ds1/vm3/vm.tpx"), 1)
          << log.Text();
      Ref<ClusterDatastore::BRLProtectList> list0 = ds0->TakeBRLProtectList();
      ASSERT_TRUE(list0);
      EXPECT_TRUE(list0->fullUpdate);
      EXPECT_EQ(list0->vms, (std::unordered_map<std::string, bool>{{VmPath(2), true}}));
      // Reading a kept list leaves it in place, so it can be looked up again after the next
      // update.
      Ref<ClusterDatastore::BRLProtectList> kept =
          m.manager->GetKeptProtectList("/orfs/volumes/ds1");
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->vms.size(), 2u);

      // A partial update unprotecting VM 3 on the unknown datastore merges into the kept list.
      m.manager->SetVmMetadata(Partial(6, {}, {}, {3}).Get());
      EXPECT_EQ(world.inventory.partialCompatibilityUpdates, std::vector<size_t>{1});
      kept = m.manager->GetKeptProtectList("/orfs/volumes/ds1");
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->version, 6);
      EXPECT_TRUE(kept->fullUpdate);
      EXPECT_EQ(kept->vms, (std::unordered_map<std::string, bool>{{VmPath(1), true}}));

      // The datastore appears and takes its list.
      Ref<ClusterDatastore> ds1 = m.AddDatastore("/orfs/volumes/ds1");
      // Adding the record hands the kept list over, so the manager no longer holds it and the
      // datastore does.
      EXPECT_FALSE(m.manager->GetKeptProtectList("/orfs/volumes/ds1"));
      Ref<ClusterDatastore::BRLProtectList> list1 = ds1->TakeBRLProtectList();
      ASSERT_TRUE(list1);
      EXPECT_EQ(list1->vms.size(), 1u);

      // A full update protecting nothing: every known datastore gets an empty complete list.
      m.manager->SetVmMetadata(Full(7, {1, 2, 3}, {}).Get());
      for (const Ref<ClusterDatastore>& datastore : {ds0, ds1}) {
         Ref<ClusterDatastore::BRLProtectList> list = datastore->TakeBRLProtectList();
         ASSERT_TRUE(list);
         EXPECT_TRUE(list->fullUpdate);
         EXPECT_EQ(list->version, 7);
         EXPECT_TRUE(list->vms.empty());
      }
   });
}

TEST(ClusterManagerVmMetadata, FullUpdateDropsKeptListsItDoesNotName) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      Manager m(world);
      // No datastore is added in this test, so both lists are kept by the manager: VM 1 for ds1
      // and VM 2 for ds0.
      m.manager->SetVmMetadata(Full(5, {1, 2}, {1, 2}).Get());
      ASSERT_TRUE(m.manager->GetKeptProtectList("/orfs/volumes/ds0"));
      m.manager->SetVmMetadata(Full(6, {1, 2}, {1}).Get());
      EXPECT_FALSE(m.manager->GetKeptProtectList("/orfs/volumes/ds0"));
      EXPECT_TRUE(m.manager->GetKeptProtectList("/orfs/volumes/ds1"));
      // A partial update without protection changes leaves the lists alone.
      m.manager->SetVmMetadata(Partial(7, {4}, {}, {}).Get());
      EXPECT_EQ(m.manager->GetKeptProtectList("/orfs/volumes/ds1")->version, 6);
   });
}

// The stored record carries no protection list, so a peer's copy never changes protect lists;
// the object in memory keeps it.
TEST(ClusterManagerVmMetadata, StoredRecordHasNoProtectionList) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Manager m(world);
      m.manager->SetVmMetadata(Full(5, {1, 2}, {1, 2}).Get());
      // Runs the queued write without moving the time on; the file must not be read before this.
      world.clock.Advance(0);
      const std::string bytes = KelTest::ReadFile(world.dir / "vmmetadata");
      // The file starts with four bytes holding the uncompressed length, low byte first, so 00 10
      // 00 00 means 4096; the compressed data follows. A shorter file would make the unsigned
      // subtraction below wrap around.
      ASSERT_GT(bytes.size(), 4u);
      Ref<Csi::Cluster::KELData> record = new Csi::Cluster::KELData(
          bytes.data() + 4, uint32_t(bytes.size() - 4), true,
          Csi::Cluster::LoadLE32(reinterpret_cast<const uint8_t*>(bytes.data())));
      std::string xml;
      ASSERT_TRUE(ClusterManagerImpl::Uncompress(*record, xml));
      Ref<Ostra::Any> stored = QorOstra::DeserializeFromXml(xml, true);
      // The cast gives null for any other type, which the assertion catches. The raw pointer is
      // valid only while `stored` holds the object.
      auto* metadata = dynamic_cast<Csi::VirtualMachineMetadata*>(stored.Get());
      ASSERT_NE(metadata, nullptr);
      EXPECT_EQ(metadata->GetProtectionList(), nullptr);
      EXPECT_EQ(metadata->GetDictionary()->GetVms()->GetLength(), 2u);

      // A peer's copy of the same object on a fresh agent.
      FakeElection otherElection;
      Ref<ClusterManagerImpl> peer = new ClusterManagerImpl(LoopbackParts(otherElection));
      // Emptied before Initialize, so that the version 5 seen below can only have come through
      // NewVmMetadata.
      world.dir.Write("vmmetadata", "");
      peer->Initialize();
      peer->SetHostId("host-1");
      peer->UpdateMembershipList(List("domain-a", 3, {Host("host-1", "AA:01", "127.0.0.1")}));
      peer->NewVmMetadata(2, 5, record->GetData(), record->GetLength(), true,
                          record->GetUncompressedLength());
      EXPECT_EQ(peer->GetVmMetadataVersion(), 5);
      EXPECT_FALSE(peer->GetKeptProtectList("/orfs/volumes/ds0"));
      // The same bytes, now flagged as not compressed: the flag alone brings the complaint,
      // whatever the data holds.
      peer->NewVmMetadata(2, 6, record->GetData(), record->GetLength(), false,
                          record->GetUncompressedLength());
      EXPECT_EQ(log.Count("Input vm metadata is expected to be compressed"), 1);
   });
}

TEST(ClusterManagerVmMetadata, VmStateChangeWithoutReservationsReachesNoDatastore) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Manager m(world);
      const std::string vm = "/orfs/volumes/ds9/vm/vm.tpx";
      // ds9 is never added, so any lookup would log that it is missing. With every optional value
      // empty there is nothing to pass on, and no line may appear.
      m.manager->ProcessVmStateChange(vm, {}, {}, {}, {});
      EXPECT_EQ(log.Count("Couldn't find datastore"), 0);
      // One value, 64, is enough to cause the lookup. The datastore is taken from the VM's path:
      // /orfs/volumes/ds9/vm/vm.tpx gives /orfs/volumes/ds9. Not finding it is logged, not thrown.
      m.manager->ProcessVmStateChange(vm, {}, {}, Pelion::Optional<int64_t>(int64_t(64)), {});
      EXPECT_EQ(log.Count("[ClusterManagerImpl::ProcessVmStateChange] Couldn't find datastore "
                          "/orfs/volumes/ds9 for VM " +
                          vm),
                1)
          << log.Text();
   });
}

} // namespace
} // namespace ClusterManagerTest
