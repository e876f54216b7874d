// The log-service, debug and profile managers.
#include "qor/csi/kel/service/KelDebugManager.h"
#include "qor/csi/kel/service/KelMoProfiler.h"
#include "qor/csi/kel/service/KelProfileManager.h"
#include "qor/csi/kel/service/KelProfiler.h"
#include "qor/csi/kel/service/LogsvcManager.h"

#include "gen/csi/DatastoreDebugData.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/LogLevel.h"
#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorDirectories.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using Pelion::Ref;

// ---- log-service manager ----

std::vector<std::string> Listed(LogsvcManager& manager, const std::string& prefix) {
   Ref<Ostra::DataArray<Csi::LogsvcManager::LogInfo>> loggers;
   manager.GetLoggers(prefix, loggers);
   EXPECT_NE(loggers, nullptr);
   std::vector<std::string> listed;
   for (const auto& element : loggers->GetElements()) {
      auto* info = static_cast<Csi::LogsvcManager::LogInfo*>(element.Get());
      listed.push_back(info->GetName() + "=" + info->GetLogLevel());
   }
   return listed;
}

TEST(LogsvcManager, ListsAndSetsLoggersByPrefixIncludingLaterOnes) {
   QorTest::RunInApp([] {
      Ref<LogsvcManager> manager(new LogsvcManager());
      Pelion::Service::Logger* root = Pelion::Service::GetDefaultLogger();
      Ref<Pelion::Service::Logger> one, two, other, later;
      Pelion::Service::CreateLogger(root, "LsvTest.one", Pelion::Service::kLogInfo, one);
      Pelion::Service::CreateLogger(root, "LsvTest.two", Pelion::Service::kLogInfo, two);
      Pelion::Service::CreateLogger(root, "LsvOther", Pelion::Service::kLogInfo, other);

      manager->SetLogLevel("LsvTest", "trivia", true);
      Pelion::Service::CreateLogger(root, "LsvTest.later", Pelion::Service::kLogInfo, later);
      EXPECT_EQ(Listed(*manager, "LsvTest"),
                (std::vector<std::string>{"LsvTest.later=trivia", "LsvTest.one=trivia",
                                          "LsvTest.two=trivia"}));
      EXPECT_EQ(later->level, Pelion::Service::kLogTrivia);
      EXPECT_EQ(other->level, Pelion::Service::kLogInfo);

      // Without prefix only the one named; an empty level changes nothing.
      manager->SetLogLevel("LsvTest.one", "verbose", false);
      manager->SetLogLevel("LsvTest.two", "", false);
      EXPECT_EQ(Listed(*manager, "LsvTest.")[1], "LsvTest.one=verbose");
      EXPECT_EQ(Listed(*manager, "LsvTest.")[2], "LsvTest.two=trivia");

      // Every logger for an empty prefix, an empty array where nothing matches.
      const std::vector<std::string> all = Listed(*manager, "");
      EXPECT_GE(all.size(), 5u);
      EXPECT_NE(std::find(all.begin(), all.end(), "LsvOther=info"), all.end());
      EXPECT_TRUE(Listed(*manager, "NoSuchLoggerPrefix").empty());
   });
}

// ---- debug manager ----

TEST(KelDebugManager, KeepsOneEntryPerTagWithItsLatestData) {
   QorTest::RunInApp([] {
      Ref<KelDebugManager> manager(new KelDebugManager());
      Ref<Csi::DatastoreDebugData> first(new Csi::DatastoreDebugData());
      Ref<Csi::DatastoreDebugData> second(new Csi::DatastoreDebugData());
      manager->EnableTag("ClusterFileIO_WritesFail", first.Get());
      manager->EnableTag("ClusterFileIO_WritesFail", second.Get());
      Ref<Csi::DebugData> data;
      manager->GetTagData("ClusterFileIO_WritesFail", data);
      EXPECT_EQ(data.Get(), second.Get());

      // A tag without data is enabled all the same.
      manager->EnableTag("ClusterFileIO_ReadsFail", nullptr);
      bool enabled = false;
      manager->IsTagEnabled("ClusterFileIO_ReadsFail", enabled);
      EXPECT_TRUE(enabled);
      manager->GetTagData("ClusterFileIO_ReadsFail", data);
      EXPECT_EQ(data, nullptr);

      manager->DisableTag("ClusterFileIO_WritesFail");
      manager->DisableTag("neverEnabled");
      manager->IsTagEnabled("ClusterFileIO_WritesFail", enabled);
      EXPECT_FALSE(enabled);
      manager->GetTagData("neverEnabled", data);
      EXPECT_EQ(data, nullptr);

      manager->Reset();
      manager->IsTagEnabled("ClusterFileIO_ReadsFail", enabled);
      EXPECT_FALSE(enabled);
      manager->Reset();
   });
}

TEST(KelManagers, StartStepsRegisterEachUnderItsId) {
   QorTest::RunInApp([] {
      EXPECT_TRUE(Csi::CreateKelDebugManager());
      // Made again, the new one replaces the old under the same id.
      EXPECT_TRUE(Csi::CreateKelDebugManager());
      EXPECT_TRUE(Csi::CreateKelProfileManager());
      EXPECT_TRUE(Csi::CreateKelMoProfiler());
      EXPECT_TRUE(Csi::CreateLogsvcManager());
      EXPECT_TRUE(Csi::StartLogsvcManager());
      EXPECT_TRUE(Csi::CreateLogsvcManager());
      EXPECT_TRUE(Csi::StartLogsvcManager());
      const std::pair<Ostra::Type*, const char*> expected[] = {
          {Ostra::GetType<Csi::DebugManager>(), "kelDebugManager"},
          {Ostra::GetType<Csi::ProfileManager>(), "kelProfileManager"},
          {Ostra::GetType<Qor::Profiler::Profiler>(), "qora-profiler"},
          {Ostra::GetType<Csi::LogsvcManager>(), "kelLogServiceManager"},
      };
      for (const auto& [type, id] : expected) {
         Ref<Ostra::ManagedObject> found;
         EXPECT_TRUE(ManagedObjectMapper::Find(
             Ostra::MoRef::Create(static_cast<Ostra::ManagedObjectType*>(type), id).Get(), found))
             << id;
      }
      EXPECT_EQ(Csi::GetKelDebugManager()->GetMoRef()->GetId(), "kelDebugManager");
      // The profiler's collection methods are not offered.
      EXPECT_THROW(Csi::GetKelMoProfiler()->EnableCollection(), Ostra::MethodFault::Exception);
      EXPECT_THROW(Csi::GetKelMoProfiler()->DisableCollection(), Ostra::MethodFault::Exception);
      std::string scores;
      EXPECT_THROW(Csi::GetKelMoProfiler()->GetQoraObjectScores("h", scores),
                   Ostra::MethodFault::Exception);
   });
}

// ---- profiler ----

// The dumps in the profile log files so far.
int DumpsWritten() {
   int dumps = 0;
   const std::string directory = Qord_GetLogDirectory();
   for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      // The link to the newest file is not a file of its own.
      if (entry.is_symlink() || entry.path().filename().string().rfind("kel-profiler", 0) != 0) {
         continue;
      }
      const std::string text = KelTest::ReadFile(entry.path().string());
      for (size_t at = text.find("BEGIN: Profile data\n"); at != std::string::npos;
           at = text.find("BEGIN: Profile data\n", at + 1)) {
         ++dumps;
         EXPECT_NE(text.find("END: Profile data\n", at), std::string::npos);
      }
   }
   return dumps;
}

constexpr int64_t kSecondUs = 1000000;

struct IntervalCase {
   const char* setting;
   int64_t seconds;
};

TEST(KelProfiler, TheFirstDumpComesOneIntervalAfterStart) {
   const IntervalCase cases[] = {{"", 300}, {"0", 300}, {"-5", 300}, {"7", 7}, {"5000", 5000}};
   for (const IntervalCase& c : cases) {
      SCOPED_TRACE(c.setting);
      const std::string interval = *c.setting == '\0' ? std::string()
                                                      : std::string("<dumpProfileInterval>") +
                                                            c.setting + "</dumpProfileInterval>";
      QorTest::RunInApp(
          [&] {
             CsiTest::ManualWorkItems clock;
             Csi::InitKelProfiler();
             EXPECT_TRUE(KelProfiler::Get().IsEnabled());
             EXPECT_EQ(KelProfiler::Get().GetDumpIntervalSeconds(), uint32_t(c.seconds));
             clock.Advance(c.seconds * kSecondUs - 1);
             EXPECT_EQ(DumpsWritten(), 0);
             clock.Advance(1);
             EXPECT_EQ(DumpsWritten(), 1);
             // The chain goes on.
             clock.Advance(c.seconds * kSecondUs);
             EXPECT_EQ(DumpsWritten(), 2);
          },
          "<kel>" + interval + "<profile><enabled>true</enabled></profile></kel>");
   }
}

TEST(KelProfiler, TheManagerSwitchesProfilingAndDisableDumpsOnceMore) {
   QorTest::RunInApp(
       [] {
          CsiTest::ManualWorkItems clock;
          Ref<KelProfileManager> manager(new KelProfileManager());
          bool enabled = true;
          manager->IsEnabled(enabled);
          EXPECT_FALSE(enabled);
          // Before the start step nothing dumps.
          manager->Disable();
          Csi::InitKelProfiler();
          EXPECT_EQ(DumpsWritten(), 0);
          manager->IsEnabled(enabled);
          EXPECT_FALSE(enabled);

          manager->Enable();
          manager->IsEnabled(enabled);
          EXPECT_TRUE(enabled);
          clock.Advance(10 * kSecondUs);
          EXPECT_EQ(DumpsWritten(), 1);
          manager->Disable();
          EXPECT_EQ(DumpsWritten(), 2);
          manager->IsEnabled(enabled);
          EXPECT_FALSE(enabled);
          // The chain ends at its next run, which writes nothing more than its own dump.
          clock.Advance(10 * kSecondUs);
          EXPECT_EQ(DumpsWritten(), 3);
          clock.Advance(100 * kSecondUs);
          EXPECT_EQ(DumpsWritten(), 3);
          EXPECT_EQ(clock.Pending(), 0);
       },
       "<kel><dumpProfileInterval>10</dumpProfileInterval></kel>");
}

TEST(KelProfiler, EachEnableStartsAChainOfItsOwn) {
   QorTest::RunInApp(
       [] {
          CsiTest::ManualWorkItems clock;
          Csi::InitKelProfiler();
          KelProfiler::Get().Enable();
          KelProfiler::Get().Enable();
          clock.Advance(10 * kSecondUs);
          EXPECT_EQ(DumpsWritten(), 2);
          clock.Advance(10 * kSecondUs);
          EXPECT_EQ(DumpsWritten(), 4);
       },
       "<kel><dumpProfileInterval>10</dumpProfileInterval></kel>");
}

} // namespace
