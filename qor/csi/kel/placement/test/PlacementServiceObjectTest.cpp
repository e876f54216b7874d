// The placement service of the agent's API: registered as "kelPlacementManager", remote
// engines get ids after the local one, and nothing reaches them.
#include "qor/csi/kel/placement/PlacementServiceObject.h"

#include "gen/csi/PlacementEngineSpec.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"
#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/placement/test/TablePlacementInventory.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

namespace {

using Pelion::Ref;

// Follows the path of an outside caller: start the manager, look the service up by type and id,
// then call it through its interface.
TEST(PlacementServiceObject, IsRegisteredAndNeverHandsOutWork) {
   // Types have to be set up first, since GetType and the generated objects below rely on them.
   Ostra::InitTypes();
   KelTest::ScratchDirectory scratch;
   // The slash binds tighter than the plus, so the dump path is complete before it is joined into
   // the XML.
   QorTest::StringConfig config("<kel><drmDumpDirectory>" + scratch / "dump" +
                                "</drmDumpDirectory></kel>");
   PlacementTest::TablePlacementInventory inventory("host host-1\n");
   ASSERT_TRUE(Csi::Placement::InitPlacementManager(inventory, {}, {}));
   Ref<Ostra::ManagedObject> found;
   ASSERT_TRUE(
       ManagedObjectMapper::Find(Ostra::MoRef::Create(static_cast<Ostra::ManagedObjectType*>(
                                                          Ostra::GetType<Csi::PlacementService>()),
                                                      "kelPlacementManager")
                                     .Get(),
                                 found));
   auto* service = dynamic_cast<Csi::PlacementService*>(found.Get());
   ASSERT_NE(service, nullptr);
   int id = -1;
   Ref<Csi::PlacementEngineSpec> spec(new Csi::PlacementEngineSpec());
   service->RegisterRemotePlacementEngine(spec.Get(), id);
   EXPECT_EQ(id, 1);
   // Registering the same spec again gives a new id, 2 after 1, so registrations are not merged.
   service->RegisterRemotePlacementEngine(spec.Get(), id);
   EXPECT_EQ(id, 2);
   // Starts as a real object, so the null found afterwards proves that the call clears the
   // caller's reference.
   Ref<Csi::PlacementRequest> request(new Csi::PlacementRequest());
   service->GetPlacementRequest(7, request);
   EXPECT_FALSE(request);
   // Preset to true for the same reason: only a write by the service can make it false.
   bool handled = true;
   service->UpdatePlacementRequestStatus(0, nullptr, handled);
   EXPECT_FALSE(handled);
   // A second start replaces the manager and its registration.
   Csi::Placement::PlacementManagerImpl* first = Csi::Placement::GetPlacementManager();
   ASSERT_TRUE(Csi::Placement::InitPlacementManager(inventory, {}, {}));
   // The old pointer is compared as an address and not dereferenced, because the second start has
   // replaced that manager.
   EXPECT_NE(Csi::Placement::GetPlacementManager(), first);
   EXPECT_NE(Csi::Placement::GetVmcpVmReservationManager(), nullptr);
   // Runs while the inventory and config the manager was started with are still in scope.
   Csi::Placement::GetPlacementManager()->ReleaseEngines();
}

} // namespace
