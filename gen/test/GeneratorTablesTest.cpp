// The generator's tables of built-in types, kinds and flags against the runtime's: a type
// the runtime renames, renumbers or adds shows here instead of in a generated package.
#include "gen/test/GeneratorTables.h"
#include "ostra/Registration.h"
#include "ostra/TypeMap.h"
#include "ostra/Version.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {
using namespace GeneratorTables;

// Holds the generator's tables against the live registry in both directions: each table entry must
// match a registered type, and each registered type must be accounted for by a table. The kind and
// flag tables are compared with lists written out here from the runtime's enumerators. SetUp runs
// InitTypes first, since the registry is read through the type map.
class GeneratorTablesTest : public ::testing::Test {
protected:
   void SetUp() override { Ostra::InitTypes(); }
};

TEST_F(GeneratorTablesTest, TheBuiltinTypesAreTheRuntimes) {
   Ostra::TypeMap::TypesByName registered;
   Ostra::GetTypeMap()->GetAllTypes(registered);
   // Starts with the types that packages define; each built-in name joins once its checks have
   // run, so a name left over in the registry belongs to neither group.
   std::set<std::string> accounted(std::begin(kDefinedTypes), std::end(kDefinedTypes));
   for (const Builtin& builtin : kBuiltins) {
      SCOPED_TRACE(builtin.name);
      auto found = registered.find(builtin.name);
      // Fatal, because the next line dereferences the iterator.
      ASSERT_NE(found, registered.end());
      Ostra::Type* type = found->second;
      EXPECT_EQ(type->GetKind(), builtin.kind);
      EXPECT_EQ(type->GetWireName(), builtin.wire);
      ASSERT_NE(type->GetVersion(), nullptr);
      EXPECT_EQ(type->GetVersion()->GetName(), builtin.version);
      // The entry's function must return the very descriptor found by name, which ties the C++
      // class to the table row.
      EXPECT_EQ(builtin.classType(), type);
      accounted.insert(builtin.name);
   }
   // Whatever else the runtime registers is a type of a package this program links.
   for (const auto& [name, type] : registered) {
      EXPECT_TRUE(accounted.count(name)) << name << " is neither built in nor defined";
   }
}

TEST_F(GeneratorTablesTest, KindsAndFlagsAreTheRuntimes) {
   const Named kinds[] = {{"enum", Ostra::Kind::kEnum},
                          {"data", Ostra::Kind::kDataObject},
                          {"fault", Ostra::Kind::kFault},
                          {"managed", Ostra::Kind::kManagedObject}};
   const Named fieldFlags[] = {
       {"array", Ostra::FieldFlag::kArray},       {"optional", Ostra::FieldFlag::kOptional},
       {"readOnly", Ostra::FieldFlag::kReadOnly}, {"linkable", Ostra::FieldFlag::kLinkable},
       {"link", Ostra::FieldFlag::kLink},         {"flag6", Ostra::FieldFlag::kFlag6},
       {"flag7", Ostra::FieldFlag::kFlag7},       {"flag8", Ostra::FieldFlag::kFlag8},
       {"secret", Ostra::FieldFlag::kSecret},     {"flag10", Ostra::FieldFlag::kFlag10}};
   const Named methodFlags[] = {{"task", Ostra::MethodFlag::kTask},
                                {"flag8", Ostra::MethodFlag::kFlag8}};
   // Rows are compared by index, so order matters as well as content. The fatal size check keeps
   // the loop from reading past a shorter table; it leaves only this lambda, so the remaining
   // tables are still compared.
   auto same = [](const auto& generator, const auto& runtime) {
      ASSERT_EQ(std::size(generator), std::size(runtime));
      for (size_t i = 0; i < std::size(runtime); ++i) {
         EXPECT_STREQ(generator[i].name, runtime[i].name);
         EXPECT_EQ(generator[i].value, runtime[i].value) << runtime[i].name;
      }
   };
   same(kKinds, kinds);
   same(kFieldFlags, fieldFlags);
   same(kMethodFlags, methodFlags);
}

} // namespace
