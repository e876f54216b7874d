// The proxies' common filter form on a built root, as text: the select-set forms and the
// property spec; a missing root refused. And the typed path constants.
#include "qor/csi/kel/hal/HalProxyAccess.h"
#include "gen/tovan/Folder.h"
#include "ostra/TextDump.h"
#include "ostra/nalva/fault/HostCommunication.h"
#include "ostra/property/PropertyPathSchema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pelion::Ref;
using Shape = HalProxyAccess::FilterShape;

// A folder stub on no adapter: only its reference is read.
Ref<Tovan::Folder> Folder() {
   Ref<Ostra::ManagedObject> stub;
   Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::Folder>())
       ->CreateStub("group-v1", nullptr, stub);
   return Ostra::CheckedCast<Tovan::Folder>(stub.Get());
}

std::string Dump(Ostra::Core::PropertyCollector::FilterSpec* spec) {
   return Ostra::DumpTextToString(spec,
                                  Ostra::DumpFlag::kSingleLine | Ostra::DumpFlag::kNoTypeNames);
}

TEST(HalProxyAccess, TheFilterHasOneObjectAndOnePropertySpecOfTheGivenShape) {
   Ostra::InitTypes();
   Ref<Tovan::Folder> root = Folder();
   Shape traversal;
   traversal.skip = true;
   traversal.selectSet = Shape::SelectSet::kTraversal;
   traversal.traversalName = "children";
   traversal.traversalType = "Folder";
   traversal.traversalPath = "childEntity";
   traversal.watchedType = "VirtualMachine";
   Shape empty;
   empty.watchedType = "HostSystem";
   Shape absent;
   absent.selectSet = Shape::SelectSet::kAbsent;
   absent.watchedType = "ResourcePool";
   struct Case {
      const char* what;
      Shape shape;
      std::string selectSet;
   };
   const std::vector<Case> cases = {
       {"a traversal", traversal,
        "skip = true, selectSet = [{name = \"children\", type = \"Folder\", path = "
        "\"childEntity\", skip = false, selectSet = <unset>}]"},
       // An empty array is not written: the dump shows it as unset, as the wire does.
       {"an empty array", empty, "skip = false, selectSet = <unset>"},
       {"absent", absent, "skip = false, selectSet = <unset>"},
   };
   for (const Case& c : cases) {
      Ref<Ostra::Core::PropertyCollector::FilterSpec> spec;
      HalProxyAccess::BuildFilterSpec(root.Get(), c.shape, {"name", "runtime.powerState"}, spec);
      const std::string text = Dump(spec.Get());
      EXPECT_NE(text.find("obj = 'tovan.Folder:group-v1', " + c.selectSet + "}]"),
                std::string::npos)
          << c.what << ": " << text;
      EXPECT_NE(text.find("{type = \"" + c.shape.watchedType +
                          "\", all = false, pathSet = [\"name\", \"runtime.powerState\"]}"),
                std::string::npos)
          << c.what << ": " << text;
      EXPECT_NE(text.find("reportMissingObjectsInResults = <unset>"), std::string::npos) << text;
   }
   Ref<Ostra::Core::PropertyCollector::FilterSpec> spec;
   EXPECT_THROW(HalProxyAccess::BuildFilterSpec(nullptr, empty, {"name"}, spec),
                Ostra::Fault::HostCommunication::Exception);
}

TEST(HalProxyAccess, APathConstantMustStartWithAPropertyOfItsType) {
   Ostra::InitTypes();
   using FolderPath = Ostra::PropertyPathSchema<Tovan::Folder>;
   EXPECT_EQ(FolderPath("childEntity").Text(), "childEntity");
   EXPECT_TRUE(FolderPath("childEntity").Matches(Ostra::PropertyPath("childEntity")));
   EXPECT_FALSE(FolderPath("childEntity").Matches(Ostra::PropertyPath("childEntity.x")));
   EXPECT_THROW(FolderPath("childEntitty"), Pelion::InvalidArgumentException);
}

} // namespace
