// The process-wide host-agent monitors, made at the inventory's start and given to the
// adapter's proxies as the targets of their updates.
#pragma once

#include "qor/csi/kel/inventory/HalDsMonitor.h"
#include "qor/csi/kel/inventory/HalHostMonitor.h"
#include "qor/csi/kel/inventory/HalVmMonitor.h"

namespace Csi::Inventory {

// Where the monitors' records go.
struct HalMonitorPosters {
   Csi::HalDsMonitor::Poster datastores;
   Csi::HalHostMonitor::Poster host;
   Csi::HalVmMonitor::InventorySide vms;
};
// To the process-wide inventory manager's update queue, the one current when a batch comes.
HalMonitorPosters InventoryPosters();

// Makes the datastore, host and VM monitors on their readers (which live until the process
// ends), publishes them, and sets them as the targets of the host, datastore, resource-pool and
// VM proxies. A second call replaces the monitors.
void StartHalMonitors(HalMonitorPosters posters = InventoryPosters());

} // namespace Csi::Inventory
