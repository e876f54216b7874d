// The agent's profiler and its profile log.
#include "qor/csi/kel/service/KelProfiler.h"

#include "ostra/LogAt.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/WriteBytes.h"
#include "pelion/perfCounter/Query.h"
#include "pelion/perfCounter/QueryResult.h"
#include "pelion/perfCounter/Registry.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorDirectories.h"
#include "qor/common/WorkItem.h"

#include <exception>
#include <limits>

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogTrivia;
using Pelion::Service::kLogVerbose;

constexpr int64_t kDefaultIntervalSeconds = 300;

uint32_t ReadIntervalSeconds() {
   const int64_t value = QorConfig::GetLong(kDefaultIntervalSeconds, "kel.dumpProfileInterval");
   if (value <= 0) {
      return kDefaultIntervalSeconds;
   }
   return static_cast<uint32_t>(std::min<int64_t>(value, std::numeric_limits<uint32_t>::max()));
}

} // namespace

KelProfiler& KelProfiler::Get() {
   static KelProfiler* const profiler = new KelProfiler();
   return *profiler;
}

void KelProfiler::Init() {
   CreateProfileLogger();
   queue = new Csi::WorkQueue("KelProfiler", 1);
   queue->Start(false);
   dumpIntervalSeconds = ReadIntervalSeconds();
   if (QorConfig::GetBool(false, "kel.profile.enabled")) {
      Enable();
   }
   initialised = true;
}

void KelProfiler::CreateProfileLogger() {
   try {
      const int64_t maxSize = QorConfig::GetLong(5242880, "profilelog.maxFileSize");
      const int64_t maxFiles = QorConfig::GetLong(10, "profilelog.maxFileNum");
      Pelion::Ref<Pelion::Writer> writer;
      Pelion::System::GetSystemFactory()->CreateRolloverLogWriter(
          Qord_GetLogDirectory(), "kel-profiler", maxSize, static_cast<int32_t>(maxFiles), "",
          false, 0, writer);
      Pelion::Ref<Pelion::Service::Logger> logger;
      // Not registered with the log manager: its level stays at trivia whatever the rules.
      Pelion::Service::CreateLoggerForWriter(writer.Get(), "file", "KelProfiler", nullptr, logger);
      logger->level = kLogTrivia;
      profileLogger = logger;
   } catch (const Pelion::Exception& e) {
      Ostra::LogAt(MessageLogger(), kLogError,
                   "[CreateKelProfileLogger] failed to create rollover log writer. Exception: %1",
                   e);
   }
}

Pelion::Service::Logger* KelProfiler::MessageLogger() {
   if (profileLogger) {
      return profileLogger.Get();
   }
   if (!fallbackLogger) {
      Pelion::Service::CreateLogger(Pelion::Service::GetDefaultLogger(), "KelProfiler",
                                    fallbackLogger);
   }
   return fallbackLogger.Get();
}

void KelProfiler::Enable() {
   enabled = true;
   Ostra::LogAt(MessageLogger(), kLogVerbose,
                "[KelProfiler::Enable] KEL profiling enabled. Dump profile data every %1 seconds",
                dumpIntervalSeconds.load());
   ScheduleDump();
}

void KelProfiler::Disable() {
   enabled = false;
   ProcessDumpProfileData();
   Ostra::LogAt(MessageLogger(), kLogVerbose, "[KelProfiler::Disable] KEL profiling disabled");
}

bool KelProfiler::IsEnabled() const {
   return initialised && enabled;
}

void KelProfiler::ScheduleDump() {
   // 64-bit microseconds: an interval above 4294 seconds does not wrap.
   const uint64_t delayUs = uint64_t{dumpIntervalSeconds.load()} * 1000000;
   Csi::ScheduleWorkItem([this] { ProcessDumpProfileData(); }, delayUs);
}

void KelProfiler::ProcessDumpProfileData() {
   if (!initialised) {
      return;
   }
   constexpr const char* kTag = "[KelProfiler::ProcessDumpProfileData]";
   {
      // The dump runs on this stack: its mark ends with it, however it ends.
      const Csi::UnderWay::Hold dumping = dumpInProgress.Begin(Csi::UnderWay::kNoDeadline);
      if (!dumping) {
         Ostra::LogAt(MessageLogger(), kLogInfo,
                      "%1 Skip writing out profile data as the prior write request is in-progress",
                      kTag);
         return;
      }
      // One dump that fails must not end the chain while profiling reports itself enabled.
      try {
         DumpProfileData();
      } catch (const std::exception& e) {
         Ostra::LogAt(MessageLogger(), kLogError, "%1 Failed to write out profile data: %2", kTag,
                      e.what());
      }
   }
   if (!enabled) {
      return;
   }
   try {
      ScheduleDump();
   } catch (const std::exception& e) {
      enabled = false;
      Ostra::LogAt(MessageLogger(), kLogError,
                   "%1 Profiling disabled: the next dump could not be scheduled: %2", kTag,
                   e.what());
   }
}

void KelProfiler::DumpProfileData() {
   if (!profileLogger) {
      return;
   }
   Pelion::Ref<Pelion::PerfCounter::Query> query;
   Pelion::PerfCounter::GetRegistry()->CreateRegexQuery(".*", true, query);
   Pelion::PerfCounter::QueryResultMap results;
   query->Execute(results);
   Pelion::Service::Logger& out = *profileLogger;
   Pelion::Service::BeginLogEntry(profileLogger.Get(), kLogInfo);
   Pelion::ScopeExitGuard endEntry([] { Pelion::Service::EndLogEntry(); });
   Pelion::WriteBytes(out, std::string("BEGIN: Profile data\n"));
   // The map is ordered by name.
   for (const auto& [name, result] : results) {
      Pelion::Format(out, "%1 %2\n", name, result->GetValue().value);
   }
   Pelion::WriteBytes(out, std::string("END: Profile data\n"));
}

namespace Csi {

bool InitKelProfiler() {
   KelProfiler::Get().Init();
   return true;
}

} // namespace Csi
