// The generated dispatchers of the agent's API: property look-up by exact name, every property
// member reaching its getter, arguments unboxed or refused before the implementation runs,
// and boolean results in the shared boxes.
#include "gen/csi/ServiceInstance.h"
#include "gen/test/csi/ServedCsiObjects.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "pelion/core/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using CsiTest::ManagedTypeOf;
using CsiTest::ServedKelService;
using Pelion::Ref;

class CsiDispatchTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      kelType = ManagedTypeOf<Csi::KelService>();
   }

   // Looks the member up on the target's own type, so it can't pair a method with a foreign
   // target. Exceptions from Invoke pass through to the caller.
   Ref<Ostra::Any> Call(Ostra::ManagedObject* target, const char* member,
                        const Ostra::Arguments& arguments) {
      Ref<Ostra::ManagedMethod> method = target->GetType()->FindMember(member);
      // An ASSERT can't be used in a function that returns a value, so a missing member is
      // reported here and the call is then skipped, giving a null result.
      EXPECT_TRUE(method) << member;
      Ref<Ostra::Any> result;
      if (method) {
         method->Invoke(target, arguments, result);
      }
      return result;
   }

   Ostra::ManagedObjectType* kelType = nullptr;
   // Made anew for every test, so the count of calls starts at zero.
   Ref<ServedKelService> service{new ServedKelService()};
};

TEST_F(CsiDispatchTest, PropertiesAreFoundByTheirExactNames) {
   // The names refused are near misses of "event": another case, one letter more, and nothing at
   // all.
   EXPECT_EQ(kelType->FindProperty("Event"), nullptr);
   EXPECT_EQ(kelType->FindProperty("events"), nullptr);
   EXPECT_EQ(kelType->FindProperty(""), nullptr);
   ASSERT_NE(kelType->FindProperty("event"), nullptr);
   // Indexes count from 0, so event is the ninth property; the table of reads further down has it
   // in the same place.
   EXPECT_EQ(kelType->FindProperty("event")->GetIndex(), 8);
   auto* instance = ManagedTypeOf<Csi::ServiceInstance>();
   ASSERT_NE(instance->FindProperty("logsvcManager"), nullptr);
   EXPECT_EQ(instance->FindProperty("logsvcManager")->GetIndex(), 0);
   EXPECT_EQ(instance->FindProperty("LogsvcManager"), nullptr);
   // The look-up is per type: a property of KelService is unknown to DebugManager.
   EXPECT_EQ(ManagedTypeOf<Csi::DebugManager>()->FindProperty("event"), nullptr);
}

// A property's member comes after the 16 methods; each reaches its own getter.
struct PropertyRead {
   const char* name;
   std::function<void(Ostra::Any*)> check;
};

TEST_F(CsiDispatchTest, EachPropertyMemberReadsItsOwnGetter) {
   // Makes a check for one id. The lambda copies the pointer, which is fine for the string
   // literals passed here. A failed ASSERT inside leaves just the lambda.
   auto reference = [](const char* id) {
      return [id](Ostra::Any* value) {
         ASSERT_NE(value, nullptr);
         EXPECT_EQ(Ostra::CheckedCast<Ostra::MoRef>(value)->GetId(), id);
      };
   };
   auto texts = [](const char* text) {
      return [text](Ostra::Any* value) {
         auto* array = Ostra::CheckedCast<Ostra::Array<std::string>>(value);
         EXPECT_EQ(array->GetElements(), std::vector<std::string>{text});
      };
   };
   // The value must be an array with no elements and not null. The profiler entry is the opposite
   // case, an absent object that does read as null.
   auto emptyArray = [](Ostra::Any* value) {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(Ostra::CheckedCast<Ostra::DataArrayBase>(value)->GetLength(), 0u);
   };
   // Where the values differ, as with "protected" and "unprotect", a getter wired to the wrong
   // member is noticed. The slave and lockedDatastore entries share one check, which can't tell
   // them apart.
   const PropertyRead kReads[] = {
       {"debugManager", reference("debug")},
       {"about",
        [](Ostra::Any* value) {
           EXPECT_EQ(Ostra::CheckedCast<Tovan::AboutInfo>(value)->GetName(), "kel");
        }},
       {"serverTime",
        [](Ostra::Any* value) {
           EXPECT_EQ(Ostra::CheckedCast<Ostra::Primitive<Pelion::System::DateTime>>(value)
                         ->GetValue()
                         .ToMicroseconds(),
                     Pelion::System::DateTime(2030, 1, 2, 3, 4, 5.0, 0).ToMicroseconds());
        }},
       {"slave", emptyArray},
       {"clusterState",
        [](Ostra::Any* value) {
           EXPECT_EQ(Ostra::CheckedCast<Ostra::Primitive<std::string>>(value)->GetValue(),
                     "Master");
        }},
       {"protectedVm", texts("protected")},
       {"vmUnprotectRequest", texts("unprotect")},
       {"lockedDatastore", emptyArray},
       {"event", [this](Ostra::Any* value) { EXPECT_EQ(value, service->events.Get()); }},
       {"profileManager", reference("profile")},
       {"profiler", [](Ostra::Any* value) { EXPECT_EQ(value, nullptr); }},
   };
   for (const PropertyRead& read : kReads) {
      SCOPED_TRACE(read.name);
      Ostra::ManagedProperty* property = kelType->FindProperty(read.name);
      ASSERT_NE(property, nullptr);
      Ref<Ostra::Any> result;
      // The getter is invoked like any method, with no arguments. The reference in result keeps
      // the value alive while the check looks at it.
      property->GetGetter()->Invoke(service.Get(), {}, result);
      read.check(result.Get());
   }
   // Reading properties doesn't add to the count of calls, which is kept for the methods.
   EXPECT_EQ(service->GetGiven().calls, 0);
}

TEST_F(CsiDispatchTest, AnAbsentOptionalArgumentArrivesUnset) {
   Ref<Csi::HostList> list(new Csi::HostList());
   // The second argument is optional, so null is accepted and arrives as unset. The method returns
   // nothing, which shows as a null result.
   Ref<Ostra::Any> result = Call(service.Get(), "setHostList", {list, nullptr});
   EXPECT_EQ(result, nullptr);
   ServedKelService::Given given = service->GetGiven();
   EXPECT_EQ(given.method, "setHostList");
   EXPECT_EQ(given.hostList.Get(), list.Get());
   EXPECT_FALSE(given.hostId.IsSet());

   Call(service.Get(), "setHostList", {list, Ostra::Primitive<std::string>::Create("host-3")});
   // The earlier copy doesn't follow later calls, so it has to be fetched again after each one.
   given = service->GetGiven();
   ASSERT_TRUE(given.hostId.IsSet());
   EXPECT_EQ(*given.hostId, "host-3");

   Call(service.Get(), "login",
        {Ostra::Primitive<std::string>::Create("qoruser"),
         Ostra::Primitive<std::string>::Create("pw"), Ostra::Primitive<int>::Create(902)});
   given = service->GetGiven();
   EXPECT_EQ(given.username, "qoruser");
   EXPECT_EQ(given.kovdPort, 902);
}

TEST_F(CsiDispatchTest, AnArgumentOrTargetOfAnotherClassIsRefusedBeforeTheCall) {
   EXPECT_THROW(
       Call(service.Get(), "setHostList",
            {Ostra::Primitive<int>::Create(1), Ostra::Primitive<std::string>::Create("h")}),
       Pelion::TypeMismatchException);
   // A data object of another class is refused just as a boxed number is, so it isn't enough for
   // the argument to be some data object.
   EXPECT_THROW(Call(service.Get(), "setVmMetadata", {new Csi::HostList()}),
                Pelion::TypeMismatchException);
   EXPECT_THROW(Call(service.Get(), "markFT", {Ostra::Primitive<int>::Create(1)}),
                Pelion::TypeMismatchException);
   // A required plain argument that is absent.
   EXPECT_THROW(Call(service.Get(), "markFT", {nullptr}), Pelion::InvalidArgumentException);
   // None of the four refused calls got as far as the implementation, so a bad argument can't
   // leave a call half done.
   EXPECT_EQ(service->GetGiven().calls, 0);

   Ref<CsiTest::SwitchedProfileManager> profiles(new CsiTest::SwitchedProfileManager());
   Ref<Ostra::Any> result;
   // The method is taken from the type directly, because Call would look on the target's own type
   // and never produce this mismatch. The second case below swaps the two types.
   EXPECT_THROW(ManagedTypeOf<Csi::ProfileManager>()->FindMember("enable")->Invoke(service.Get(),
                                                                                   {}, result),
                Pelion::TypeMismatchException);
   EXPECT_THROW(kelType->FindMember("logout")->Invoke(profiles.Get(), {}, result),
                Pelion::TypeMismatchException);
}

TEST_F(CsiDispatchTest, BooleanResultsAreTheSharedBoxes) {
   Ref<CsiTest::SwitchedProfileManager> profiles(new CsiTest::SwitchedProfileManager());
   // Pointers are compared, not values: a newly made box holding false would fail. The manager
   // starts out disabled.
   EXPECT_EQ(Call(profiles.Get(), "isEnabled", {}).Get(), Ostra::GetBoxedBool(false));
   // A method without a result leaves null, which is different from the shared box for false.
   EXPECT_EQ(Call(profiles.Get(), "enable", {}), nullptr);
   EXPECT_EQ(Call(profiles.Get(), "isEnabled", {}).Get(), Ostra::GetBoxedBool(true));
   Call(profiles.Get(), "disable", {});
   EXPECT_EQ(Call(profiles.Get(), "isEnabled", {}).Get(), Ostra::GetBoxedBool(false));
}

} // namespace
