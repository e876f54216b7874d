// What the monitors' readers do with what the host agent cannot or should not give: no proxy
// to read through, and values of another type than the property's.
#include "qor/csi/kel/inventory/HalMonitorReaders.h"
#include "gen/tovan/host/NetworkInfo.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "qor/csi/kel/hal/HalDatastore.h"
#include "qor/csi/kel/hal/HalInstance.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Pelion::Ref;

TEST(HalDatastoreReader, BeforeTheHalObjectsExistEveryReadFails) {
   Ostra::InitTypes();
   // Replace hands back the proxy installed so far. It is kept and put back at the end, because
   // the instance is shared by the whole process and later tests would otherwise find none.
   const Ref<HalDatastore> kept = HalInstance<HalDatastore>::Replace(nullptr);
   Csi::Inventory::HalDatastoreReader reader;
   Csi::HalDsMonitor::DatastoreInfo info;
   Ref<Tovan::Datastore::Summary> summary;
   Ref<Tovan::Datastore::HostMount> mount;
   EXPECT_FALSE(reader.GetDatastoreInfo("datastore-1", info));
   EXPECT_FALSE(reader.GetSummary("datastore-1", summary));
   EXPECT_FALSE(reader.GetHostMount("datastore-1", mount));
   HalInstance<HalDatastore>::Replace(kept);
}

TEST(HalHostValues, AValueOfAnotherTypeIsRefusedAndAbsentListsReadAsEmpty) {
   Ostra::InitTypes();
   Csi::Inventory::HalHostValues values;
   Ref<Ostra::Primitive<std::string>> text(new Ostra::Primitive<std::string>("not a network"));
   // The reads sit behind std::function because their results differ in type; each lambda drops
   // its result, since the loop cares only whether the call throws.
   const std::pair<const char*, std::function<void()>> reads[] = {
       {"physical NICs", [&] { values.PhysicalNics(*text); }},
       {"proxy switches", [&] { values.ProxySwitches(*text); }},
       {"opaque networks", [&] { values.OpaqueNetworks(*text); }},
       {"opaque switch",
        [&] {
           values.OpaqueSwitchNicKeys(*text, {"on-1", {"z1"}});
        }},
       {"NIC resources", [&] { values.PnicResources(*text); }},
       {"flash cache", [&] { values.FreeForVmCache(*text); }},
   };
   for (const auto& [name, read] : reads) {
      SCOPED_TRACE(name);
      // A string is a valid Ostra value but not the type these readers want, so each must refuse
      // it by exception and not return an empty result.
      EXPECT_THROW(read(), Pelion::TypeMismatchException);
   }

   // Right type, nothing set: absent lists count as no entries, unlike the wrong type above, which
   // throws.
   Ref<Tovan::Host::NetworkInfo> bare(new Tovan::Host::NetworkInfo());
   EXPECT_TRUE(values.PhysicalNics(*bare).empty());
   EXPECT_TRUE(values.OpaqueSwitchNicKeys(*bare, {"on-1", {"z1"}}).empty());
}

} // namespace
