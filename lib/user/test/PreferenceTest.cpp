// Preference layers: which files are read, and which layer answers a lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "lib/user/preference.h"
#include "lib/user/preferenceState.h"
#include "testsupport/BaseLogCapture.h"
#include "testsupport/ScratchDirectory.h"

namespace {

bool fakeSetUid = false;

class PreferenceTest : public ::testing::Test {
protected:
   void SetUp() override {
      saved_ = preferencePlatform;
      systemConfig_ = dir_.Path() + "/etc/config";
      libDir_ = dir_.Path() + "/lib";
      preferencePlatform.systemConfigFile = systemConfig_.c_str();
      preferencePlatform.defaultLibDir = libDir_.c_str();
      preferencePlatform.isSetUid = [] { return fakeSetUid; };
      fakeSetUid = false;
      const char* home = getenv("HOME");
      hadHome_ = home != nullptr;
      oldHome_ = hadHome_ ? home : "";
      setenv("HOME", (dir_.Path() + "/home").c_str(), 1);
   }
   void TearDown() override {
      if (state_ != nullptr) {
         PreferenceDestroyState(state_);
      }
      preferencePlatform = saved_;
      if (hadHome_) {
         setenv("HOME", oldHome_.c_str(), 1);
      } else {
         unsetenv("HOME");
      }
   }

   void Write(const std::string& relative, const std::string& text) { dir_.Write(relative, text); }
   void Create() {
      if (state_ != nullptr) {
         PreferenceDestroyState(state_);
      }
      state_ = PreferenceCreateState();
   }
   std::string Get(const char* name, const char* defaultValue = "(default)") {
      const void* v = PreferenceStateGet(state_, &defaultValue, DICT_STRING, name);
      const char* text = *static_cast<char* const*>(v);
      return text != nullptr ? text : "(null)";
   }

   KelTest::ScratchDirectory dir_;
   PreferenceState* state_ = nullptr;

private:
   PreferencePlatform saved_;
   std::string systemConfig_, libDir_, oldHome_;
   bool hadHome_ = false;
};

int Count(const std::vector<std::string>& lines, const std::string& text) {
   return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
   }));
}

TEST_F(PreferenceTest, EarlierLayersWin) {
   Write("etc/config", "tls.ciphers = system\ntls.protocols = system\nonlySystem = s\n");
   Write("home/.zembla/config", "tls.ciphers = userConfig\ntls.protocols = userConfig\n");
   Write("home/.zembla/preferences", "tls.protocols = userPrefs\n");
   Write("lib/config", "tls.ciphers = siteConfig\nonlySite = c\nonlySystem = c\n");
   Create();
   EXPECT_EQ(Get("tls.ciphers"), "userConfig");
   EXPECT_EQ(Get("tls.protocols"), "userPrefs");
   EXPECT_EQ(Get("onlySystem"), "s");
   EXPECT_EQ(Get("onlySite"), "c");
   EXPECT_EQ(Get("TLS.Ciphers"), "userConfig");

   Write("lib/settings", "tls.ciphers = siteSettings\n");
   Create();
   EXPECT_EQ(Get("tls.ciphers"), "siteSettings");
   EXPECT_EQ(Get("tls.protocols"), "userPrefs");
}

TEST_F(PreferenceTest, SystemConfigCanTurnUserFilesOff) {
   Write("etc/config", "disableUserPreferences = TRUE\ntls.ciphers = system\n");
   Write("home/.zembla/config", "tls.ciphers = user\nonlyUser = u\n");
   KelTest::BaseLogCapture log;
   Create();
   EXPECT_TRUE(KelTest::AnyContains(
       log.Take(), "PREF Disabling user preferences because disableUserPreferences is set."));
   EXPECT_EQ(Get("tls.ciphers"), "system");
   EXPECT_EQ(Get("onlyUser"), "(default)");
}

TEST_F(PreferenceTest, LibdirPlacesTheSiteFiles) {
   std::string opt = dir_.Path() + "/opt";
   Write("etc/config", "libdir = \"" + opt + "\"\n");
   Write("opt/settings", "fromSettings = yes\n");
   Write("opt/config", "fromConfig = yes\n");
   Write("lib/settings", "fromDefaultLib = yes\n");
   Create();
   EXPECT_EQ(Get("fromSettings"), "yes");
   EXPECT_EQ(Get("fromConfig"), "yes");
   EXPECT_EQ(Get("fromDefaultLib"), "(default)");
}

TEST_F(PreferenceTest, SetUidProcessIgnoresTheHomeDirectory) {
   Write("home/.zembla/config", "tmpDirectory = /home/tmp\n");
   fakeSetUid = true;
   KelTest::BaseLogCapture log;
   Create();
   EXPECT_EQ(Count(log.Take(), "setuid: ignoring user's config and preferences\n"), 1);
   EXPECT_EQ(Get("tmpDirectory", nullptr), "(null)");
}

TEST_F(PreferenceTest, UndefinedNameKeepsItsFirstDefault) {
   Create();
   EXPECT_EQ(Get("tmpDirectory", "/first"), "/first");
   EXPECT_EQ(Get("tmpDirectory", "/second"), "/first");
   EXPECT_EQ(Get("unset", nullptr), "(null)");
   EXPECT_EQ(Get("unset", "now"), "now");
}

TEST_F(PreferenceTest, BadOrMissingFilesAreLoggedAndReadAsFarAsPossible) {
   Write("etc/config", "tls.ciphers = kept\nthis is not a line\ntls.protocols = lost\n");
   KelTest::BaseLogCapture log;
   Create();
   std::vector<std::string> lines = log.Take();
   EXPECT_EQ(Count(lines, "PREF Optional preferences file not found at " + dir_.Path() +
                              "/etc/config. Using default values.\n"),
             1);
   EXPECT_EQ(Count(lines, "PREF Optional preferences file not found at " + dir_.Path() +
                              "/home/.zembla/preferences. Using default values.\n"),
             1);
   EXPECT_EQ(Get("tls.ciphers"), "kept");
   EXPECT_EQ(Get("tls.protocols"), "(default)");

   bool noDefault = false;
   int32_t zero = 0;
   Write("home/.zembla/config", "flag = maybe\ncount = 12abc\n");
   Create();
   EXPECT_FALSE(
       *static_cast<const bool*>(PreferenceStateGet(state_, &noDefault, DICT_BOOL, "flag")));
   EXPECT_EQ(*static_cast<const int32_t*>(PreferenceStateGet(state_, &zero, DICT_LONG, "count")),
             0);
}

// The only test that touches the process-wide preferences.
TEST_F(PreferenceTest, ProcessPreferencesUseDefaultsUntilInit) {
   Write("etc/config", "tls.ciphers = configured\n");
   KelTest::BaseLogCapture log;
   char* early = Preference_GetString("builtIn", "tls.ciphers");
   EXPECT_STREQ(early, "builtIn");
   free(early);
   EXPECT_TRUE(
       KelTest::AnyContains(log.Take(), "PREF early PreferenceGet(tls.ciphers), using default\n"));
   EXPECT_EQ(Preference_GetString(nullptr, "tls.ciphers"), nullptr);

   EXPECT_TRUE(Preference_Init());
   EXPECT_TRUE(Preference_Init());
   char* value = Preference_GetString("builtIn", "tls.ciphers");
   EXPECT_STREQ(value, "configured");
   free(value);
}

} // namespace
