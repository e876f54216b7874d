// Early start-up on scratch folders and a chosen kernel release, each run in a forked child:
// the mmap threshold, the rewrite of kel.cfg off the hypervisor, the client-side CA file and
// the simulator marker.
#include "qor/csi/kel/service/KelEarlyInit.h"

#include "pelion/core/Config.h"
#include "pelion/main/XmlConfig.h"
#include "pelion/ssl/ClientCaFile.h"
#include "qor/csi/kel/service/KelProcessFlags.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Writes no log files unless the rewrite turns them on.
const std::string kQuietConfig =
    "<config><log><outputToFiles>false</outputToFiles></log><kel><tag>kept</tag></kel></config>\n";

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int Count(const std::string& text, const std::string& part) {
   int count = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
   }
   return count;
}

// Each test writes its files into the scratch folder `dir`, calls Run() and then judges the
// child's output and what is left on disk. The folder lasts for the whole test, so a loop over
// cases has to undo what the case before it left there.
class KelEarlyInitTest : public ::testing::Test {
protected:
   // Lays out the folders that Run() names. The key and certificate are put in place, but no
   // castore.pem, so a test starts without a client-side CA file unless it writes one. "log" has
   // to exist because LogFilesWritten() lists it, and listing a missing folder throws.
   void SetUp() override {
      const KelTest::SslTestCerts& certs = KelTest::TestCerts();
      KelTest::WriteFile(dir.Write("ssl/tlx.key"), KelTest::ReadFile(certs.key));
      KelTest::WriteFile(dir.Write("ssl/tlx.crt"), KelTest::ReadFile(certs.server));
      std::filesystem::create_directories(dir / "etc");
      std::filesystem::create_directories(dir / "log");
   }

   std::string ConfigFile() const { return dir / "etc/kel.cfg"; }
   std::string CaFile() const { return dir / "ssl/castore.pem"; }
   std::string Marker() const { return dir / "mockupQueltHost.txt"; }

   // Early start-up in a child with the kernel release `release` (none: uname fails); the
   // child's log and its findings ("ok", "simulator", "caFile") in the output.
   KelTest::ChildResult Run(const std::optional<std::string>& release = "7.3") const {
      KelEarlyInitPlatform platform;
      platform.configDirectory = dir / "etc";
      platform.simulatorMarker = Marker();
      platform.sslDirectory = dir / "ssl";
      platform.logDirectory = dir / "log";
      // Stands in for uname: with a release it fills `out` and returns true, with none it leaves
      // `out` alone and returns false.
      platform.kernelRelease = [release](std::string& out) {
         if (release) {
            out = *release;
         }
         return release.has_value();
      };
      // The fork gives each run its own copy of the process state. What Qord_EarlyInit registers
      // or sets there ends with the child, so one case cannot influence the next.
      return KelTest::RunInChild([&] {
         // The log goes to the console: let the test read it.
         dup2(STDERR_FILENO, STDOUT_FILENO);
         const bool ok = Qord_EarlyInit(true, platform);
         KelTest::Report("ok", ok ? "yes" : "no");
         KelTest::Report("simulator", Csi::IsQueltSimulator() ? "yes" : "no");
         std::string caFile;
         std::string caDirectory;
         Pelion::Ssl::GetClientCaFile(caFile, caDirectory);
         KelTest::Report("caFile", caFile);
      });
   }

   // The newline in the searched text makes the value match up to its end. With an empty value it
   // looks for "caFile=" directly followed by the line end, which a registered path would not
   // satisfy.
   static bool Reported(const KelTest::ChildResult& child, const std::string& key,
                        const std::string& value) {
      return child.output.find(key + "=" + value + "\n") != std::string::npos;
   }

   bool LogFilesWritten() const { return !std::filesystem::is_empty(dir / "log"); }

   // The value at `path` of the configuration file; "(none)" when it has none.
   std::string ConfigValue(const std::string& path) const {
      // Reads the file back through the library's own XML configuration instead of comparing text,
      // so the layout of a rewritten file does not matter.
      Pelion::Ref<Pelion::Service::Config> config;
      Pelion::Service::CreateXmlConfigFromFile(ConfigFile(), -1, 0, config);
      config->Load();
      Pelion::Ref<Pelion::Service::Config::View> root;
      config->GetRootView(root);
      std::string value = "(none)";
      root->GetString(path, value);
      return value;
   }

   KelTest::ScratchDirectory dir;
};

TEST_F(KelEarlyInitTest, MmapThresholdBelowFourKibIsRaisedWithOneWarning) {
   struct Case {
      const char* setting;
      int warnings;
      const char* used;
   };
   // The limit itself is accepted: 3 is raised to 4 with a warning, while 4 is used silently. The
   // null row leaves the setting out and expects the default of 32.
   const Case kCases[] = {
       {"0", 1, "4"},
       {"3", 1, "4"},
       {"4", 0, "4"},
       {nullptr, 0, "32"},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.setting == nullptr ? "unset" : c.setting);
      // A null setting drops the whole element, which is a different case from an element with no
      // text.
      const std::string setting = c.setting == nullptr ? ""
                                                       : std::string("<mmapThresholdInKB>") +
                                                             c.setting + "</mmapThresholdInKB>";
      KelTest::WriteFile(ConfigFile(),
                         "<config><log><outputToFiles>false</outputToFiles></log><kel>" + setting +
                             "</kel></config>\n");
      const KelTest::ChildResult child = Run();
      ASSERT_TRUE(child.ExitedWith(0)) << child.output;
      EXPECT_TRUE(Reported(child, "ok", "yes")) << child.output;
      // Counts warnings by their common start, whatever value they name; the check after it then
      // requires that the single warning names the configured value.
      EXPECT_EQ(Count(child.output, "[Qord_EarlyInit] Ignoring too low mmap threshold: "),
                c.warnings)
          << child.output;
      // Also keeps the null setting out of the string concatenation below, since its row expects
      // no warnings.
      if (c.warnings > 0) {
         EXPECT_EQ(Count(child.output, std::string("[Qord_EarlyInit] Ignoring too low mmap "
                                                   "threshold: ") +
                                           c.setting + "\n"),
                   1);
      }
      // What follows "ret=" is the allocator's answer (a sanitizer's allocator gives 0).
      EXPECT_EQ(
          Count(child.output, std::string("[Qord_EarlyInit] Setting malloc mmap threshold to ") +
                                  c.used + " KB (ret="),
          1)
          << child.output;
   }
}

TEST_F(KelEarlyInitTest, OffTheHypervisorKelCfgIsRewrittenToLogToFiles) {
   struct Case {
      const char* name;
      std::optional<std::string> release;
      std::optional<std::string> config;
      bool ok;
      bool rewritten;
   };
   // Releases 3.x and 4.x lead to a rewrite, 7.3 does not, and a failing uname counts as no reason
   // to rewrite. The last row has a release that asks for the rewrite but a file that cannot be
   // parsed: the start fails and the file stays as it was.
   const Case kCases[] = {
       {"Linux 3", "3.10.0-1160", kQuietConfig, true, true},
       {"Linux 4, no file", "4.19.0", std::nullopt, true, true},
       {"hypervisor", "7.3", kQuietConfig, true, false},
       {"uname fails", std::nullopt, kQuietConfig, true, false},
       {"Linux 3, file unreadable as XML", "3.10", "<config><log>", false, false},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      // Configuration and logs of the previous case must go first, or "no file" would find a file
      // and LogFilesWritten() would see old logs. Removing a file that does not exist is no error,
      // so the first round passes here too.
      std::filesystem::remove(ConfigFile());
      std::filesystem::remove_all(dir / "log");
      std::filesystem::create_directories(dir / "log");
      if (c.config) {
         KelTest::WriteFile(ConfigFile(), *c.config);
      }
      const KelTest::ChildResult child = Run(c.release);
      ASSERT_TRUE(child.ExitedWith(0)) << child.output;
      EXPECT_TRUE(Reported(child, "ok", c.ok ? "yes" : "no")) << child.output;
      EXPECT_EQ(Count(child.output, "[Qord_EarlyInit] Failed to init pelion"), c.ok ? 0 : 1)
          << child.output;
      if (c.rewritten) {
         // The quiet configuration said "false", so "true" can only come from the rewrite.
         EXPECT_EQ(ConfigValue("log/outputToFiles"), "true");
         // The tag shows that the rewrite keeps the other settings. Without a file to begin with,
         // one is created and has no tag.
         EXPECT_EQ(ConfigValue("kel/tag"), c.config ? "kept" : "(none)");
         EXPECT_TRUE(LogFilesWritten());
      } else {
         // Compares the whole text, so even a rewrite with equal settings would show. The
         // dereference relies on each row that is not rewritten having a configuration.
         EXPECT_EQ(KelTest::ReadFile(ConfigFile()), *c.config);
         EXPECT_FALSE(LogFilesWritten());
      }
   }
}

TEST_F(KelEarlyInitTest, ClientCaFileIsRegisteredWhenPresentAndReadable) {
   struct Case {
      const char* name;
      std::optional<std::string> contents;
      int verifyLines;
      int failureLines;
      bool registered;
   };
   // A file that is no certificate is still announced by the verify line, then fails and is not
   // registered; an absent one is passed over without either line.
   const Case kCases[] = {
       {"present", KelTest::ReadFile(KelTest::TestCerts().caCert), 1, 0, true},
       {"not a certificate", std::string("not a certificate\n"), 1, 1, false},
       {"absent", std::nullopt, 0, 0, false},
   };
   // Written once for all cases: Run() defaults to release 7.3, for which the file is not
   // rewritten.
   KelTest::WriteFile(ConfigFile(), kQuietConfig);
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      std::filesystem::remove(CaFile());
      if (c.contents) {
         KelTest::WriteFile(CaFile(), *c.contents);
      }
      const KelTest::ChildResult child = Run();
      ASSERT_TRUE(child.ExitedWith(0)) << child.output;
      // Expected in the failing case as well: a bad CA file does not stop the start.
      EXPECT_TRUE(Reported(child, "ok", "yes")) << child.output;
      EXPECT_EQ(Count(child.output, "[Qord_EarlyInit] Verify client-side CA file."), c.verifyLines);
      EXPECT_EQ(Count(child.output, "[Qord_EarlyInit] Failed to verify client-side CA file"),
                c.failureLines);
      EXPECT_TRUE(Reported(child, "caFile", c.registered ? CaFile() : "")) << child.output;
   }
}

TEST_F(KelEarlyInitTest, SimulatorMarkerIsReportedBeforeTheCoreStarts) {
   KelTest::WriteFile(ConfigFile(), kQuietConfig);
   for (const bool present : {true, false}) {
      SCOPED_TRACE(present ? "marker" : "no marker");
      std::filesystem::remove(Marker());
      if (present) {
         // The file is empty, as only its presence matters.
         KelTest::WriteFile(Marker(), "");
      }
      const KelTest::ChildResult child = Run();
      ASSERT_TRUE(child.ExitedWith(0)) << child.output;
      // The offset is kept because the order of the two log lines is checked as well.
      const size_t line = child.output.find("[Qord_EarlyInit] Running in Quelt simulator");
      EXPECT_EQ(line != std::string::npos, present) << child.output;
      if (present) {
         // The core library logs the log path as it starts.
         EXPECT_LT(line, child.output.find("Log path: ")) << child.output;
      }
      EXPECT_TRUE(Reported(child, "simulator", present ? "yes" : "no")) << child.output;
   }
}

} // namespace
