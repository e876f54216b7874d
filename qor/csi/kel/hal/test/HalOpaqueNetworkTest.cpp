// The opaque switch of an opaque network, on built network records.
#include "gen/tovan/host/OpaqueSwitch/PhysicalNicZone.h"
#include "ostra/Registration.h"
#include "qor/csi/kel/hal/HalHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pelion::Ref;

Ref<Ostra::Array<std::string>> Texts(const std::vector<std::string>& texts) {
   Ref<Ostra::Array<std::string>> made(new Ostra::Array<std::string>());
   made->GetElements() = texts;
   return made;
}

struct SwitchRecord {
   std::string key;
   // Null: no zone array.
   const std::vector<std::string>* zones;
   std::vector<std::string> pnics;
};

// One network "net-1" of type "nsx" with `zones` (null: none), and the switches.
Ref<Tovan::Host::NetworkInfo> Network(const std::vector<std::string>* zones,
                                      const std::vector<SwitchRecord>& switches) {
   Ref<Tovan::Host::NetworkInfo> info(new Tovan::Host::NetworkInfo());
   Ref<Tovan::Host::OpaqueNetworkInfo> network(new Tovan::Host::OpaqueNetworkInfo());
   network->SetOpaqueNetworkId("net-1");
   network->SetOpaqueNetworkType("nsx");
   if (zones != nullptr) {
      network->SetPnicZone(Texts(*zones).Get());
   }
   info->GetOpaqueNetwork()->Append(network.Get());
   for (const SwitchRecord& record : switches) {
      Ref<Tovan::Host::OpaqueSwitch> made(new Tovan::Host::OpaqueSwitch());
      made->SetKey(record.key);
      made->SetPnic(Texts(record.pnics).Get());
      if (record.zones != nullptr) {
         made->GetPnicZone();
         for (const std::string& key : *record.zones) {
            Ref<Tovan::Host::OpaqueSwitch::PhysicalNicZone> zone(
                new Tovan::Host::OpaqueSwitch::PhysicalNicZone());
            zone->SetKey(key);
            made->GetPnicZone()->Append(zone.Get());
         }
      }
      info->GetOpaqueSwitch()->Append(made.Get());
   }
   return info;
}

class HalOpaqueNetworkTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { Ostra::InitTypes(); }
};

TEST_F(HalOpaqueNetworkTest, TheFirstSwitchHoldingEveryZoneOfTheNetworkIsFound) {
   const std::vector<std::string> none;
   const std::vector<std::string> ab = {"a", "b"};
   const std::vector<std::string> a = {"a"};
   const std::vector<std::string> cba = {"c", "b", "a"};
   const std::vector<std::string> ac = {"a", "c"};
   const std::vector<std::string> aa = {"a", "a"};
   struct Case {
      const char* what;
      const std::vector<std::string>* networkZones;
      std::vector<SwitchRecord> switches;
      const char* id;
      const char* type;
      // Empty: none found.
      std::string found;
   };
   const std::vector<Case> cases = {
       {"equal zones", &ab, {{"s1", &ab, {}}}, "net-1", "nsx", "s1"},
       {"more zones holding all", &ab, {{"s1", &cba, {}}}, "net-1", "nsx", "s1"},
       {"fewer zones", &ab, {{"s1", &a, {}}}, "net-1", "nsx", ""},
       {"fewer zones than a network naming one twice", &aa, {{"s1", &a, {}}}, "net-1", "nsx", ""},
       {"as many zones, one missing", &ab, {{"s1", &ac, {}}}, "net-1", "nsx", ""},
       {"a switch without zones", &ab, {{"s1", nullptr, {}}}, "net-1", "nsx", ""},
       {"the first that qualifies",
        &a,
        {{"s1", &none, {}}, {"s2", &ab, {}}, {"s3", &a, {}}},
        "net-1",
        "nsx",
        "s2"},
       {"a network without zones", nullptr, {{"s1", &ab, {}}}, "net-1", "nsx", ""},
       {"a network with an empty zone list", &none, {{"s1", &ab, {}}}, "net-1", "nsx", ""},
       {"another id", &ab, {{"s1", &ab, {}}}, "net-2", "nsx", ""},
       {"another type", &ab, {{"s1", &ab, {}}}, "net-1", "other", ""},
   };
   for (const Case& c : cases) {
      Ref<Tovan::Host::NetworkInfo> info = Network(c.networkZones, c.switches);
      // A value held before is dropped.
      Ref<Tovan::Host::OpaqueSwitch> out(new Tovan::Host::OpaqueSwitch());
      HalHost::FindOpaqueSwitch(*info, c.id, c.type, out);
      EXPECT_EQ(out ? out->GetKey() : std::string(), c.found) << c.what;
   }
}

} // namespace
