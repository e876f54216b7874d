// The owner of the two host health monitors, and its start step.
#include "qor/csi/kel/hal/HostHealthMonitor.h"

#include "qor/csi/kel/hal/HealthMonitorLogger.h"

#include <mutex>

namespace Csi::Monitor {

namespace {

// Holds the process's one pair of health monitors and creates, starts and stops them together.
// Create publishes the new pair and then initialises it, while Start sets both polling cycles
// going. The mutex guards only the holder, not the monitors.
std::mutex hostHealthMonitorMutex;
Pelion::Ref<HostHealthMonitorImpl> hostHealthMonitorHolder;

} // namespace

HostHealthMonitorImpl::HostHealthMonitorImpl()
    : isoMonitor(new IsoAddressMonitor()), hostMonitor(new HostAccessMonitor()) {}

HostHealthMonitorImpl::~HostHealthMonitorImpl() {
   // Queued steps hold their own references to the monitors, so dropping ours would not end a
   // cycle; clearing the running flag does.
   isoMonitor->Stop();
   hostMonitor->Stop();
}

bool HostHealthMonitorImpl::Create() {
   Pelion::Ref<HostHealthMonitorImpl> monitor(new HostHealthMonitorImpl());
   Pelion::Ref<HostHealthMonitorImpl> previous;
   {
      std::lock_guard<std::mutex> hold(hostHealthMonitorMutex);
      previous = hostHealthMonitorHolder;
      hostHealthMonitorHolder = monitor;
   }
   // The earlier monitor is let go outside the mutex, so that its destructor doesn't run while the
   // mutex is held.
   previous = nullptr;
   GetMonitorLogger();
   monitor->isoMonitor->Init();
   monitor->hostMonitor->Init();
   return true;
}

void HostHealthMonitorImpl::Start() {
   isoMonitor->Start();
   hostMonitor->Start();
}

Pelion::Ref<HostHealthMonitorImpl> GetHostHealthMonitor() {
   std::lock_guard<std::mutex> hold(hostHealthMonitorMutex);
   return hostHealthMonitorHolder;
}

} // namespace Csi::Monitor
