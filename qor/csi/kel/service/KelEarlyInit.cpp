// Early start-up, up to the moment the start sequence may run.
#include "qor/csi/kel/service/KelEarlyInit.h"

#include "lib/file/file.h"
#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/LogOutput.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Reader.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/main/XmlConfig.h"
#include "pelion/ssl/SSLContext.h"
#include "qor/common/QorCommon.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorDirectories.h"
#include "qor/common/QorLoggers.h"
#include "qor/csi/kel/service/KelProcessFlags.h"
#include "qor/csi/kel/service/KelVersion.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <malloc.h>
#include <sys/utsname.h>

namespace {

using Pelion::Ref;
using Pelion::Service::Config;
using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogWarning;
using Pelion::Service::Log;

constexpr int64_t kDefaultMmapThresholdKb = 32;
constexpr int64_t kLeastMmapThresholdKb = 4;

bool ReadKernelRelease(std::string& out) {
   struct utsname name;
   if (uname(&name) != 0) {
      return false;
   }
   out = name.release;
   return true;
}

bool IsGeneralPurposeLinux(const std::string& release) {
   return release.rfind("3.", 0) == 0 || release.rfind("4.", 0) == 0;
}

bool IsReadable(const std::string& path) {
   try {
      Ref<Pelion::Reader> reader;
      Pelion::System::GetSystemFactory()->CreateFileReader(path, reader);
      reader->Close();
      return true;
   } catch (const Pelion::Exception&) {
      return false;
   }
}

// Off the hypervisor nothing else collects the console, so the log goes to files.
void TurnOnFileLogging(const std::string& configFilePath) {
   Ref<Config> config;
   Pelion::Service::CreateXmlConfigFromFile(configFilePath, -1, 0, config);
   if (IsReadable(configFilePath)) {
      config->Load();
   }
   Ref<Config::View> root;
   config->GetRootView(root);
   root->SetString("log/outputToFiles", "true");
   config->Save();
}

void SetMmapThreshold(Pelion::Service::Logger* logger) {
   int64_t thresholdKb = QorConfig::GetLong(kDefaultMmapThresholdKb, "kel.mmapThresholdInKB");
   if (thresholdKb < kLeastMmapThresholdKb) {
      if (logger->level >= kLogWarning) {
         Log(logger, kLogWarning, "[Qord_EarlyInit] Ignoring too low mmap threshold: %1",
             thresholdKb);
      }
      thresholdKb = kLeastMmapThresholdKb;
   }
   thresholdKb = std::min<int64_t>(thresholdKb, INT_MAX / 1024);
   const int result = mallopt(M_MMAP_THRESHOLD, static_cast<int>(thresholdKb * 1024));
   if (logger->level >= kLogInfo) {
      Log(logger, kLogInfo, "[Qord_EarlyInit] Setting malloc mmap threshold to %1 KB (ret=%2)",
          thresholdKb, result);
   }
}

void RegisterClientCaFile(Pelion::Service::Logger* logger, const std::string& sslDirectory) {
   const std::string caFile = sslDirectory + "/castore.pem";
   if (!File_Exists(caFile.c_str())) {
      return;
   }
   if (logger->level >= kLogInfo) {
      Log(logger, kLogInfo, "[Qord_EarlyInit] Verify client-side CA file.");
   }
   try {
      Pelion::Ssl::SetClientCaFile(caFile, "");
   } catch (const Pelion::Exception&) {
      if (logger->level >= kLogWarning) {
         Log(logger, kLogWarning, "[Qord_EarlyInit] Failed to verify client-side CA file");
      }
   }
}

// Until the core library sets up the log outputs, entries collect in the default logger's early
// buffer, which a failed start would take with it: the reason goes to standard error instead.
void ShowEarlyLogOfFailedStart() {
   Pelion::Ref<Pelion::Service::LogWriter> early;
   if (!Pelion::Service::GetDefaultLogger()->GetOutput()->RemoveWriter("EarlyInit", early)) {
      return;
   }
   early->Lock();
   const std::string text = early->ToString();
   early->Unlock();
   fputs(text.c_str(), stderr);
}

bool FailStart() {
   ShowEarlyLogOfFailedStart();
   return false;
}

} // namespace

KelEarlyInitPlatform Kel_MachineEarlyInitPlatform() {
   KelEarlyInitPlatform platform;
   platform.configDirectory = "/etc/opt/zembla/kel";
   platform.simulatorMarker = "/etc/zembla/kovd/mockupQueltHost.txt";
   platform.sslDirectory = Qord_GetEtcFilePath("ssl");
   platform.logDirectory = Qord_GetLogDirectory();
   platform.kernelRelease = ReadKernelRelease;
   return platform;
}

bool Qord_EarlyInit(bool initCore) {
   return Qord_EarlyInit(initCore, Kel_MachineEarlyInitPlatform());
}

bool Qord_EarlyInit(bool initCore, const KelEarlyInitPlatform& platform) {
   Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
   Qord_SetConfigDirectory(platform.configDirectory);
   const std::string configFilePath = Qord_GetConfigFilePath("kel.cfg");

   if (File_Exists(platform.simulatorMarker.c_str())) {
      if (logger->level >= kLogInfo) {
         Log(logger, kLogInfo, "[Qord_EarlyInit] Running in Quelt simulator");
      }
      Csi::SetQueltSimulator();
   }
   if (!initCore) {
      return true;
   }

   Ref<Config> defaults;
   Pelion::Service::CreateScratchConfig(defaults);
   Ref<Config::View> defaultsRoot;
   defaults->GetRootView(defaultsRoot);
   defaultsRoot->SetString("log/name", "kel");
   defaultsRoot->SetString("log/directory", platform.logDirectory);

   std::string release;
   if (!platform.kernelRelease(release)) {
      release = "0.0";
   }
   if (IsGeneralPurposeLinux(release)) {
      try {
         TurnOnFileLogging(configFilePath);
      } catch (const Pelion::Exception& e) {
         if (logger->level >= kLogError) {
            Log(logger, kLogError, "[Qord_EarlyInit] Cannot turn on file logging in %1: %2",
                configFilePath, e.what());
            Log(logger, kLogError, "[Qord_EarlyInit] Failed to init pelion");
         }
         return FailStart();
      }
   }

   if (!Qord_InitPelion(defaults.Get(), configFilePath)) {
      if (logger->level >= kLogError) {
         Log(logger, kLogError, "[Qord_EarlyInit] Failed to init pelion");
      }
      return FailStart();
   }
   Qord_InitSSL(platform.sslDirectory);
   if (!Qord_InitLogging(kKelProductName)) {
      return FailStart();
   }
   SetMmapThreshold(logger);
   if (logger->level >= kLogInfo) {
      Log(logger, kLogInfo, "[Qord_EarlyInit] configFilePath = %1", configFilePath);
   }
   RegisterClientCaFile(logger, platform.sslDirectory);
   Qord_InitSSLContexts();
   return true;
}
