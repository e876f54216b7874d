// Package registration, the bootstrap, the type map and look-ups by name.
#include "ostra/Registration.h"
#include "gen/ostratest/Ostratest.h"
#include "ostra/ArrayType.h"
#include "ostra/DataObjectType.h"
#include "ostra/TypeMap.h"
#include "ostra/Version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the bootstrap, the type map and the choice of a base type for older peers. Static
// registration objects announce two small packages and a startup hook before main; InitTypes later
// runs their functions, which append to the shared event list, so the list shows the order of the
// bootstrap. The other tests look types up by name, compare them with GetType, and add and remove
// types by hand. The list is a function-local static, so it is built on first use and is ready
// whenever a function appends.
std::vector<std::string>& Events() {
   static std::vector<std::string> events;
   return events;
}

// "ostratest.user" depends on "ostratest.base", which registers after it; a second unit of
// "ostratest.user" brings no record.
const char* const kUserDependencies[] = {"ostratest.base"};
const Ostra::VersionRecord kUserVersions[] = {
    {"ostratest.user.version.v1", "ostrauser", "1.0", "", "ostrauser", 0, 0}};
// Declares the user version compatible with the base version; the first test reads this back
// through IsCompatible.
const Ostra::CompatibilityPair kUserPairs[] = {
    {"ostratest.user.version.v1", "ostratest.base.version.v1"}};
// Each table is followed by its length, so adding a row means raising the number beside it.
const Ostra::PackageRecord kUserPackage{kUserDependencies, 1, kUserVersions, 1, kUserPairs, 1};

const Ostra::VersionRecord kBaseVersions[] = {
    {"ostratest.base.version.v1", "ostrabase", "1.0", "", "ostrabase", 0, 0}};
// A package without dependencies or pairs passes null tables, each with a length of 0.
const Ostra::PackageRecord kBasePackage{nullptr, 0, kBaseVersions, 1, nullptr, 0};

Ostra::Type** UserFirstUnit(int32_t& count) {
   // The dependency's versions exist and its types ran first.
   Events().push_back("user1:" + Ostra::GetVersion("ostratest.base.version.v1")->GetNamespace());
   // A unit that brings no types reports a count of 0 and a null table.
   count = 0;
   return nullptr;
}
Ostra::Type** UserSecondUnit(int32_t& count) {
   Events().push_back("user2");
   count = 0;
   return nullptr;
}
Ostra::Type** BaseUnit(int32_t& count) {
   Events().push_back("base");
   count = 0;
   return nullptr;
}

void Hook() {
   Events().push_back("hook");
}

// Objects at namespace scope in one file are constructed in the order written, so the user package
// registers before its dependency. Finding "base" first in the event list therefore proves that
// the bootstrap sorts by dependency. Moving kBase up would make the test prove less.
const Ostra::TypePackageRegistration kUser1("ostratest.user", &kUserPackage, &UserFirstUnit);
// Only one unit carries the package record; a further unit of the same package passes null and
// adds just its function.
const Ostra::TypePackageRegistration kUser2("ostratest.user", nullptr, &UserSecondUnit);
const Ostra::TypePackageRegistration kBase("ostratest.base", &kBasePackage, &BaseUnit);
const Ostra::StartupHookRegistration kHook(&Hook);

class Bootstrapped : public ::testing::Test {
protected:
   void SetUp() override { Ostra::InitTypes(); }
};

TEST_F(Bootstrapped, RunsDependenciesFirstUnitsInOrderAndHooksOnce) {
   // SetUp has already run the bootstrap, so this call and the one below must add no events.
   Ostra::InitTypes();
   // If late hooks were run, a second "hook" would appear in the list.
   Ostra::RegisterStartupHook(&Hook); // after the bootstrap: never run
   Ostra::InitTypes();
   std::vector<std::string> want = {"base", "user1:ostrabase", "user2", "hook"};
   std::vector<std::string> got;
   for (const std::string& e : Events()) {
      // rfind with position 0 can match only at the start of the text, so it is a prefix test:
      // "user1:ostrabase" passes.
      if (e == "base" || e.rfind("user", 0) == 0 || e == "hook") {
         got.push_back(e);
      }
   }
   EXPECT_EQ(got, want);
   EXPECT_TRUE(Ostra::GetVersion("ostratest.user.version.v1")
                   ->IsCompatible(Ostra::GetVersion("ostratest.base.version.v1")));
}

TEST_F(Bootstrapped, LooksUpBuiltInAndGeneratedTypes) {
   struct Case {
      const char* name;
      // Kinds are written as plain numbers, so a change to their values makes the table fail.
      int32_t kind;
      const char* wire;
      const char* version;
   };
   // Array rows are named after the element with "[]" added, while the wire name puts ArrayOf
   // before the capitalised element: "int[]" becomes "ArrayOfInt".
   const Case cases[] = {
       {"boolean", 1, "boolean", "nalva.version.version0"},
       {"long", 5, "long", "nalva.version.version0"},
       {"nalva.DateTime", 9, "dateTime", "nalva.version.version0"},
       {"nalva.URI", 10, "anyURI", "nalva.version.version2"},
       {"nalva.Binary", 11, "base64Binary", "nalva.version.version2"},
       {"nalva.PropertyPath", 14, "string", "nalva.version.version0"},
       {"anyType", 0, "anyType", "nalva.version.version0"},
       {"ManagedObjectReference", 18, "ManagedObjectReference", "nalva.version.version0"},
       {"nalva.ManagedObject", 18, "ManagedObject", "nalva.version.version0"},
       {"nalva.DataObject", 16, "DataObject", "nalva.version.version0"},
       {"nalva.MethodFault", 17, "MethodFault", "nalva.version.version0"},
       {"nalva.RuntimeFault", 17, "RuntimeFault", "nalva.version.version0"},
       {"nalva.LocalizableMessage", 16, "LocalizableMessage", "nalva.version.version1"},
       {"nalva.fault.InvalidType", 17, "InvalidType", "nalva.version.version0"},
       {"ostratest.Change.Op", 15, "ChangeOp", "ostratest.version.v1"},
       {"ostratest.Widget", 18, "Widget", "ostratest.version.v1"},
       {"int[]", 19, "ArrayOfInt", "nalva.version.version0"},
       {"ostratest.Item[]", 19, "ArrayOfItem", "ostratest.version.v1"},
   };
   for (const Case& c : cases) {
      // Adds the type's name to any failure below, since all rows share the same checks.
      SCOPED_TRACE(c.name);
      Ostra::Type* type = Ostra::GetTypeMap()->LookupType(c.name);
      EXPECT_EQ(type->GetName(), c.name);
      EXPECT_EQ(type->GetKind(), c.kind);
      EXPECT_EQ(type->GetWireName(), c.wire);
      EXPECT_EQ(type->GetVersion()->GetName(), c.version);
   }
   Ostra::TypeMap* map = Ostra::GetTypeMap();
   EXPECT_EQ(map->LookupType("int"), Ostra::GetType<int>());
   // Repeated look-ups must give the same object, for array types too, because types are compared
   // by address.
   EXPECT_EQ(map->LookupType("int[]"), map->LookupType("int[]"));
   EXPECT_EQ(map->LookupType("int[]"), Ostra::GetType<int>()->GetArrayType());
   EXPECT_EQ(map->LookupType("ostratest.Sample"), Ostra::GetType<Ostratest::Sample>());
   // Together with the next check this fixes the chain of built-in bases: MethodFault derives from
   // DynamicData, which derives from DataObject.
   EXPECT_EQ(map->LookupType("nalva.DynamicData")->GetBaseType(),
             map->LookupType("nalva.DataObject"));
   EXPECT_EQ(map->LookupType("nalva.MethodFault")->GetBaseType(),
             map->LookupType("nalva.DynamicData"));
   EXPECT_EQ(map->ToString(), "TypeMapImpl");
   // Fetching the map and looking types up must not leave references behind; the count stays at 1.
   EXPECT_EQ(map->GetRefCount(), 1);
}

TEST_F(Bootstrapped, RefusesUnknownAndDuplicateNamesAndTracksDynamicTypes) {
   Ostra::TypeMap* map = Ostra::GetTypeMap();
   try {
      map->LookupType("ostratest.Nothing[]");
      FAIL();
   } catch (const Pelion::TypeMismatchException& e) {
      // The message is the name as asked for, brackets included, and not the unknown element name
      // "ostratest.Nothing".
      EXPECT_STREQ(e.what(), "ostratest.Nothing[]");
   }
   // Takes the name of a registered type but another wire name, "Again", so the test can tell
   // afterwards which of the two the map kept.
   static const Ostra::TypeRecord record{Ostra::Kind::kDataObject, "ostratest.Sample", "Again",
                                         "ostratest.version.v1"};
   static const Ostra::DataDescriptor again{&record, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, 0};
   // Creating a type doesn't enter it in the map, so the clash of names shows only at AddType.
   Ostra::DataObjectType* duplicate = Ostra::CreateDataObjectType(again);
   EXPECT_THROW(map->AddType(duplicate), Pelion::AlreadyExistsException);
   // The map refused the type, so it still belongs to the test, which has to delete it.
   Ostra::DeleteDataObjectType(duplicate);
   EXPECT_EQ(map->LookupType("ostratest.Sample")->GetWireName(), "Sample");

   static const Ostra::TypeRecord dynamicRecord{Ostra::Kind::kDataObject, "ostratest.Learned",
                                                "Learned", "ostratest.version.v1"};
   static const Ostra::DataDescriptor learned{&dynamicRecord, nullptr, nullptr, nullptr,
                                              nullptr,        nullptr, nullptr, nullptr,
                                              nullptr,        nullptr, nullptr, 0};
   Ostra::DataObjectType* type = Ostra::CreateDataObjectType(learned);
   Ostra::Version* version = type->GetVersion();
   // A dynamic type becomes reachable in two places: in the map by its full name and in its
   // version by its wire name.
   map->AddDynamicType(type);
   EXPECT_EQ(map->LookupType("ostratest.Learned"), type);
   EXPECT_EQ(version->FindType("Learned"), type);
   // Adding the same object twice is refused just as a namesake is.
   EXPECT_THROW(map->AddDynamicType(type), Pelion::AlreadyExistsException);
   // Another object of the same name was never added, so removing it leaves the type.
   Ostra::DataObjectType* namesake = Ostra::CreateDataObjectType(learned);
   // Removal goes by the object, not by its name. A removal by name would take out the type that
   // is still in use.
   map->RemoveDynamicType(namesake);
   Ostra::DeleteDataObjectType(namesake);
   EXPECT_EQ(map->LookupType("ostratest.Learned"), type);
   EXPECT_EQ(version->FindType("Learned"), type);
   // Removal only takes the type out of the look-ups. It must come before the delete, or both
   // tables would keep a pointer to freed memory.
   map->RemoveDynamicType(type);
   EXPECT_THROW(map->LookupType("ostratest.Learned"), Pelion::TypeMismatchException);
   // Removed means gone from its version too: the type is freed next.
   EXPECT_THROW(version->FindType("Learned"), Pelion::NotFoundException);
   Ostra::DeleteDataObjectType(type);

   Ostra::TypeMap::TypesByName all;
   map->GetAllTypes(all);
   EXPECT_EQ(all.count("ostratest.Learned"), 0u);
   EXPECT_EQ(all.at("ostratest.Widget"), map->LookupType("ostratest.Widget"));
}

TEST_F(Bootstrapped, FindsTheVisibleBaseForOlderPeers) {
   Ostra::Type* derived = Ostra::GetType<Ostratest::Derived>(); // v2, base Sample v1
   Ostra::Version* v1 = Ostra::GetVersion("ostratest.version.v1");
   Ostra::Version* v2 = Ostra::GetVersion("ostratest.version.v2");
   // Without a version there is no limit on what the peer knows, so the type itself is returned.
   EXPECT_EQ(Ostra::FindVisibleBaseType(derived, nullptr), derived);
   EXPECT_EQ(Ostra::FindVisibleBaseType(derived, v2), derived);
   // A v1 peer doesn't know Derived, so the search climbs to its base Sample, which v1 has.
   EXPECT_EQ(Ostra::FindVisibleBaseType(derived, v1), Ostra::GetType<Ostratest::Sample>());
   // When neither the type nor a base is visible to the version the answer is null, which callers
   // must handle.
   EXPECT_EQ(Ostra::FindVisibleBaseType(Ostra::GetType<Ostratest::Sample>(),
                                        Ostra::GetVersion("ostratest.base.version.v1")),
             nullptr);
}

} // namespace
