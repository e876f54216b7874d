#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "lib/misc/util.h"
#include "testsupport/BaseLogCapture.h"

namespace {

// Sets or unsets a variable for the life of the object.
class ScopedEnv {
public:
   ScopedEnv(const char* name, const char* value) : name_(name) {
      if (const char* old = getenv(name)) {
         old_ = old;
      }
      value ? setenv(name, value, 1) : unsetenv(name);
   }
   ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
   const char* name_;
   std::optional<std::string> old_;
};

std::string Expand(const char* in) {
   char* out = Util_ExpandString(in);
   std::string s = out ? out : "(null)";
   free(out);
   return s;
}

} // namespace

TEST(UtilExpandString, ExpandsTildeAndVariables) {
   ScopedEnv home("HOME", "/home/a");
   ScopedEnv nope("NOPE", nullptr);
   ScopedEnv pid("PID", nullptr);
   ScopedEnv pidLower("pid", nullptr);
   ScopedEnv set("MISC_X", "val");
   const std::string myPid = std::to_string(getpid());

   const std::pair<const char*, std::string> kCases[] = {
       {"~/x", "/home/a/x"},
       {"~", "/home/a"},
       {"plain/path", "plain/path"},
       {"a$", "a$"},           // a lone dollar sign stays
       {"${HOME}", "${HOME}"}, // braces are not syntax
       {"$MISC_X/$MISC_X.d", "val/val.d"},
       {"$MISC_X-1", "val-1"},
       {"$PID.log", myPid + ".log"},
       {"/p/$pid", "/p/" + myPid},
       {"x~/y", "x~/y"}, // only a leading tilde expands
       {"/a/~$MISC_X", "/a/~val"},
   };
   for (const auto& [in, want] : kCases) {
      SCOPED_TRACE(in);
      EXPECT_EQ(Expand(in), want);
   }
}

TEST(UtilExpandString, UnsetVariableExpandsToNothingAndLogs) {
   ScopedEnv nope("NOPE", nullptr);
   KelTest::BaseLogCapture log;
   EXPECT_EQ(Expand("$NOPE/x"), "/x");
   EXPECT_TRUE(log.Contains("Environment variable 'NOPE' not defined in '$NOPE/x'.\n"));
}

TEST(UtilExpandString, UserFallsBackToThePasswordEntry) {
   ScopedEnv user("USER", nullptr);
   struct passwd* pw = getpwuid(getuid());
   EXPECT_EQ(Expand("/h/$USER"), std::string("/h/") + (pw ? pw->pw_name : "unknown"));
}

TEST(UtilExpandString, TildeUserUsesThatUsersHome) {
   struct passwd* pw = getpwuid(0);
   ASSERT_NE(pw, nullptr);
   std::string name = pw->pw_name;
   std::string dir = pw->pw_dir;
   EXPECT_EQ(Expand(("~" + name + "/x").c_str()), dir + "/x");

   KelTest::BaseLogCapture log;
   EXPECT_EQ(Expand("~nosuchmiscuser/x"), "~nosuchmiscuser/x");
   EXPECT_TRUE(log.Contains("Could not get passwd for user 'nosuchmiscuser'.\n"));
}

TEST(UtilExpandString, TildeWithoutHomeIsKept) {
   ScopedEnv home("HOME", nullptr);
   KelTest::BaseLogCapture log;
   EXPECT_EQ(Expand("~/x"), "~/x");
   EXPECT_TRUE(log.Contains("Could not expand environment variable HOME.\n"));
}

TEST(UtilExpandString, HomeOverrideWins) {
   ScopedEnv home("HOME", "/home/a");
   char override[] = "/override";
   gHomeDirOverride = override;
   EXPECT_EQ(Expand("~/x"), "/override/x");
   EXPECT_EQ(Expand("~root/x"), "/override/x");
   gHomeDirOverride = nullptr;
}

TEST(UtilExpandString, RefusesMoreThanAHundredPieces) {
   ScopedEnv home("HOME", "/h");
   ScopedEnv set("MISC_X", "v");
   // "~", "/" and 98 references.
   std::string hundred = "~/";
   for (int k = 0; k < 98; k++) {
      hundred += "$MISC_X";
   }
   EXPECT_EQ(Expand(hundred.c_str()), "/h/" + std::string(98, 'v'));

   std::string tooMany = hundred + "$MISC_X";
   KelTest::BaseLogCapture log;
   EXPECT_EQ(Expand(tooMany.c_str()), "(null)");
   EXPECT_TRUE(
       log.Contains("Util_ExpandString: Filename \"" + tooMany + "\" has too many chunks.\n"));
}
