// Level rules of the log manager: registration, exact and prefix rules, configuration.
#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/LogManagerImpl.h"
#include "pelion/core/Logger.h"
#include "pelion/system/NullWriter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace Pelion::Service;
using Pelion::Ref;

// Drives a log manager through a tree of loggers whose output discards its text, so that only
// levels matter. SetUp gives the root logger the manager under test, and loggers made by Child
// below that root are registered with the same manager. SetLevel and Configure then add rules,
// which reach loggers already registered as well as ones registered later, and Levels reads the
// result back. gtest builds a new fixture for each TEST_F, so no rule leaks from one of those
// cases into another.
class LogManagerTest : public testing::Test {
protected:
   void SetUp() override {
      manager = new LogManagerImpl();
      Ref<Pelion::Writer> sink(new Pelion::NullWriter());
      CreateLoggerForWriter(sink.Get(), "null", "root", manager.Get(), root);
   }
   // Level 0 means no level of its own: the child takes the level its parent has at that moment.
   Ref<Logger> Child(const char* name, int32_t level = 0) {
      Ref<Logger> child;
      CreateLogger(root.Get(), name, level, child);
      return child;
   }
   LogManager::LevelList Levels(const std::string& prefix = "") {
      LogManager::LevelList out;
      manager->GetLoggerLevels(prefix, out);
      return out;
   }

   Ref<LogManagerImpl> manager;
   Ref<Logger> root;
};

using LevelList = LogManager::LevelList;

TEST_F(LogManagerTest, ChildStartsWithItsParentsLevelOnly) {
   root->level = 16;
   Ref<Logger> copied = Child("copied");
   Ref<Logger> own = Child("own", 64);
   EXPECT_EQ(copied->level, 16);
   EXPECT_EQ(own->level, 64);
   // The level was copied at creation, so a later change of the root's level does not reach the
   // child.
   root->level = 32;
   EXPECT_EQ(copied->level, 16);
   EXPECT_EQ(copied->GetOutput(), root->GetOutput());
}

TEST_F(LogManagerTest, PrefixRuleCoversEveryNameStartingWithIt) {
   Ref<Logger> x = Child("x"), xy = Child("x.y"), xz = Child("xz"), other = Child("y");
   // The exact rule goes in first, so that the newer prefix rule on "x" has something to override.
   manager->SetLevel("x.y", "error", false);
   EXPECT_EQ(xy->GetLevelName(), "error");
   // The prefix is compared as plain text, and a dot has no meaning in it: "xz" is covered just as
   // "x.y" is.
   manager->SetLevel("x", "trivia", true);
   for (Logger* logger : {x.Get(), xy.Get(), xz.Get()}) {
      EXPECT_EQ(logger->GetLevelName(), "trivia") << logger->GetName();
   }
   EXPECT_EQ(other->GetLevelName(), "verbose");
   // Rules are kept, so a logger created after the rule still gets its level.
   EXPECT_EQ(Child("x.y.later")->GetLevelName(), "trivia");
}

TEST_F(LogManagerTest, LastMatchingRuleWins) {
   manager->SetLevel("a", "info", true);
   // For "a" both rules match and the newer one decides; "ab" matches only the prefix rule and
   // stays at info.
   manager->SetLevel("a", "error", false);
   EXPECT_EQ(Child("a")->GetLevelName(), "error");
   EXPECT_EQ(Child("ab")->GetLevelName(), "info");
   // A newer prefix rule supersedes the exact rule it covers.
   manager->SetLevel("a", "trivia", true);
   EXPECT_EQ(Child("a")->GetLevelName(), "trivia");
}

TEST_F(LogManagerTest, EmptyLevelNameChangesNothing) {
   manager->SetLevel("a", "error", false);
   manager->SetLevel("a", "", false);
   EXPECT_EQ(Child("a")->GetLevelName(), "error");
}

TEST_F(LogManagerTest, QuietLoggersKeepTheirLevelUntilRegisteredAgain) {
   Ref<Logger> quiet = Child("q", 1);
   // The rule is recorded but skips the live logger at level 1. A second "q" that also asks for 1
   // is matched on registration and gets 64, trivia.
   manager->SetLevel("q", "trivia", false);
   EXPECT_EQ(quiet->level, 1);
   EXPECT_EQ(Child("q", 1)->level, 64);
}

TEST_F(LogManagerTest, UnknownLevelNameIsRecordedButChangesNoLevel) {
   Ref<Logger> a = Child("a");
   manager->SetLevel("a", "loud", false);
   EXPECT_EQ(a->GetLevelName(), "verbose");
   // The listing gives the name the rule recorded, while the logger itself stays at verbose.
   EXPECT_EQ(Levels("a"), (LevelList{{"a", "loud"}}));
   EXPECT_FALSE(a->SetLevelByName("Info"));
   EXPECT_TRUE(a->SetLevelByName("info"));
   EXPECT_EQ(a->level, 16);
}

TEST_F(LogManagerTest, ListsRegisteredLoggersByName) {
   Ref<Logger> b = Child("b", 8), a1 = Child("a"), a2 = Child("a", 4);
   LevelList all = Levels();
   // Loggers of one name come in no fixed order.
   std::sort(all.begin(), all.begin() + 2);
   EXPECT_EQ(all,
             (LevelList{{"a", "error"}, {"a", "verbose"}, {"b", "warning"}, {"root", "verbose"}}));
   // The manager's list does not keep a logger alive: dropping the last reference takes its entry
   // out.
   a2 = nullptr;
   EXPECT_EQ(Levels("a"), (LevelList{{"a", "verbose"}}));
}

TEST_F(LogManagerTest, ConfigureReadsLevelEntries) {
   Ref<Config> config;
   CreateScratchConfig(config);
   Ref<Config::View> view;
   config->GetRootView(view);
   view->SetString("level[0000]/logName", "p");
   view->SetString("level[0000]/logLevel", "error");
   // Only entry 0 is a prefix rule, so "p" reaches "pq". Entry 1 leaves the flag out and misses
   // "exact2". Entry 2 has no level and changes nothing.
   view->SetBool("level[0000]/prefix", true);
   view->SetString("level[0001]/logName", "exact");
   view->SetString("level[0001]/logLevel", "trivia");
   view->SetString("level[0002]/logName", "skipped");
   Ref<Logger> p = Child("pq"), exact = Child("exact"), exactLonger = Child("exact2"),
               skipped = Child("skipped");
   manager->Configure(config.Get());
   // A null configuration is accepted and leaves the rules just read in force.
   manager->Configure(nullptr);
   EXPECT_EQ(p->GetLevelName(), "error");
   EXPECT_EQ(exact->GetLevelName(), "trivia");
   EXPECT_EQ(exactLonger->GetLevelName(), "verbose");
   EXPECT_EQ(skipped->GetLevelName(), "verbose");
}

class ForeignManager : public LogManager, public Pelion::ObjectImpl {
public:
   void SetLevel(const std::string&, const std::string&, bool) override {}
   void Configure(Config*) override {}
   void GetLoggerLevels(const std::string&, LevelList&) override {}
};

TEST(LogManager, RootLoggerRefusesAForeignManager) {
   Ref<ForeignManager> foreign(new ForeignManager());
   Ref<Logger> logger;
   // The manager must be a LogManagerImpl; any other implementation is refused before the out
   // reference is set.
   EXPECT_THROW(CreateRootLogger({}, "r", foreign.Get(), logger), Pelion::TypeMismatchException);
   EXPECT_FALSE(logger);
}

TEST(LogManager, DefaultLoggerIsRegisteredAtVerbose) {
   Logger* logger = GetDefaultLogger();
   EXPECT_EQ(logger, GetDefaultLogger());
   EXPECT_EQ(logger->GetName(), "Default");
   LevelList levels;
   GetDefaultLogManager()->GetLoggerLevels("Default", levels);
   EXPECT_EQ(levels, (LevelList{{"Default", "verbose"}}));
}

} // namespace
