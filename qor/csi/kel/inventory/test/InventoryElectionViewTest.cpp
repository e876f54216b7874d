// The election's view of the inventory counts only the local datastores it can reach.
#include "qor/csi/kel/inventory/InventoryElectionView.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Csi::Inventory::kLocalHostId;
using InventoryTest::Datastore;

// Counts one of three datastores: ds1 is mounted on the local host and lists it as accessible, ds2
// is mounted there but lists no host, and ds3 is mounted and reachable on host-9 only. The view is
// never handed the manager, so making the manager first is what gives it an inventory to read;
// before the mounts it answers 0.
TEST(InventoryElectionView, CountsTheLocalDatastoresTheLocalHostReaches) {
   InventoryTest::FakeHostAgent agent;
   Csi::Inventory::InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
   Csi::Inventory::InventoryElectionView view;
   EXPECT_EQ(view.GetLocalAccessibleDatastoreCount(), 0u);

   Pelion::Ref<Csi::Inventory::Datastore> reached = Datastore("/orfs/volumes/ds1", "ds-1");
   reached->accessibleHosts.insert(kLocalHostId);
   Pelion::Ref<Csi::Inventory::Datastore> cutOff = Datastore("/orfs/volumes/ds2", "ds-2");
   Pelion::Ref<Csi::Inventory::Datastore> remote = Datastore("/orfs/volumes/ds3", "ds-3");
   remote->accessibleHosts.insert("host-9");
   InventoryTest::Mount(*manager, kLocalHostId, {reached, cutOff});
   InventoryTest::Mount(*manager, "host-9", {remote});
   EXPECT_EQ(view.GetLocalAccessibleDatastoreCount(), 1u);
}

} // namespace
