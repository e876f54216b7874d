// Partial updates by property path: the walk through fields, keyed arrays and links, and the
// change at its last step.
#include "ostra/propertyCache/PathUpdate.h"
#include "ostra/propertyCache/test/CacheTestSupport.h"

#include "ostra/Equality.h"
#include "ostra/TextDump.h"
#include "pelion/core/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Ostra::CacheTesting {
namespace {

struct PathCase {
   const char* path;
   Op op;
   std::function<Ref<Any>()> value;
   bool applied;
   bool changed;
   // The walk's error text when it fails.
   const char* error;
   // How the configuration must look afterwards (starting from NewConfig).
   std::function<void(Cachetest::Config*)> expect;
};

Ref<Any> None() {
   return nullptr;
}

void Unchanged(Cachetest::Config* config) {
   EXPECT_TRUE(AreEqual(config, NewConfig().Get()));
}

class PathUpdateTest : public CacheTest {
protected:
   // Applies the change to a fresh configuration, the root value of "config".
   bool Apply(const std::string& path, Op op, Any* value, bool& changed, std::string& error) {
      config = NewConfig();
      Ref<Change> change = NewChange(path, op, value);
      return PropertyCacheInt::ApplyPath(config.Get(), change.Get(), changed, error);
   }

   Ref<Cachetest::Config> config;
};

TEST_F(PathUpdateTest, AppliesOrRefusesTheLastStepByTheKindOfItsPlace) {
   const std::vector<PathCase> cases = {
       // Fields of nested data objects and of keyed elements.
       {"config.name", Op::assign, [] { return Text("renamed"); }, true, true, "",
        [](Cachetest::Config* c) { EXPECT_EQ(c->GetName(), "renamed"); }},
       {"config.name", Op::assign, [] { return Text("vm"); }, true, false, "", Unchanged},
       {"config.memory", Op::add, [] { return Int(64); }, true, true, "",
        [](Cachetest::Config* c) { EXPECT_EQ(c->GetMemory(), Pelion::Optional<int>(64)); }},
       {"config.hardware.devices[4000].label", Op::assign, [] { return Text("cdrom"); }, true, true,
        "",
        [](Cachetest::Config* c) {
           EXPECT_EQ(c->GetHardware()->GetDevices()->Get(0)->GetLabel(), "cdrom");
        }},
       {"config.hardware.devices[4000].label", Op::assign, [] { return Text("disk"); }, true, false,
        "", Unchanged},
       {"config.items[\"b\"].value", Op::remove, None, true, true, "",
        [](Cachetest::Config* c) { EXPECT_FALSE(c->GetItems()->Get(1)->GetValue().IsSet()); }},
       {"config.name", Op::assign, [] { return Int(5); }, false, false,
        "Wrong property type int for config.name (name):", Unchanged},
       // Arrays of keyed data objects: an add appends even over a key that is there.
       {"config.items[\"a\"]", Op::add, [] { return Ref<Any>(NewItem("a", 9)); }, true, true, "",
        [](Cachetest::Config* c) {
           ASSERT_EQ(c->GetItems()->GetLength(), 3u);
           EXPECT_EQ(c->GetItems()->Get(2)->GetValue(), Pelion::Optional<int>(9));
        }},
       {"config.items[\"a\"]", Op::remove, None, true, true, "",
        [](Cachetest::Config* c) {
           ASSERT_EQ(c->GetItems()->GetLength(), 1u);
           EXPECT_EQ(c->GetItems()->Get(0)->GetKey(), "b");
        }},
       {"config.items[\"b\"]", Op::assign, [] { return Ref<Any>(NewItem("b", 2)); }, true, false,
        "", Unchanged},
       {"config.items[\"b\"]", Op::assign, [] { return Ref<Any>(NewItem("b", 5)); }, true, true, "",
        [](Cachetest::Config* c) { EXPECT_EQ(c->GetItems()->Get(1)->GetValue(), 5); }},
       {"config.items[\"zz\"]", Op::remove, None, false, false, "No data object found for key zz",
        Unchanged},
       {"config.hardware.devices[4001]", Op::remove, None, false, false,
        "No data object found for 4001", Unchanged},
       {"config.items[\"b\"]", Op::assign, [] { return Text("not an item"); }, false, false,
        "Object must be either a data object or a fault, but it is 8", Unchanged},
       {"config.items[\"b\"]", Op::assign, None, false, false, "No value to assign", Unchanged},
       {"config.items.length", Op::assign, [] { return Int(0); }, true, false, "", Unchanged},
       // Plain values, found by equality; any operation but add erases the first match.
       {"config.numbers[7]", Op::assign, [] { return Int(1); }, true, true, "",
        [](Cachetest::Config* c) {
           EXPECT_EQ(c->GetNumbers()->GetElements(), (std::vector<int>{8, 7}));
        }},
       {"config.numbers[9]", Op::add, [] { return Int(9); }, true, true, "",
        [](Cachetest::Config* c) {
           EXPECT_EQ(c->GetNumbers()->GetElements(), (std::vector<int>{7, 8, 7, 9}));
        }},
       {"config.numbers[6]", Op::remove, None, false, false, "No int found for 6", Unchanged},
       {"config.numbers[6]", Op::add, None, false, false, "No value to add", Unchanged},
       {"config.labels[\"y\"]", Op::remove, None, true, true, "",
        [](Cachetest::Config* c) {
           EXPECT_EQ(c->GetLabels()->GetElements(), (std::vector<std::string>{"x"}));
        }},
       {"config.labels[\"q\"]", Op::remove, None, false, false, "No string found for key q",
        Unchanged},
       // References, found by id.
       {"config.hosts[\"host-1\"]", Op::assign, [] { return Ref<Any>(HostRef("host-1")); }, true,
        false, "", Unchanged},
       {"config.hosts[\"host-1\"]", Op::remove, None, true, true, "",
        [](Cachetest::Config* c) { EXPECT_EQ(c->GetHosts()->GetLength(), 0u); }},
       {"config.hosts[\"host-2\"]", Op::add, [] { return Ref<Any>(HostRef("host-2")); }, true, true,
        "", [](Cachetest::Config* c) { EXPECT_EQ(c->GetHosts()->Get(1)->GetId(), "host-2"); }},
       {"config.hosts[\"host-9\"]", Op::remove, None, false, false, "Moref host-9 not found",
        Unchanged},
       // A link field names an object of the same value by its key.
       {"config.boot.label", Op::assign, [] { return Text("first"); }, true, true, "",
        [](Cachetest::Config* c) {
           EXPECT_EQ(c->GetItems()->Get(0)->GetLabel().GetValue(), "first");
        }},
   };
   for (const PathCase& test : cases) {
      SCOPED_TRACE(std::string(test.path) + " op " + std::to_string(static_cast<int>(test.op)));
      bool changed = true;
      std::string error = "stale";
      Ref<Any> value = test.value();
      EXPECT_EQ(Apply(test.path, test.op, value.Get(), changed, error), test.applied);
      EXPECT_EQ(changed, test.changed);
      EXPECT_EQ(error.substr(0, std::string(test.error).size()), test.error);
      test.expect(config.Get());
   }
}

TEST_F(PathUpdateTest, PathsThatDoNotFitTheValueThrow) {
   const std::vector<std::pair<const char*, Op>> invalid = {
       {"config", Op::assign},                            // no element below the property
       {"config.bogus", Op::assign},                      // no such field
       {"config.name.first", Op::assign},                 // a name step on a text
       {"config.items[3]", Op::remove},                   // an int key where "key" is a text
       {"config.hardware.devices[\"4000\"]", Op::remove}, // a text key where it is an int
       {"config.items.size", Op::assign},                 // a name after an array but "length"
       {"config.plain[1]", Op::remove},                   // elements without "key"
       {"config.longKeyed[1]", Op::remove},               // a "key" of another type
       {"config.numbers[7].x", Op::assign},               // a step after a plain element
       {"config.hosts[\"host-1\"].name", Op::assign},     // and after a reference
       {"config.numbers[x]", Op::remove},                 // a malformed integer key
   };
   for (const auto& [path, op] : invalid) {
      SCOPED_TRACE(path);
      bool changed = false;
      std::string error;
      EXPECT_THROW(Apply(path, op, Int(1).Get(), changed, error), Core::InvalidProperty::Exception);
      EXPECT_TRUE(AreEqual(config.Get(), NewConfig().Get()));
   }

   // A value on the way that is unset, and a link key that names nothing.
   bool changed = false;
   std::string error;
   config = NewConfig();
   config->SetHardware(nullptr);
   Ref<Change> change = NewChange("config.hardware.cpus", Op::assign, Int(3).Get());
   EXPECT_THROW(PropertyCacheInt::ApplyPath(config.Get(), change.Get(), changed, error),
                Core::InvalidProperty::Exception);
   config->SetBoot("nothing");
   change = NewChange("config.boot.label", Op::assign, Text("x").Get());
   EXPECT_THROW(PropertyCacheInt::ApplyPath(config.Get(), change.Get(), changed, error),
                Core::InvalidProperty::Exception);
}

TEST_F(PathUpdateTest, ValuesOfTheWrongClassThrowATypeMismatch) {
   const std::vector<std::pair<const char*, Ref<Any>>> wrong = {
       {"config.numbers[3]", Text("3")},
       {"config.hosts[\"host-2\"]", Text("host-2")},
       // An element of another data type would break the array's typed readers.
       {"config.items[\"d\"]", NewDevice(1, "d")},
       {"config.hardware.devices[1]", NewItem("1", 1)},
   };
   for (const auto& [path, value] : wrong) {
      SCOPED_TRACE(path);
      bool changed = false;
      std::string error;
      EXPECT_THROW(Apply(path, Op::add, value.Get(), changed, error),
                   Pelion::TypeMismatchException);
      EXPECT_TRUE(AreEqual(config.Get(), NewConfig().Get()));
   }
}

} // namespace
} // namespace Ostra::CacheTesting
