// Rolling log files end to end: loggers writing through the rolling writer on the roller.
#include "pelion/core/Config.h"
#include "pelion/core/Log.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/Logger.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/main/Alerts.h"
#include "pelion/main/test/GzipOracle.h"
#include "pelion/main/test/TestPoolThread.h"
#include "pelion/system/RolledFileCompressor.h"
#include "testsupport/ScratchDirectory.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Pelion::Service {
namespace {

using KelTest::ReadFile;
using KelTest::ScratchDirectory;
using System::TestSupport::AsPoolThread;
using System::TestSupport::WaitForCompressor;
namespace fs = std::filesystem;

// The rolling file writer as the application builds it for its logs.
void BuildRollingLogWriter(const std::string& directory, const std::string& name, int32_t maxSize,
                           int32_t maxNum, const std::string& level, const std::string& mode,
                           std::string&, Ref<LogWriter>& out) {
   // The unnamed string parameter goes unused. It is there because Alerts::Initialize takes this
   // function as its log builder, so the signature has to fit that call.
   Ref<Writer> rolling;
   System::GetSystemFactory()->CreateRolloverLogWriter(directory, name, maxSize, maxNum, mode, true,
                                                       -1, rolling);
   CreateLogWriter(level, rolling.Get(), "continue", out);
}

// The text of every numbered file, in index order, gzip or plain.
std::string ReadNumberedFiles(const std::string& directory, const std::string& prefix) {
   // Directory iteration has no defined order, so the map sorts the files. Integer keys put file
   // 10 after file 9, which sorting by name would not.
   std::map<int, std::string> byIndex;
   const std::regex numbered(prefix + "-([0-9]+)\\.log(\\.gz)?");
   for (const auto& entry : fs::directory_iterator(directory)) {
      std::smatch match;
      std::string name = entry.path().filename().string();
      // Links are skipped so that text reached through one isn't read a second time. The pattern
      // must match the whole name: with prefix "app", "app-12.log.gz" gives index 12 and sets the
      // second group.
      if (!fs::is_symlink(entry.path()) && std::regex_match(name, match, numbered)) {
         std::string text = ReadFile(entry.path().string());
         if (match[2].matched) {
            EXPECT_TRUE(Pelion::TestSupport::Gunzip(entry.path().string(), text)) << name;
         }
         // There is one text per index: if a plain and a compressed file shared a number, the one
         // visited later would replace the other, and no line would count twice.
         byIndex[std::stoi(match[1].str())] = text;
      }
   }
   std::string all;
   for (const auto& [index, text] : byIndex) {
      // The added newline keeps the last line of one file apart from the first line of the next. A
      // blank line that results matches no entry and is passed over by the test.
      all += text + "\n";
   }
   return all;
}

TEST(RollingLogFile, RollsWhileOtherThreadsLogLoseNoLine) {
   constexpr int kThreads = 4;
   // The messages alone come to 7,090 characters per thread with their newlines, 28,360 in all, so
   // the size limit of 4096 makes the log roll several times.
   constexpr int kLines = 400;
   for (bool poolThreads : {false, true}) {
      SCOPED_TRACE(poolThreads ? "compressed by the worker" : "compressed in the roll");
      ScratchDirectory dir;
      Ref<LogWriter> file;
      std::string unused;
      BuildRollingLogWriter(dir.Path(), "app", 4096, -1, "trivia", "", unused, file);
      Ref<Logger> logger;
      CreateRootLogger({{"file", file}}, "rolling", nullptr, logger);

      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
         threads.emplace_back([&logger, t, poolThreads] {
            // The optional lets the guard outlive the if block: the thread stays enlisted through
            // its whole logging loop and delists itself as it ends.
            std::optional<AsPoolThread> poolThread;
            if (poolThreads) {
               poolThread.emplace();
            }
            for (int i = 0; i < kLines; ++i) {
               Log(logger.Get(), kLogInfo, "thread %1 line %2", t, i);
            }
         });
      }
      for (std::thread& thread : threads) {
         thread.join();
      }
      // The order matters: all threads have finished before the logger closes, and the compressor
      // is done before the directory is read. Reading sooner could meet a file that is still being
      // compressed.
      logger->Close();
      ASSERT_TRUE(WaitForCompressor());

      std::vector<int> next(kThreads, 0);
      const std::regex entry("thread ([0-9]+) line ([0-9]+)$");
      std::istringstream lines(ReadNumberedFiles(dir.Path(), "app"));
      int seen = 0;
      for (std::string line; std::getline(lines, line);) {
         std::smatch match;
         if (!std::regex_search(line, match, entry)) {
            continue;
         }
         int t = std::stoi(match[1].str());
         ASSERT_EQ(std::stoi(match[2].str()), next[t]) << line;
         ++next[t];
         ++seen;
      }
      // The check in the loop can't notice lines missing from the end of a thread's run; the total
      // of 1,600 does.
      EXPECT_EQ(seen, kThreads * kLines);
      // Several rolls happened, and only the current file is left uncompressed.
      int plain = 0;
      int compressed = 0;
      for (const auto& f : fs::directory_iterator(dir.Path())) {
         std::string name = f.path().filename().string();
         // Each condition adds 0 or 1. A name ending in ".log.gz" does not end in ".log", so no
         // file is counted in both sums.
         plain += !fs::is_symlink(f.path()) && name.ends_with(".log");
         compressed += name.ends_with(".log.gz");
      }
      EXPECT_GT(compressed, 5);
      EXPECT_EQ(plain, 1);
   }
}

TEST(RollingLogFile, AlertsAppearInTheAlertLogFiles) {
   ScratchDirectory dir;
   Ref<Config> config;
   CreateScratchConfig(config);
   Ref<Config::View> root;
   config->GetRootView(root);
   root->SetBool("alert/log/enabled", true);
   root->SetString("log/name", "kel");
   root->SetString("log/directory", dir.Path());
   Alerts alerts;
   alerts.Initialize(*root, BuildRollingLogWriter);
   alerts.Raise("heartbeat datastore lost", "Monitor.cpp", 88);
   // Closing comes before reading, so that nothing the writer may still hold is missing from the
   // file.
   alerts.GetAlertLogger()->Close();
   // The file name joins the configured "kel" with "-alert", and the line joins the alert text
   // with the source file and line given to Raise.
   EXPECT_NE(ReadFile(dir / "kel-alert.log").find("Alert:heartbeat datastore lost@ Monitor.cpp:88"),
             std::string::npos);
}

} // namespace
} // namespace Pelion::Service
