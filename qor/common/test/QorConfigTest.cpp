// Typed reads by dotted key against a configuration held in a string, and the log set-up.
#include "qor/common/QorConfig.h"

#include "pelion/core/Config.h"
#include "pelion/core/Logger.h"
#include "pelion/main/XmlConfig.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/test/StringConfig.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Pelion::Ref;
using Pelion::Service::Config;
using QorTest::StringConfig;

TEST(QorConfigPath, DotsOutsideBracketsBecomeSlashes) {
   const struct {
      const char* key;
      const char* path;
   } cases[] = {
       {"trace.mutex.toleranceThresholdMS", "trace/mutex/toleranceThresholdMS"},
       {"a[b.c].d", "a[b.c]/d"},
       {"x[y.z", "x[y.z"},
       {"a[b.c].d[e.f].g", "a[b.c]/d[e.f]/g"},
       {"a[b[c.d]e.f", "a[b[c.d]e/f"},
       {" a.B ", " a/B "},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(QorConfig::ToConfigPath(c.key), c.path) << c.key;
   }
}

TEST(QorConfig, ReadsTypedValuesWithDefaultsAndWarnsOnBadText) {
   StringConfig config("<n><plain>7</plain><blank> 7</blank><empty></empty><bad>12abc</bad>"
                       "<wide>4294967297</wide><huge>99999999999999999999</huge>"
                       "<negative>-9000000000</negative></n>"
                       "<b><cap>True</cap><spaced> false\t\r\n</spaced><yes>true</yes>"
                       "<word>yes</word></b><s><v>text</v></s><k><x.y>dotted</x.y></k>");
   const struct {
      const char* key;
      int64_t want;
      bool warns;
   } longs[] = {
       {"n.plain", 7, false},
       {"n.blank", 7, false},
       {"n.empty", 0, false},
       {"n.bad", 5, true},
       {"n.wide", 4294967297LL, false},
       {"n.huge", std::numeric_limits<int64_t>::max(), false},
       {"n.negative", -9000000000LL, false},
       {"n.missing", 5, false},
   };
   for (const auto& c : longs) {
      KelTest::DefaultLogCapture capture;
      EXPECT_EQ(QorConfig::GetLong(5, c.key), c.want) << c.key;
      const bool warned = capture.Text().find(std::string("[QorConfig] Invalid long property: ") +
                                              c.key) != std::string::npos;
      EXPECT_EQ(warned, c.warns) << c.key << "\n" << capture.Text();
   }

   const struct {
      const char* key;
      bool defaultValue;
      bool want;
      bool warns;
   } bools[] = {
       {"b.cap", true, true, true},      {"b.cap", false, false, true},
       {"b.spaced", true, false, false}, {"b.yes", false, true, false},
       {"b.word", false, false, true},   {"b.missing", true, true, false},
   };
   for (const auto& c : bools) {
      KelTest::DefaultLogCapture capture;
      EXPECT_EQ(QorConfig::GetBool(c.defaultValue, c.key), c.want) << c.key;
      const bool warned =
          capture.Text().find(std::string("[QorConfig] Invalid boolean property: ") + c.key) !=
          std::string::npos;
      EXPECT_EQ(warned, c.warns) << c.key << "\n" << capture.Text();
   }

   EXPECT_EQ(QorConfig::GetString("s.v", "d"), "text");
   EXPECT_EQ(QorConfig::GetString("s.missing", "d"), "d");
   EXPECT_EQ(QorConfig::GetString("s.missing"), "");
}

TEST(QorConfig, SetStringWritesTheValueAndSavesTheFile) {
   StringConfig config("<a><b>old</b></a>");
   QorConfig::SetString("a.b", "new");
   QorConfig::SetString("c.d", "made");
   EXPECT_EQ(QorConfig::GetString("a.b"), "new");
   EXPECT_NE(config.text.find("<b>new</b>"), std::string::npos) << config.text;
   EXPECT_NE(config.text.find("<d>made</d>"), std::string::npos) << config.text;
   // A node with children takes no value.
   EXPECT_ANY_THROW(QorConfig::SetString("a", "x"));
}

TEST(QorConfig, WithoutConfigurationReadsThrow) {
   Config* previous = QorConfig::SetConfig(nullptr);
   EXPECT_ANY_THROW(QorConfig::GetLong(1, "a.b"));
   QorConfig::SetConfig(previous);
}

// Runs last in this binary's order of the log set-up: it runs its steps once per process.
TEST(QordInitLogging, RepairsAnUnknownLevelAndMakesTheModuleLoggers) {
   StringConfig config("<log><level>debug</level></log>");
   Pelion::Service::Logger* defaultLogger = Pelion::Service::GetDefaultLogger();
   const int32_t before = defaultLogger->level;
   ASSERT_TRUE(Qord_InitLogging("Zembla Kelvane"));
   EXPECT_EQ(defaultLogger->GetLevelName(), "info");
   EXPECT_NE(config.text.find("<level>info</level>"), std::string::npos) << config.text;
   for (const char* name : {"featureiorm", "qorCommon", "qorCrypt", "MoVStorageObjectMgr"}) {
      EXPECT_EQ(QorGetModuleLogger(name)->GetName(), name);
      EXPECT_EQ(QorGetModuleLogger(name), QorGetModuleLogger(name));
   }
   EXPECT_EQ(QorModuleLoggerCount, 289u);
   // A second call changes nothing.
   QorConfig::SetString("log.level", "trivia");
   EXPECT_TRUE(Qord_InitLogging("Zembla Kelvane"));
   EXPECT_EQ(defaultLogger->GetLevelName(), "info");
   defaultLogger->level = before;
}

} // namespace
