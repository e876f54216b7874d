// An application started from a kel.cfg-style file in a scratch directory, in a forked child:
// there is one application per process and Shutdown ends the process.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/main/App.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace AppTest {

using KelTest::ChildResult;
using KelTest::ReadFile;
using KelTest::RunInChild;
using KelTest::ScratchDirectory;
using KelTest::WriteToStderr;

inline std::string PluginPath() {
   return KEL_TEST_PLUGIN_PATH;
}

using KelTest::Report;

// The value the child reported last for the key, or "(not reported)".
inline std::string Reported(const KelTest::ChildResult& child, const std::string& key) {
   const std::string start = key + "=";
   std::string value = "(not reported)";
   size_t at = 0;
   while ((at = child.output.find(start, at)) != std::string::npos) {
      if (at == 0 || child.output[at - 1] == '\n') {
         size_t end = child.output.find('\n', at);
         value = child.output.substr(at + start.size(), end - at - start.size());
      }
      at += start.size();
   }
   return value;
}

class AppFiles {
public:
   // Verbose log files in the "log" folder of the scratch directory, nothing on the console.
   std::string LogSettings() const {
      return "<log><directory>" + LogDirectory() +
             "</directory><name>app</name><level>verbose</level><outputToConsole>false</"
             "outputToConsole>"
             "<compressOnRoll>false</compressOnRoll></log>";
   }
   std::string LogDirectory() const { return dir / "log"; }

   // Writes "kel.cfg": the root "ConfigRoot" holding `body`; returns its path.
   std::string WriteConfig(const std::string& body) const {
      return dir.Write("kel.cfg",
                       "<?xml version=\"1.0\"?>\n<ConfigRoot>" + body + "</ConfigRoot>\n");
   }

   // Every log file of the folder, one after the other.
   std::string LogText(const std::string& folder) const {
      std::string text;
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
         if (entry.is_regular_file() && !entry.is_symlink() && entry.path().extension() == ".log") {
            text += ReadFile(entry.path().string());
         }
      }
      return text;
   }
   std::string LogText() const { return LogText(LogDirectory()); }

   KelTest::ScratchDirectory dir;
};

// Starts the application from `configPath` with an empty defaults configuration, then runs
// `afterStart`; a start that throws reports "start=failed: <message>" and the child exits 98.
inline KelTest::ChildResult StartInChild(const std::string& configPath,
                                         const std::function<void()>& afterStart,
                                         std::chrono::seconds deadline = std::chrono::seconds(60)) {
   return KelTest::RunInChild(
       [&] {
          Pelion::Ref<Pelion::Service::Config> defaults;
          Pelion::Service::CreateScratchConfig(defaults);
          try {
             Pelion::Service::InitAppFromFile(defaults.Get(), configPath);
          } catch (const std::exception& e) {
             Report("start", std::string("failed: ") + e.what());
             throw;
          }
          Report("start", "done");
          afterStart();
       },
       deadline);
}

} // namespace AppTest
