// The management server's compatibility data on the update queue: replaced, updated by the
// VMs and hosts it deletes, and announced.
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/VmCompatibility.h"
#include "ostra/Registration.h"

#include <gtest/gtest.h>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Pelion::Ref;

Ref<Csi::VmCompatMatrix> Matrix(int32_t vmIndex, std::vector<unsigned char> restart,
                                std::vector<unsigned char> lumo) {
   Ref<Csi::VmCompatMatrix> matrix(new Csi::VmCompatMatrix());
   Ref<Ostra::DataArray<Csi::VmCompatibility>> restarts(
       new Ostra::DataArray<Csi::VmCompatibility>());
   Ref<Csi::VmCompatibility> entry(new Csi::VmCompatibility());
   entry->SetIndex(vmIndex);
   entry->SetCompatMask(restart);
   restarts->Append(entry.Get());
   matrix->SetRestartCompat(restarts.Get());
   Ref<Ostra::DataArray<Csi::VmCompatibility>> lumos(new Ostra::DataArray<Csi::VmCompatibility>());
   Ref<Csi::VmCompatibility> lumoEntry(new Csi::VmCompatibility());
   lumoEntry->SetIndex(vmIndex);
   lumoEntry->SetCompatMask(lumo);
   lumos->Append(lumoEntry.Get());
   matrix->SetLumoCompat(lumos.Get());
   return matrix;
}

InventoryManagerImpl::DictionaryEntries Entries(int32_t index, const std::string& name) {
   Ref<Ostra::DataArray<Csi::DictionaryEntry>> entries(
       new Ostra::DataArray<Csi::DictionaryEntry>());
   Ref<Csi::DictionaryEntry> entry(new Csi::DictionaryEntry());
   entry->SetIndex(index);
   entry->SetName(name);
   entries->Append(entry.Get());
   return InventoryManagerImpl::DictionaryEntries(entries.Get());
}

TEST(CompatMatrixChange, ReplacedUpdatedAndAnnounced) {
   Ostra::InitTypes();
   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
   Ref<InventoryTest::Recorder<Csi::Notifications::CompatListChange>> announced(
       new InventoryTest::Recorder<Csi::Notifications::CompatListChange>(
           [](const Csi::Notifications::CompatListChange&) { return "changed"; }));
   Ref<const VmMetadataUtils::QuickDictionary> dictionary(
       new VmMetadataUtils::QuickDictionary(Csi::HostVmDictionary()));
   const auto masks = [manager] {
      QorLocker hold(manager->GetLock());
      return manager->GetCompatibilityLocked();
   };

   manager->ProcessVmCompatMatrixChange(Matrix(3, {0x05, 0x80}, {0x01}), nullptr, nullptr,
                                        dictionary, true);
   manager->ProcessVmCompatMatrixChange(Matrix(4, {0xFF}, {0xFF}), nullptr, nullptr, dictionary,
                                        false);
   Csi::Inventory::CompatibilityInfo info = masks();
   ASSERT_EQ(info.restart.count(3), 1u);
   EXPECT_EQ(info.restart.at(3).bitCount, 16u);
   EXPECT_TRUE(info.restart.at(3).IsSet(15));
   EXPECT_TRUE(info.restart.at(3).IsSet(2));
   EXPECT_FALSE(info.restart.at(3).IsSet(1));
   EXPECT_EQ(info.dictionary.Get(), dictionary.Get());

   // A deleted host leaves every VM's masks; a deleted VM leaves both maps.
   manager->ProcessVmCompatMatrixChange(nullptr, Entries(4, "vm-4"), Entries(2, "host-c"),
                                        dictionary, false);
   info = masks();
   EXPECT_FALSE(info.restart.at(3).IsSet(2));
   EXPECT_TRUE(info.restart.at(3).IsSet(0));
   EXPECT_EQ(info.restart.count(4), 0u);
   EXPECT_EQ(info.lumo.count(4), 0u);
   // An index past a mask's bits clears nothing.
   manager->ProcessVmCompatMatrixChange(nullptr, nullptr, Entries(99, "host-z"), dictionary, false);

   manager->ProcessVmCompatMatrixChange(Matrix(5, {0x01}, {}), nullptr, nullptr, nullptr, true);
   info = masks();
   EXPECT_EQ(info.restart.count(3), 0u) << "replaced";
   EXPECT_EQ(info.lumo.at(5).bitCount, 0u);
   EXPECT_FALSE(info.dictionary);
   EXPECT_EQ(announced->Seen().size(), 5u);
   announced->Leave();
}

} // namespace
