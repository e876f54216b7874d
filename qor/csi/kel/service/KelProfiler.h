// The agent's profiler: while enabled it writes every performance counter of the process to
// the rolling profile log "kel-profiler" once per interval.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/agentBase/UnderWay.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"

#include <atomic>
#include <cstdint>

class KelProfiler {
public:
   // The process's profiler, made on first use and never deleted.
   static KelProfiler& Get();

   // Makes the profile log, starts the queue, reads "kel.dumpProfileInterval" (seconds, 300
   // when 0 or less) and enables profiling when "kel.profile.enabled" is set.
   void Init();
   // Each call starts a chain of dumps, the first one interval from now.
   void Enable();
   // Writes one last dump on the calling thread; the running chains end at their next dump.
   void Disable();
   // False before Init.
   bool IsEnabled() const;
   // One dump, then the next one interval later while enabled (a dump that fails included;
   // a next one that cannot be scheduled disables profiling). Skipped, ending its chain,
   // while another dump runs; nothing before Init.
   void ProcessDumpProfileData();

   uint32_t GetDumpIntervalSeconds() const { return dumpIntervalSeconds; }

private:
   KelProfiler() = default;

   void CreateProfileLogger();
   void DumpProfileData();
   void ScheduleDump();
   // The profile log's logger, else "KelProfiler" of the application's log manager.
   Pelion::Service::Logger* MessageLogger();

   std::atomic<bool> initialised{false};
   std::atomic<bool> enabled{false};
   Csi::UnderWay dumpInProgress{"profile dump"};
   std::atomic<uint32_t> dumpIntervalSeconds{300};
   Pelion::Ref<Pelion::Service::Logger> profileLogger;
   Pelion::Ref<Pelion::Service::Logger> fallbackLogger;
   Pelion::Ref<Csi::WorkQueue> queue;
};

namespace Csi {

// Start step: KelProfiler::Init. Always true.
bool InitKelProfiler();

} // namespace Csi
