// The change records' optional values, shared keys and the VM record's text form.
#include "qor/csi/notifications/kelNotification/StringKey.h"
#include "qor/csi/notifications/kelNotification/TriState.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using Csi::TriState;
using Pelion::Optional;
using Pelion::Ref;

// Checks the value types that change records are built from, then the text of a whole VM record.
// Thrown turns an expected exception into its message, so a refusal can be compared like any other
// result, and "nothing" marks a call that did not throw. Change builds a record with an id and
// host, to which the text test adds fields before comparing the full string.
std::string Thrown(const std::function<void()>& call) {
   try {
      call();
   } catch (const Pelion::NotInitializedException& e) {
      return e.what();
   }
   return "nothing";
}

TEST(TriState, ReadsAndRefusals) {
   const TriState<int32_t> unset;
   const TriState<int32_t> null = TriState<int32_t>::Null();
   const TriState<int32_t> five = TriState<int32_t>::Of(5);
   EXPECT_EQ(Thrown([&] { unset.GetValue(); }), "GetValue: TriState value not set");
   EXPECT_EQ(Thrown([&] { null.GetValue(); }), "TriState value is NULL");
   EXPECT_EQ(Thrown([&] { Csi::TriStateToOptional(unset); }),
             "TriStateToOptional: TriState value not set");
   // Null converts to an optional that is not set, while the unset state throws, so the two are
   // not interchangeable here. The way back gives null, never unset.
   EXPECT_FALSE(Csi::TriStateToOptional(null).IsSet());
   EXPECT_EQ(Csi::TriStateToOptional(five), Optional<int32_t>(5));
   EXPECT_TRUE(Csi::OptionalToTriState(Optional<int32_t>()).IsNull());
   EXPECT_EQ(Csi::TriStateText(unset), "unset");
   EXPECT_EQ(Csi::TriStateText(null), "null");
   EXPECT_EQ(Csi::TriStateText(five), "5");
}

TEST(StringKey, MapsOrderByTextWithNullFirst) {
   std::map<std::shared_ptr<Csi::StringKey>, int, Csi::StringKeyLess> map;
   map[std::make_shared<Csi::StringKey>("b")] = 1;
   map[std::make_shared<Csi::StringKey>("a")] = 2;
   map[nullptr] = 3;
   // This key is a different object with the same text as an earlier one. It replaces the value 2
   // with 4 and adds no entry, which is why the size is 3 after four assignments.
   map[std::make_shared<Csi::StringKey>("a")] = 4;
   ASSERT_EQ(map.size(), 3u);
   auto it = map.begin();
   EXPECT_EQ(it->first, nullptr);
   EXPECT_EQ((++it)->first->GetText(), "a");
   EXPECT_EQ(it->second, 4);
   EXPECT_EQ(Csi::StringKey("x"), Csi::StringKey("x"));
}

Ref<Csi::Notifications::VmStateChange> Change(const std::string& id, const std::string& host) {
   Ref<Csi::Notifications::VmStateChange> change(new Csi::Notifications::VmStateChange(id));
   change->host = host;
   return change;
}

TEST(VmStateChangeText, PrintsOnlyWhatIsSet) {
   EXPECT_EQ(Change("/orfs/a/vm.tpx", "host-1")->GetText(), "id=/orfs/a/vm.tpx host=host-1");

   // The host prints even when empty, and a map that is set but empty still prints its name. The
   // empty moId leaves no trace.
   Ref<Csi::Notifications::VmStateChange> empty = Change("v", "");
   empty->dvsSwitchMap = std::make_shared<const Csi::Inventory::DvsSwitchMap>();
   EXPECT_EQ(empty->GetText(), "id=v host= dvsSwitchMap=");

   Ref<Csi::Notifications::VmStateChange> full = Change("v", "h");
   full->moId = "12";
   full->removed = Csi::kFlagFalse;
   full->pwrState = Csi::Inventory::kPoweredOn;
   full->pwrStateReason = Csi::Inventory::kKelPowerOff;
   full->cleanPwrOff = TriState<bool>::Null();
   full->pwrLocalHost = Csi::kFlagTrue;
   full->protected_ = Csi::kFlagTrue;
   full->cnxState = 3;
   full->memRes = TriState<int64_t>::Of(512);
   full->cpuRes = TriState<int64_t>::Null();
   full->overhead = int64_t(7);
   full->vmType = Csi::Inventory::kNonFt;
   full->ftState = 2;
   full->ftPairCfg = TriState<std::string>::Of("/p");
   // The two cards cover both switch type cases: 1 has a name and prints as Ploxa, 7 is outside
   // the enumeration and prints as the number.
   auto vnics = std::make_shared<Csi::Inventory::VnicResInfoMap>();
   (*vnics)[4000] = new Csi::Inventory::VnicReservation("uuid", 100, 1);
   (*vnics)[4001] = new Csi::Inventory::VnicReservation("net", 0, 7);
   full->vnicResInfo = std::shared_ptr<const Csi::Inventory::VnicResInfoMap>(vnics);
   auto ports = std::make_shared<Csi::Inventory::DvsSwitchMap>();
   (*ports)[4000] = {"pg", "uuid"};
   full->dvsSwitchMap = std::shared_ptr<const Csi::Inventory::DvsSwitchMap>(ports);
   full->numCpu = 2u;
   full->GlintCacheReservation = int64_t(16);
   // Keys sort as text, so "ds-10" comes before "ds-2" although it is added later.
   auto datastores = std::make_shared<Csi::Inventory::DatastoresInUseMap>();
   (*datastores)[std::make_shared<Csi::StringKey>("ds-2")] = true;
   (*datastores)[std::make_shared<Csi::StringKey>("ds-10")] = false;
   full->datastoresInUse = datastores;
   // The fields print in a fixed order that differs from the order of the assignments above.
   // Datastore names follow their length with nothing between entries, so "5 ds-10" and "4 ds-2
   // SwapOnly" join into "5 ds-104 ds-2 SwapOnly".
   EXPECT_EQ(full->GetText(),
             "id=v moId=12 host=h removed=false pwrState=powered on pwrStateReason=kel power off"
             " cleanPwrOff=(null) pwrLocalHost=true protected=true cnxState=inaccessible"
             " memRes=512 cpuRes=(null) overhead=7 type=non ft ftState=2 ftPaircfg=/p"
             " dvsSwitchMap= [4000 : pg : uuid]"
             " vnicResInfo= [4000 : uuid : 100 : Ploxa] [4001 : net : 0 : 7]"
             " numCpu=2 GlintCacheReservation=16 datastoresInUse:5 ds-104 ds-2 SwapOnly");
}

} // namespace
