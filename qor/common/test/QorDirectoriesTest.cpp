// The configuration directory and the paths made from it.
#include "qor/common/QorDirectories.h"

#include "pelion/main/XmlConfig.h"
#include "qor/common/QorConfig.h"
#include "testsupport/ForkedChild.h"

#include <gtest/gtest.h>

#include <chrono>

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

TEST(QordUserDirectory, TakesTheDefaultPrincipalFromTheSettings) {
   for (const bool configured : {false, true}) {
      std::string text = configured
                             ? "<ConfigRoot><auth><defaultPrincipal>admins</defaultPrincipal>"
                               "<defaultPrincipalIsGroup>true</defaultPrincipalIsGroup>"
                               "</auth></ConfigRoot>"
                             : "<ConfigRoot/>";
      Pelion::Ref<Pelion::Service::Config> config;
      Pelion::Service::CreateXmlConfigFromString(&text, config);
      config->Load();
      Pelion::Service::Config* previous = QorConfig::SetConfig(config.Get());
      Pelion::Ref<Pelion::Authorize::UserDirectory> directory;
      EXPECT_TRUE(Qord_CreateUserDirectory(directory));
      QorConfig::SetConfig(previous);
      ASSERT_TRUE(directory);
      EXPECT_EQ(directory->GetDefaultPrincipal(), configured ? "admins" : "root");
      EXPECT_EQ(directory->IsDefaultPrincipalGroup(), configured);

      Pelion::Authorize::PrincipalInfo admins;
      Qord_GetAdminGroupInfo(*directory, admins);
      EXPECT_EQ(admins.name, "root");
      EXPECT_TRUE(admins.isGroup);
      EXPECT_EQ(admins.id, 0u);
   }
}

TEST(QordProcess, SleepWaitsAndExitLeavesWithTheStatus) {
   const auto start = std::chrono::steady_clock::now();
   Qord_Sleep(20);
   EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
   auto child = KelTest::RunInChild([] { Qord_Exit(3); });
   EXPECT_TRUE(child.ExitedWith(3)) << child.output;
}

} // namespace
