// The host health monitors: whether this host reaches the cluster's isolation addresses and
// the other hosts, told to the user through events. They only report.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/hal/HostAccessMonitor.h"
#include "qor/csi/kel/hal/IsoAddressMonitor.h"

namespace Csi::Monitor {

class HostHealthMonitor : public virtual Pelion::Object {
public:
   // Starts the isolation-address monitor, then the host-access monitor.
   virtual void Start() = 0;

protected:
   ~HostHealthMonitor() override = default;
};

class HostHealthMonitorImpl : public HostHealthMonitor, public Pelion::ObjectImpl {
public:
   // The start step: makes the process's monitor (releasing an earlier one) and initialises
   // its isolation-address monitor, then its host-access monitor. Returns true.
   static bool Create();

   HostHealthMonitorImpl();
   void Start() override;

   const Pelion::Ref<IsoAddressMonitor>& GetIsoAddressMonitor() const { return isoMonitor; }
   const Pelion::Ref<HostAccessMonitor>& GetHostAccessMonitor() const { return hostMonitor; }

protected:
   // Stops both cycles.
   ~HostHealthMonitorImpl() override;

private:
   const Pelion::Ref<IsoAddressMonitor> isoMonitor;
   const Pelion::Ref<HostAccessMonitor> hostMonitor;
};

// The process's monitor; null before Create.
Pelion::Ref<HostHealthMonitorImpl> GetHostHealthMonitor();

} // namespace Csi::Monitor
