// Values read back from the configuration form.
#include "ostra/ConfigReader.h"
#include "gen/ostratest/Ostratest.h"
#include "ostra/Array.h"
#include "ostra/DataField.h"
#include "ostra/Equality.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Ostra::Any;
using Pelion::Ref;
using Keys = std::vector<std::pair<std::string, std::string>>;

class ConfigReaderTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      v1 = Ostra::GetVersion("ostratest.version.v1");
      v2 = Ostra::GetVersion("ostratest.version.v2");
   }

   // A view holding `keys` below "val".
   static Ref<Pelion::Service::Config::View> View(const Keys& keys) {
      Ref<Pelion::Service::Config> config;
      Pelion::Service::CreateScratchConfig(config);
      Ref<Pelion::Service::Config::View> root;
      config->GetRootView(root);
      for (const auto& [path, value] : keys) {
         root->SetString("val/" + path, value);
      }
      Ref<Pelion::Service::Config::View> view;
      root->GetView("val", view);
      keep.push_back(config);
      return view;
   }

   Ref<Any> Read(const Keys& keys, const Ostra::Version* version,
                 Ostra::UnsetFieldList* unset = nullptr) {
      Ref<Pelion::Service::Config::View> view = View(keys);
      Ref<Any> out;
      Ostra::DeserializeFromConfig(out, *view, "", false, unset, version);
      return out;
   }

   // The required fields of a Sample (and "where", new in v2).
   static Keys SampleKeys() {
      return {{"_type", "ostratest.Sample"},
              {"flag", "true"},
              {"small", "-5"},
              {"medium", "300"},
              {"count", "7"},
              {"big", "9223372036854775807"},
              {"ratio", "1.5"},
              {"precise", "1e-09"},
              {"text", "t"},
              {"when", "2026-12-27T10:00:00Z"},
              {"blob", "0aff"},
              {"typeName", "ostratest.Item"},
              {"methodName", "m"},
              {"path", "a.b"},
              {"op", "remove"},
              {"where", "urn:w"}};
   }

   static Keys With(Keys keys, const Keys& more) {
      keys.insert(keys.end(), more.begin(), more.end());
      return keys;
   }

   static Keys Without(Keys keys, const std::string& key) {
      std::erase_if(keys, [&](const auto& entry) { return entry.first == key; });
      return keys;
   }

   static inline std::vector<Ref<Pelion::Service::Config>> keep;
   const Ostra::Version* v1 = nullptr;
   const Ostra::Version* v2 = nullptr;
};

TEST_F(ConfigReaderTest, ReadsEveryPlainKindNestedObjectsAndArrays) {
   Ref<Any> value = Read(With(SampleKeys(), {{"maybe", "false"},
                                             {"item/_type", "ostratest.Dynamic"},
                                             {"item/key", "k"},
                                             {"item/own", "o"},
                                             {"numbers/_length", "2"},
                                             {"numbers/_type", "int[]"},
                                             {"numbers/e[0]", "4"},
                                             {"numbers/e[1]", "5"},
                                             {"ops/_length", "1"},
                                             {"ops/_type", "ostratest.Change.Op[]"},
                                             {"ops/e[0]", "assign"},
                                             {"anything/_type", "long"},
                                             {"anything/_value", "-3"},
                                             {"widget/_type", "ostratest.Widget"},
                                             {"widget/moid", "w-1"}}),
                         v2);
   auto* sample = dynamic_cast<Ostratest::Sample*>(value.Get());
   ASSERT_NE(sample, nullptr);
   EXPECT_TRUE(sample->GetFlag());
   EXPECT_EQ(sample->GetSmall(), -5);
   EXPECT_EQ(sample->GetMedium(), 300);
   EXPECT_EQ(sample->GetBig(), 9223372036854775807LL);
   EXPECT_EQ(sample->GetRatio(), 1.5f);
   EXPECT_EQ(sample->GetPrecise(), 1e-9);
   EXPECT_EQ(sample->GetBlob(), (std::vector<unsigned char>{0x0a, 0xff}));
   EXPECT_EQ(sample->GetWhen().hour, 10);
   EXPECT_EQ(sample->GetOp(), Ostratest::ChangeOp::remove);
   EXPECT_EQ(sample->GetPath().GetText(), "a.b");
   ASSERT_NE(dynamic_cast<Ostratest::Dynamic*>(sample->GetItem()), nullptr);
   EXPECT_EQ(sample->GetItem()->GetKey(), "k");
   EXPECT_EQ(sample->GetNumbers()->GetElements(), (std::vector<int>{4, 5}));
   EXPECT_EQ(sample->GetOps()->GetElements(),
             (std::vector<Ostratest::ChangeOp>{Ostratest::ChangeOp::assign}));
   EXPECT_TRUE(
       Ostra::AreEqual(sample->GetAnything(), Ostra::Primitive<long long>::Create(-3).Get()));
   ASSERT_NE(sample->GetWidget(), nullptr);
   EXPECT_EQ(sample->GetWidget()->GetId(), "w-1");
   EXPECT_FALSE(sample->GetLimit().IsSet());
   EXPECT_EQ(sample->GetRequired()->GetLength(), 0u);
}

TEST_F(ConfigReaderTest, MissingAndMismatchedValues) {
   EXPECT_FALSE(Read({{"other", "x"}}, v2));
   try {
      Read(Without(SampleKeys(), "count"), v2);
      FAIL();
   } catch (const Pelion::NotInitializedException& e) {
      EXPECT_STREQ(e.what(), "Not initialized: int count");
   }
   EXPECT_THROW(Read(With(SampleKeys(), {{"item/_type", "ostratest.Device"}}), v2),
                Pelion::TypeMismatchException);
   EXPECT_THROW(Read({{"_type", "no.such.Type"}}, v2), Pelion::TypeMismatchException);
   EXPECT_THROW(
       Read(With(SampleKeys(), {{"numbers/_length", "1"}, {"numbers/_type", "long[]"}}), v2),
       Pelion::TypeMismatchException);
   // A reference naming a type that is not a managed type.
   EXPECT_THROW(Read(With(SampleKeys(), {{"widgets/_length", "1"},
                                         {"widgets/_type", "ostratest.Widget[]"},
                                         {"widgets/e[0]/_type", "ostratest.Item"},
                                         {"widgets/e[0]/moid", "w"}}),
                     v2),
                Ostra::Fault::InvalidType::Exception);
   try {
      Read(With(Without(SampleKeys(), "op"), {{"op", "bogus"}}), v2);
      FAIL();
   } catch (const Pelion::InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : ostratest.Change.Op.op");
   }
   try {
      Read({{"_type", "ostratest.Change.Op"}, {"_value", "bogus"}}, v2);
      FAIL();
   } catch (const Pelion::InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : ostratest.Change.Op.");
   }
}

TEST_F(ConfigReaderTest, LinkablesWithOneKeyAreOneObject) {
   Ref<Any> value = Read(With(SampleKeys(), {{"items/_length", "2"},
                                             {"items/_type", "ostratest.Item[]"},
                                             {"items/e[0]/_type", "ostratest.Item"},
                                             {"items/e[0]/key", "a"},
                                             {"items/e[1]/_type", "ostratest.Item"},
                                             {"items/e[1]/key", "a"}}),
                         v2);
   auto* sample = dynamic_cast<Ostratest::Sample*>(value.Get());
   ASSERT_NE(sample, nullptr);
   ASSERT_EQ(sample->GetItems()->GetLength(), 2u);
   EXPECT_EQ(sample->GetItems()->Get(0), sample->GetItems()->Get(1));
   EXPECT_THROW(Read(With(SampleKeys(), {{"items/_length", "1"},
                                         {"items/_type", "ostratest.Item[]"},
                                         {"items/e[0]/_type", "ostratest.Item"}}),
                     v2),
                Pelion::NotInitializedException);
}

TEST_F(ConfigReaderTest, FieldsNewerThanTheVersionAreListedNotRead) {
   Keys keys = Without(SampleKeys(), "where");
   Ostra::UnsetFieldList unset;
   Ref<Any> value = Read(keys, v1, &unset);
   ASSERT_TRUE(value);
   ASSERT_EQ(unset.size(), 1u);
   EXPECT_EQ(unset[0].first->GetName(), "where");
   EXPECT_EQ(unset[0].second.Get(), value.Get());
   EXPECT_THROW(Read(keys, v2), Pelion::NotInitializedException);
   // The stored version overrides the caller's.
   unset.clear();
   EXPECT_TRUE(
       Read(With(keys, {{"_ostra_config_serialize_version", "ostratest.version.v1"}}), v2, &unset));
   EXPECT_EQ(unset.size(), 1u);
}

} // namespace
