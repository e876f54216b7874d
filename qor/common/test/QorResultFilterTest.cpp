// The result filter's table file and defaults, and data objects to and from XML text.
#include "qor/common/QorResultFilter.h"

#include "gen/qortest/Qortest.h"
#include "gen/tovan/Datastore/Info.h"
#include "gen/tovan/PerformanceManager/IntSeries.h"
#include "gen/tovan/host/DiskBlockInfo.h"
#include "gen/tovan/vm/ConfigOptionDescriptor.h"
#include "ostra/Array.h"
#include "ostra/Equality.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"
#include "pelion/system/test/FakeSystemFactory.h"
#include "qor/common/QorDirectories.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/QorXml.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using KelTest::ScratchDirectory;
using Pelion::Ref;

// Serves the filter file of the install directory from a scratch file.
class FilterFileFactory : public Pelion::System::Testing::FakeSystemFactory {
public:
   explicit FilterFileFactory(std::string path) : path(std::move(path)) {}
   void CreateFileReader(const std::string& wanted, Ref<Pelion::Reader>& out) override {
      platform->CreateFileReader(
          wanted == Qord_GetInstallDirectory() + "qorResultFilter.xml" ? path : wanted, out);
   }

private:
   const std::string path;
};

using Entries = std::vector<std::pair<std::string, Ref<Ostra::Any>>>;

Ref<Ostra::Any> Text(const std::string& value) {
   return Ostra::Primitive<std::string>::Create(value);
}

class QorResultFilterTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      for (const char* name : {"UtilEx", "qorResultFilter"}) {
         QorGetModuleLogger(name)->level = Pelion::Service::kLogVerbose;
      }
      Pelion::Service::GetDefaultLogger()->level = Pelion::Service::kLogVerbose;
   }
   void TearDown() override {
      Pelion::Service::GetDefaultLogger()->level = Pelion::Service::kLogInfo;
   }

   // The table as the file holds it: a SOAP-encoded array of KeyAnyValue.
   static std::string Table(const Entries& entries) {
      Ref<Ostra::DataArray<Ostra::KeyAnyValue>> table(new Ostra::DataArray<Ostra::KeyAnyValue>());
      for (const auto& [key, value] : entries) {
         Ref<Ostra::KeyAnyValue> entry(new Ostra::KeyAnyValue());
         entry->SetKey(key);
         entry->SetValue(value.Get());
         table->Append(entry.Get());
      }
      return QorOstra::SerializeToXml(table.Get(), "tovan.version.version11", false);
   }

   bool InitFrom(const std::string& fileText) {
      FilterFileFactory factory(dir.Write("filter.xml", fileText));
      Pelion::System::ScopedSystemFactory use(factory);
      return QorResultFilter::Init();
   }

   // The usual table: defaults for the base type of the test package.
   void InstallDefaults() {
      ASSERT_TRUE(InitFrom(Table({{"QorTestPart/level", Ostra::Primitive<int>::Create(5)},
                                  {"QorTestPart/kind", Text("QorTestSpecialPart")}})));
   }

   bool Logged(const std::string& line) const {
      return capture.Text().find(line) != std::string::npos;
   }

   ScratchDirectory dir;
   KelTest::DefaultLogCapture capture;
};

TEST_F(QorResultFilterTest, InitFailsOnFilesThatHoldNoTableAndKeepsTheInstalledFilter) {
   InstallDefaults();
   const Ref<QorResultFilter> installed = QorResultFilter::Get();
   ASSERT_TRUE(installed);
   Ref<Ostra::KeyAnyValue> single(new Ostra::KeyAnyValue());
   single->SetKey("QorTestPart/level");
   single->SetValue(Ostra::Primitive<int>::Create(1).Get());
   const struct {
      const char* what;
      std::string text;
      std::string reason;
   } cases[] = {
       {"empty array", Table({}), "Cannot read table from file"},
       {"single entry", QorOstra::SerializeToXml(single.Get(), "tovan.version.version11", false),
        "Cannot read table from file"},
       {"malformed", "<obj", ""},
       {"missing", "", ""},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      KelTest::DefaultLogCapture failure;
      if (std::string(c.what) == "missing") {
         FilterFileFactory factory(dir / "missing.xml");
         Pelion::System::ScopedSystemFactory use(factory);
         EXPECT_FALSE(QorResultFilter::Init());
      } else {
         EXPECT_FALSE(InitFrom(c.text));
      }
      EXPECT_NE(failure.Text().find("QorResultFilter::Init threw " + c.reason), std::string::npos)
          << failure.Text();
      EXPECT_EQ(QorResultFilter::Get(), installed);
   }
}

TEST_F(QorResultFilterTest, InitReadsTheTableAndSkipsEntriesItCannotPlace) {
   ASSERT_TRUE(InitFrom(Table({{"QorTestPart/level", Ostra::Primitive<int>::Create(1)},
                               {"QorTestMissing/level", Ostra::Primitive<int>::Create(2)},
                               {"QorTestPart/absent", Ostra::Primitive<int>::Create(3)},
                               {"QorTestPart/level", Ostra::Primitive<int>::Create(4)}})));
   EXPECT_TRUE(Logged("Looking for qor result filter at /opt/zembla/kel/kel/qorResultFilter.xml"));
   EXPECT_TRUE(Logged("Found default value for property QorTestPart/level"));
   EXPECT_TRUE(Logged("[QorResultFilter] No property QorTestMissing/level for the default"));
   EXPECT_TRUE(Logged("[QorResultFilter] No property QorTestPart/absent for the default"));
   // The later entry for the same property wins.
   Ref<Qortest::Part> part(new Qortest::Part());
   const std::string old = QorOstra::SerializeToXml(part.Get(), "tovan.version.version1", false);
   Ref<Ostra::Any> read = QorOstra::DeserializeFromXml(old, false);
   ASSERT_TRUE(read);
   EXPECT_EQ(static_cast<Qortest::Part*>(read.Get())->GetLevel(), 4);
}

// Text of an older version lacks the newer required properties: the filter fills them from
// the base type's entries, a type name from text, and logs the one without an entry.
TEST_F(QorResultFilterTest, DefaultsFillWhatOlderTextLacks) {
   InstallDefaults();
   Ref<Qortest::SpecialPart> part(new Qortest::SpecialPart());
   part->SetName("p1");
   part->SetExtra("x");
   const std::string old = QorOstra::SerializeToXml(part.Get(), "tovan.version.version1", false);
   ASSERT_EQ(old.find("level"), std::string::npos) << old;
   Ref<Ostra::Any> read = QorOstra::DeserializeFromXml(old, false);
   auto* special = dynamic_cast<Qortest::SpecialPart*>(read.Get());
   ASSERT_NE(special, nullptr);
   EXPECT_EQ(special->GetName(), "p1");
   EXPECT_EQ(*special->GetExtra(), "x");
   EXPECT_EQ(special->GetLevel(), 5);
   EXPECT_EQ(special->GetKind().GetText(), "QorTestSpecialPart");
   EXPECT_EQ(special->GetNote(), "");
   EXPECT_TRUE(Logged("[QorResultFilter] Property ")) << capture.Text();
   EXPECT_TRUE(Logged(",note not found")) << capture.Text();
}

// Three properties default to a sibling of the same object rather than to the table.
TEST_F(QorResultFilterTest, SpecialPropertiesTakeTheirSiblingsValue) {
   InstallDefaults();
   Ref<Tovan::Host::DiskBlockInfo> block(new Tovan::Host::DiskBlockInfo());
   block->SetSizeProperty(4096);
   Ref<Tovan::Vm::ConfigOptionDescriptor> option(new Tovan::Vm::ConfigOptionDescriptor());
   option->SetDefaultConfigOption(true);
   Ref<Tovan::Datastore::Info> info(new Tovan::Datastore::Info());
   info->SetMaxFileSize(1LL << 40);

   auto reread = [](Ostra::Any* value) {
      return QorOstra::DeserializeFromXml(
          QorOstra::SerializeToXml(value, "tovan.version.version1", false), false);
   };
   Ref<Ostra::Any> readBlock = reread(block.Get());
   ASSERT_TRUE(readBlock);
   EXPECT_EQ(static_cast<Tovan::Host::DiskBlockInfo*>(readBlock.Get())->GetMapLength(), 4096);
   Ref<Ostra::Any> readOption = reread(option.Get());
   ASSERT_TRUE(readOption);
   EXPECT_TRUE(
       static_cast<Tovan::Vm::ConfigOptionDescriptor*>(readOption.Get())->GetUpgradeSupported());
   Ref<Ostra::Any> readInfo = reread(info.Get());
   ASSERT_TRUE(readInfo);
   EXPECT_EQ(static_cast<Tovan::Datastore::Info*>(readInfo.Get())->GetMaxMemoryFileSize(),
             1LL << 40);
}

TEST_F(QorResultFilterTest, SerializeRoundTripsAndWritesNothingForNoObject) {
   Ref<Qortest::SpecialPart> part(new Qortest::SpecialPart());
   part->SetName("<&>");
   part->SetLevel(-3);
   // Type names are held by their dotted names and travel by their wire names.
   part->SetKind(Ostra::TypeName("qortest.Part"));
   part->SetNote("n");
   const std::string text = QorOstra::SerializeToXml(part.Get(), "tovan.version.version11", false);
   Ref<Ostra::Any> read = QorOstra::DeserializeFromXml(text, true);
   ASSERT_TRUE(read);
   EXPECT_TRUE(Ostra::AreEqual(read.Get(), part.Get())) << text;
   EXPECT_NE(text.find("<kind>QorTestPart</kind>"), std::string::npos) << text;
   EXPECT_EQ(QorOstra::SerializeToXml(nullptr, "tovan.version.version11", false), "");
   EXPECT_EQ(QorOstra::SerializeToXml(nullptr, "no.such.version", true), "");
}

TEST_F(QorResultFilterTest, DeserializeFallsBackToTheConfigurationForm) {
   InstallDefaults();
   Ref<Ostra::Any> read = QorOstra::DeserializeFromXml(
       "<ConfigRoot><val><_type>tovan.host.DiskBlockInfo</_type><size>7</size></val></ConfigRoot>",
       true);
   auto* block = dynamic_cast<Tovan::Host::DiskBlockInfo*>(read.Get());
   ASSERT_NE(block, nullptr) << capture.Text();
   EXPECT_EQ(block->GetSizeProperty(), 7);
   // The configuration form's version predates the property; the filter fills it.
   EXPECT_EQ(block->GetMapLength(), 7);
   EXPECT_TRUE(Logged("Failed to deserialize object using SOAP deserializer: "));
}

// A stored value names its own version inside "val": a property newer than the caller's version
// is then read from the text, not filled by the filter.
TEST_F(QorResultFilterTest, ConfigurationFormReadsTheValuesOwnVersion) {
   InstallDefaults();
   Ref<Ostra::Any> read = QorOstra::DeserializeFromXml(
       "<ConfigRoot><val><_ostra_config_serialize_version>tovan.version.version9"
       "</_ostra_config_serialize_version><_type>tovan.host.DiskBlockInfo</_type><size>7</size>"
       "<mapLength>3</mapLength></val></ConfigRoot>",
       true);
   auto* block = dynamic_cast<Tovan::Host::DiskBlockInfo*>(read.Get());
   ASSERT_NE(block, nullptr) << capture.Text();
   EXPECT_EQ(block->GetSizeProperty(), 7);
   EXPECT_EQ(block->GetMapLength(), 3);
}

// An array's "_length" comes from the text's sender: one that claims more elements than the
// text holds, or fewer than none, is refused before anything is built for it.
TEST_F(QorResultFilterTest, ConfigurationFormRefusesAnArrayLongerThanItsText) {
   const auto series = [](const std::string& value) {
      return "<r><val><_type>tovan.PerformanceManager.IntSeries</_type><id>"
             "<_type>tovan.PerformanceManager.MetricId</_type><counterId>1</counterId>"
             "<instance></instance></id><value><_type>long[]</_type>" +
             value + "</value></val></r>";
   };
   const struct {
      const char* what;
      std::string value;
      const char* refusal;
   } refused[] = {
       {"the largest count, no element", "<_length>2147483647</_length>",
        "array 'value' claims 2147483647 elements where its text holds 0"},
       {"one more than held", "<_length>2</_length><e id=\"0\">5</e>",
        "array 'value' claims 2 elements where its text holds 1"},
       {"negative", "<_length>-1</_length>",
        "array 'value' claims -1 elements where its text holds 0"},
   };
   for (const auto& c : refused) {
      SCOPED_TRACE(c.what);
      EXPECT_FALSE(QorOstra::DeserializeFromXml(series(c.value), true));
      EXPECT_TRUE(Logged(c.refusal)) << capture.Text();
   }

   Ref<Ostra::Any> read = QorOstra::DeserializeFromXml(
       series("<_length>2</_length><e id=\"0\">5</e><e id=\"1\">-6</e>"), true);
   auto* held = dynamic_cast<Tovan::PerformanceManager::IntSeries*>(read.Get());
   ASSERT_NE(held, nullptr) << capture.Text();
   ASSERT_NE(held->GetValue(), nullptr);
   EXPECT_EQ(held->GetValue()->GetElements(), (std::vector<long long>{5, -6}));
}

// Well-formed text that no form reads gives no object even when parse errors are asked for;
// malformed text throws only then.
TEST_F(QorResultFilterTest, DeserializeGivesNoObjectForTextNeitherFormReads) {
   EXPECT_FALSE(QorOstra::DeserializeFromXml("", true));
   EXPECT_EQ(capture.Text(), "");

   for (const bool rethrow : {false, true}) {
      SCOPED_TRACE(rethrow);
      const struct {
         const char* what;
         const char* text;
         const char* message;
      } cases[] = {
          {"wrong type",
           "<r><val><_type>tovan.host.DiskBlockInfo</_type><size>big</size></val></r>",
           "Failed to deserialize object using Config deserializer: "},
          {"missing required", "<r><val><_type>tovan.host.DiskBlockInfo</_type></val></r>",
           "Failed to deserialize object using Config deserializer: "},
      };
      for (const auto& c : cases) {
         SCOPED_TRACE(c.what);
         EXPECT_FALSE(QorOstra::DeserializeFromXml(c.text, rethrow));
         EXPECT_TRUE(Logged(c.message)) << capture.Text();
      }
   }

   EXPECT_FALSE(QorOstra::DeserializeFromXml("neither <form", false));
   EXPECT_TRUE(Logged("Failed to deserialize object using SOAP deserializer: "));
   EXPECT_TRUE(Logged("Failed to load XMLStringConfig ")) << capture.Text();
   EXPECT_THROW(QorOstra::DeserializeFromXml("neither <form", true), Pelion::Exception);
}

} // namespace
