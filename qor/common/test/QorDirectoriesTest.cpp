// The configuration directory and the paths made from it.
#include "qor/common/QorDirectories.h"

#include <gtest/gtest.h>

namespace {

TEST(QordDirectories, ConfigDirectoryGetsOneFinalSlash) {
   const std::string before = Qord_GetConfigDirectory();
   EXPECT_EQ(before, "/etc/zembla/");
   const struct {
      const char* set;
      const char* want;
   } cases[] = {{"/d", "/d/"}, {"/d/", "/d/"}, {"", ""}, {"rel/x", "rel/x/"}};
   for (const auto& c : cases) {
      Qord_SetConfigDirectory(c.set);
      EXPECT_EQ(Qord_GetConfigDirectory(), c.want) << c.set;
      EXPECT_EQ(Qord_GetConfigFilePath("ssl/tlx.key"), std::string(c.want) + "ssl/tlx.key");
   }
   EXPECT_EQ(Qord_GetEtcFilePath("config"), "/etc/zembla/config");
   Qord_SetConfigDirectory(before);
}

TEST(QordDirectories, FixedDirectoriesWithoutAnApplication) {
   EXPECT_EQ(Qord_GetInstallDirectory(), "/opt/zembla/kel/kel/");
   EXPECT_EQ(Qord_GetLogDirectory(), "/var/log/zembla/kel");
}

} // namespace
