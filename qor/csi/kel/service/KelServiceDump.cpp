// The state dump: the service object's start of its dump parts, the dump itself, its
// rate-limited requests and the service object's own section.
#include "qor/csi/kel/service/KelServiceImpl.h"

#include "ostra/FaultThrow.h"
#include "ostra/LogAt.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/LogManager.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/WriteBytes.h"
#include "pelion/main/SyslogWriter.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorDirectories.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/service/EventText.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <map>

using Csi::Notifications::ClusterConfigChange;
using Csi::Notifications::ClusterStateChange;
using Csi::Notifications::DumpStateChange;
using Csi::Notifications::Notification;
using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;

namespace {

constexpr int64_t kDumpMinIntervalUs = 3600000000;
// Other dumps than a user's list only the newest events.
constexpr size_t kDumpEventsListed = 20;
constexpr size_t kMaxDumpNameLength = 255;

const char* ReasonText(int32_t reason) {
   switch (reason) {
   case Csi::Service::DumpKelState::FailoverStart:
      return "FailoverStart";
   case Csi::Service::DumpKelState::FailoverEnd:
      return "FailoverEnd";
   case Csi::Service::DumpKelState::Isolation:
      return "Isolation";
   case Csi::Service::DumpKelState::Partition:
      return "Partition";
   default:
      return "User";
   }
}

bool IsRateLimited(int32_t reason) {
   return reason == Csi::Service::DumpKelState::FailoverStart ||
          reason == Csi::Service::DumpKelState::Isolation ||
          reason == Csi::Service::DumpKelState::Partition;
}

// A caller may name only a new file directly in the log directory.
bool IsBareFileName(const std::string& name) {
   return !name.empty() && name.size() <= kMaxDumpNameLength &&
          name.find('/') == std::string::npos && name != "." && name != "..";
}

Ref<Pelion::Writer> CreateDumpFile(const std::string& name) {
   const std::string path =
       !name.empty() && name[0] == '/' ? name : Qord_GetLogDirectory() + "/" + name;
   try {
      if (!IsBareFileName(name)) {
         throw Pelion::InvalidArgumentException("not a new file name in the log directory");
      }
      Ref<Pelion::Writer> file;
      Pelion::System::GetSystemFactory()->CreateNewFileWriter(path, "", file);
      return file;
   } catch (const Pelion::Exception& e) {
      Ostra::LogAt(Csi::GetKelServiceLogger(), kLogError,
                   "[KelService] Failed to create dump file %1: %2", path, e.what());
      Ostra::ThrowSystemError(e.what());
   }
}

using DumpOutputs = std::map<std::string, Ref<Pelion::Service::LogWriter>>;

void AddDumpOutput(DumpOutputs& writers, const std::string& name,
                   const std::function<void(Ref<Pelion::Service::LogWriter>&)>& make) {
   try {
      Ref<Pelion::Service::LogWriter> writer;
      make(writer);
      writers[name] = writer;
   } catch (const Pelion::Exception& e) {
      Ostra::LogAt(Csi::GetKelServiceLogger(), kLogInfo,
                   "[KelService] Failed to create the dump's %1 output: %2", name, e.what());
   }
}

} // namespace

bool KelServiceImpl::Init() {
   {
      QorExclusiveLocker hold(*this);
      SetClusterState(0);
   }
   Notification<ClusterStateChange>::AddListener(this);
   Notification<DumpStateChange>::AddListener(this);
   Notification<Tovan::Event::Event>::AddListener(this);
   Notification<ClusterConfigChange>::AddListener(this);
   Csi::ReadDumpRequestPollInterval();
   CreateDumpWriter();
   // The service object lives as long as the process: the callback holds no reference, which
   // would keep the two alive together.
   dumpCallback = new QorScheduledSingleCallback(
       [this] { Dump(Pelion::Optional<std::string>(), Csi::Service::DumpKelState::User); });
   dumpCallback->SetMinInterval(kDumpMinIntervalUs);
   dumpLock = new QorMutex("KELDump", -10, false);
   dumpInProgress = false;
   return true;
}

void KelServiceImpl::CreateDumpWriter() {
   QorExclusiveLocker hold(*this);
   const std::string directory = QorConfig::GetString("kel.dumpDirectory", Qord_GetLogDirectory());
   const int64_t maxFileSize = QorConfig::GetLong(1048576, "log.maxFileSize");
   const int64_t maxFileNum = QorConfig::GetLong(10, "log.maxFileNum");
   const std::string syslogLevel = QorConfig::GetString("log.syslogLevel", "trivia");
   const std::string fileLevel = QorConfig::GetString("log.level", "trivia");
   const bool outputToSyslog = QorConfig::GetBool(true, "log.outputToSyslog");

   Ref<Pelion::Writer> file;
   try {
      Pelion::System::GetSystemFactory()->CreateRolloverLogWriter(
          directory, "kelDump", maxFileSize,
          int32_t(std::clamp<int64_t>(maxFileNum, -1, INT32_MAX)), "", false, 0, file);
   } catch (const Pelion::Exception& e) {
      Ostra::LogAt(Csi::GetKelServiceLogger(), kLogInfo,
                   "[KelService] Failed to create rollover log writer: %1", e.what());
   }
   DumpOutputs writers;
   if (outputToSyslog) {
      AddDumpOutput(writers, "syslog", [&](Ref<Pelion::Service::LogWriter>& out) {
         Ref<Pelion::SyslogWriter> syslog;
         Pelion::CreateSyslogWriter(syslog);
         Pelion::Service::CreateSyslogLogWriter(syslogLevel, syslog.Get(), "continue", out);
      });
   }
   if (file) {
      AddDumpOutput(writers, "file", [&](Ref<Pelion::Service::LogWriter>& out) {
         Pelion::Service::CreateLogWriter(fileLevel, file.Get(), "continue", out);
      });
   }
   Ref<Pelion::Service::Logger> logger;
   Pelion::Service::CreateRootLogger(writers, "KELDump", Pelion::Service::GetDefaultLogManager(),
                                     logger);
   logger->level = kLogInfo;
   dumpLogger = logger;
   dumpWriter = new KelDumpWriter(dumpLogger.Get());
}

void KelServiceImpl::Dump(const Pelion::Optional<std::string>& filename, int32_t reason) {
   Ref<Pelion::Writer> file;
   Ref<KelDumpWriter> logWriter;
   if (filename.IsSet()) {
      file = CreateDumpFile(filename.GetValue());
   } else {
      QorLocker hold(*this);
      logWriter = dumpWriter;
   }
   Pelion::Writer& target = file ? *file : static_cast<Pelion::Writer&>(*logWriter);
   {
      QorLocker hold(*dumpLock);
      while (dumpInProgress) {
         dumpLock->Wait(0);
      }
      dumpInProgress = true;
   }
   Pelion::ScopeExitGuard endDump([this] {
      QorLocker hold(*dumpLock);
      dumpInProgress = false;
      dumpLock->Broadcast();
   });
   Pelion::WriteBytes(target, "BEGIN DUMP\n");
   Pelion::Format(target, "Time=%1\n",
                  Pelion::FormatArg::FromDateTime(Pelion::System::DateTime::LocalNow()));
   Pelion::Format(target, "OpId=%1\n", Csi::GetCurrentOperationId());
   Pelion::Format(target, "Dump Reason=%1\n", ReasonText(reason));
   Ref<DumpStateChange> change(new DumpStateChange(&target, reason));
   Notification<DumpStateChange>::Notify(
       Ref<Notification<DumpStateChange>>(new Notification<DumpStateChange>(change)));
   Pelion::WriteBytes(target, "END DUMP\n\n\n");
   if (!file) {
      target.Flush();
   }
}

void KelServiceImpl::RequestDump(int32_t reason) {
   dumpCallback->SetFunction([this, reason] { Dump(Pelion::Optional<std::string>(), reason); });
   dumpCallback->Request(0, IsRateLimited(reason));
}

bool KelServiceImpl::Handle(const Ref<Notification<DumpStateChange>>& notification) {
   if (notification->GetChanges().empty()) {
      return true;
   }
   const DumpStateChange& change = *notification->GetChanges().front();
   QorExclusiveLocker hold(*this);
   WriteDumpSection(*change.writer, change.reason);
   return true;
}

// Under the exclusive lock.
void KelServiceImpl::WriteDumpSection(Pelion::Writer& writer, int32_t reason) {
   const bool everything = reason == Csi::Service::DumpKelState::User;
   Pelion::WriteBytes(writer, "\nMODULE=KelService \n");
   Pelion::Format(writer, "Cluster state: %1 (%2)\n", clusterState, clusterStateName);
   Pelion::Format(writer, "\nSlave states (%1):\n", slaves.size());
   for (const auto& [hostId, state] : slaves) {
      Pelion::Format(writer, "\t%1: %2\n", hostId, state);
   }
   if (everything) {
      Pelion::Format(writer, "\nProtected vms (%1):\n", protectedVms.size());
      for (const std::string& vm : protectedVms) {
         Pelion::Format(writer, "\t%1\n", vm);
      }
      Pelion::Format(writer, "\nUnprotect request vms (%1):\n", vmUnprotectRequests.size());
      for (const std::string& vm : vmUnprotectRequests) {
         Pelion::Format(writer, "\t%1\n", vm);
      }
      Pelion::Format(writer, "\nLocked datastores (%1):\n", lockedDatastores.size());
      for (const auto& [path, owned] : lockedDatastores) {
         Pelion::Format(writer, "\t%1 owned=%2\n", path, owned);
      }
   }
   Pelion::Format(writer, "\nEvents (%1):\n", events.size());
   const size_t listed = everything ? events.size() : std::min(events.size(), kDumpEventsListed);
   for (size_t i = 0; i < listed; ++i) {
      Pelion::Format(writer, "\t%1\n", Csi::FormatEvent(*events[events.size() - 1 - i]));
   }
}
