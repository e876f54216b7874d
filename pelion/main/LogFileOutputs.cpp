// The rolling log files of the log set-up: the main file and the alternate logs.
#include "pelion/core/Exception.h"
#include "pelion/core/LogOutput.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/main/LogSetUpSteps.h"
#include "pelion/system/File.h"

#include <vector>

namespace Pelion::Service {

namespace {

constexpr int32_t kDefaultMaxFileSize = 10 * 1024 * 1024;
constexpr int32_t kDefaultMaxFileNum = 10;

} // namespace

void CreateRolloverFileLogWriter(const Config::View& root, const std::string& directory,
                                 const std::string& baseName, int32_t maxSize, int32_t maxFiles,
                                 const std::string& levelName, const std::string& fileMode,
                                 std::string& errors, Ref<LogWriter>& out) {
   out = nullptr;
   if (directory.empty() || baseName.empty()) {
      return;
   }
   System::SystemFactory* factory = System::GetSystemFactory();
   Ref<Writer> rolling;
   ReadGuarded(errors, [&] {
      Ref<System::File> logDirectory;
      factory->CreateFile(directory, logDirectory);
      if (!logDirectory->Exists() && !logDirectory->CreateDirectory(true)) {
         throw Exception("Failed to create safe logging directory");
      }
      bool compressOnRoll = true;
      int32_t compressionLevel = -1;
      root.GetBool("log/compressOnRoll", compressOnRoll);
      root.GetInt("log/compressionLevel", compressionLevel);
      factory->CreateRolloverLogWriter(directory, baseName, maxSize, maxFiles, fileMode,
                                       compressOnRoll, compressionLevel, rolling);
   });
   if (!rolling) {
      return;
   }
   std::string failureAction = "continue";
   root.GetString("log/rolloverFailureAction", failureAction);
   CreateLogWriter(levelName, rolling.Get(), failureAction, out);
}

void CreateFileLogOutput(const Config::View& root, const std::string& directory,
                         const std::string& name, std::string& errors, LogOutput& output) {
   bool outputToFiles = true;
   int32_t maxSize = kDefaultMaxFileSize;
   int32_t maxFiles = kDefaultMaxFileNum;
   std::string levelName = "trivia";
   std::string fileMode;
   ReadGuarded(errors, [&] {
      root.GetBool("log/outputToFiles", outputToFiles);
      root.GetInt("log/maxFileSize", maxSize);
      root.GetInt("log/maxFileNum", maxFiles);
      root.GetString("log/fileLevel", levelName);
      root.GetString("log/fileMode", fileMode);
   });
   if (!outputToFiles) {
      return;
   }
   Ref<LogWriter> writer;
   CreateRolloverFileLogWriter(root, directory, name, maxSize, maxFiles, levelName, fileMode,
                               errors, writer);
   if (writer) {
      output.AddWriter("file", writer.Get());
   }
}

void CreateAlternateLogs(const Config::View& root, const std::string& directory,
                         const std::string& name, std::string& errors, LogOutput& output) {
   std::vector<std::string> alternates;
   root.GetChildrenNamed("", "alternateLog", alternates);
   for (const std::string& path : alternates) {
      // Unlike the main file's, an unknown level or failure action only costs this log.
      ReadGuarded(errors, [&] {
         std::string alternateDirectory = directory;
         int32_t maxSize = kDefaultMaxFileSize;
         int32_t maxFiles = kDefaultMaxFileNum;
         std::string levelName = "trivia";
         std::string fileMode;
         root.GetString(path + "/directory", alternateDirectory);
         root.GetInt(path + "/maxFileSize", maxSize);
         root.GetInt(path + "/maxFileNum", maxFiles);
         root.GetString(path + "/fileLevel", levelName);
         std::string alternateName = levelName;
         root.GetString(path + "/name", alternateName);
         root.GetString(path + "/fileMode", fileMode);
         Ref<LogWriter> writer;
         CreateRolloverFileLogWriter(root, alternateDirectory, name + "-" + alternateName, maxSize,
                                     maxFiles, levelName, fileMode, errors, writer);
         if (writer) {
            output.AddWriter(alternateName, writer.Get());
         }
      });
   }
}

} // namespace Pelion::Service
