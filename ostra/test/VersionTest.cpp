// API versions: look-ups by name, namespace and id, compatible sets, types by wire name.
#include "ostra/Version.h"
#include "gen/ostratest/Ostratest.h"
#include "ostra/ArrayType.h"
#include "ostra/Registration.h"

#include <gtest/gtest.h>

namespace {

class VersionTest : public ::testing::Test {
protected:
   void SetUp() override { Ostra::InitTypes(); }
};

std::vector<std::string> CompatibleNames(const Ostra::Version* version) {
   std::vector<Ostra::Version*> versions;
   version->GetCompatibleVersions(versions);
   std::vector<std::string> names;
   for (auto* v : versions) {
      names.push_back(v->GetName() + (v->IsInternal() ? "(internal)" : ""));
   }
   return names;
}

TEST_F(VersionTest, FindsVersionsByNamespaceAndId) {
   Ostra::Version* v1 = Ostra::GetVersion("ostratest.version.v1");
   Ostra::Version* v2 = Ostra::GetVersion("ostratest.version.v2");
   EXPECT_EQ(Ostra::FindVersion("ostra1", "1.0"), v1);
   EXPECT_EQ(Ostra::FindVersion("internalostra1", "1.0"), v1->GetInternalVersion());
   EXPECT_EQ(Ostra::FindVersion("ostra1", "7.0"), nullptr);
   // Only the namespace default is found by the bare namespace.
   EXPECT_EQ(Ostra::FindNamespaceVersion("ostra1"), v2);
   EXPECT_EQ(Ostra::FindNamespaceVersion("ostra0"), nullptr);
   // The core versions have no namespace of their own.
   Ostra::Version* core = Ostra::GetVersion("nalva.version.version0");
   EXPECT_EQ(Ostra::GetVersionNamespace(core), "tovan25");
   EXPECT_EQ(Ostra::GetVersionNamespace(v1->GetInternalVersion()), "internalostra1");
   EXPECT_EQ(v1->GetInternalVersion()->GetPublicVersion(), v1);
   EXPECT_EQ(Ostra::GetInternalVersion("ostratest.version.v1"), v1->GetInternalVersion());
   try {
      Ostra::GetVersion("ostratest.version.v9");
      FAIL();
   } catch (const Pelion::NotFoundException& e) {
      EXPECT_STREQ(e.what(),
                   "Object not found: GetOrCreateVersion: versionName = ostratest.version.v9");
   }
   try {
      Ostra::GetInternalVersion("ostratest.version.v9");
      FAIL();
   } catch (const Pelion::NotFoundException& e) {
      EXPECT_STREQ(e.what(),
                   "Object not found: GetInternalVersion: versionName = ostratest.version.v9");
   }
   EXPECT_EQ(v1->GetTaskType(), Ostra::GetType<Ostratest::Task>());
}

TEST_F(VersionTest, CompatibilityFollowsThePairsNearestFirst) {
   EXPECT_EQ(CompatibleNames(Ostra::GetVersion("ostratest.version.v2")),
             (std::vector<std::string>{"ostratest.version.v2", "ostratest.version.v1",
                                       "ostratest.version.v0", "nalva.version.version2",
                                       "nalva.version.version1", "nalva.version.version0"}));
   Ostra::Version* v1 = Ostra::GetVersion("ostratest.version.v1");
   Ostra::Version* v2 = Ostra::GetVersion("ostratest.version.v2");
   EXPECT_TRUE(v2->IsCompatible(v1));
   EXPECT_FALSE(v1->IsCompatible(v2));
   EXPECT_TRUE(v2->GetInternalVersion()->IsCompatible(v1->GetInternalVersion()));
   EXPECT_EQ(CompatibleNames(v1->GetInternalVersion()).front(), "ostratest.version.v1(internal)");

   // (newest, middle) then (newest, oldest): itself once, then the middle and its set, then
   // the oldest.
   Ostra::VersionMap* map = Ostra::GetVersionMap();
   for (const char* name : {"ostratest.pairs.old", "ostratest.pairs.mid", "ostratest.pairs.new"}) {
      map->AddVersion(name, "", "", false, "", false, "pairs");
   }
   map->AddCompatibleVersion("ostratest.pairs.mid", "ostratest.pairs.mid");
   map->AddCompatibleVersions("ostratest.pairs.mid", "nalva.version.version0");
   map->AddCompatibleVersion("ostratest.pairs.new", "ostratest.pairs.new");
   map->AddCompatibleVersions("ostratest.pairs.new", "ostratest.pairs.mid");
   map->AddCompatibleVersions("ostratest.pairs.new", "ostratest.pairs.old");
   EXPECT_EQ(CompatibleNames(Ostra::GetVersion("ostratest.pairs.new")),
             (std::vector<std::string>{"ostratest.pairs.new", "ostratest.pairs.mid",
                                       "nalva.version.version0", "ostratest.pairs.old"}));
   // A second record for a known name changes nothing.
   map->AddVersion("ostratest.version.v1", "elsewhere", "9.9", false, "", false, "x");
   EXPECT_EQ(v1->GetNamespace(), "ostra1");
   EXPECT_THROW(map->AddVersion("ostratest.dup", "ostra1", "1.0", false, "", false, ""),
                Pelion::AlreadyExistsException);
}

TEST_F(VersionTest, FindsTypesAndMethodsByWireName) {
   Ostra::Version* v2 = Ostra::GetVersion("ostratest.version.v2");
   Ostra::Version* v1 = Ostra::GetVersion("ostratest.version.v1");
   EXPECT_EQ(v2->FindType("Item"), Ostra::GetType<Ostratest::Item>());
   EXPECT_EQ(v2->FindType("ArrayOfString"), Ostra::GetType<std::string>()->GetArrayType());
   EXPECT_EQ(v2->FindType("ArrayOfItem"), Ostra::GetType<Ostratest::Item>()->GetArrayType());
   EXPECT_THROW(v1->FindType("Derived"), Pelion::NotFoundException);
   EXPECT_THROW(v2->FindType("ArrayOf"), Pelion::NotFoundException);
   EXPECT_EQ(v2->FindMethod("Ping")->GetName(), "ping");
   EXPECT_THROW(v1->FindMethod("Grow_Task"), Pelion::NotFoundException);
   EXPECT_EQ(v2->FindMethod("Grow_Task")->GetName(), "grow");
}

} // namespace
