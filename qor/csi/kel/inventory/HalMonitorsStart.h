// The process-wide host-agent monitors, made at the inventory's start and given to the
// adapter's proxies as the targets of their updates.
#pragma once

#include "qor/csi/kel/inventory/HalDsMonitor.h"
#include "qor/csi/kel/inventory/HalHostMonitor.h"

namespace Csi::Inventory {

// Where the monitors' records go.
struct HalMonitorPosters {
   Csi::HalDsMonitor::Poster datastores;
   Csi::HalHostMonitor::Poster host;
};
// To the process-wide inventory manager's update queue, the one current when a batch comes.
HalMonitorPosters InventoryPosters();

// Makes the datastore and host monitors on their readers (which live until the process ends),
// publishes them, and sets them as the targets of the host, datastore and resource-pool
// proxies. A second call replaces both monitors.
void StartHalMonitors(HalMonitorPosters posters = InventoryPosters());

} // namespace Csi::Inventory
