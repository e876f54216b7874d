// What the management server sends, made from the cluster file.
#pragma once

#include "gen/csi/ConfigInfoEx.h"
#include "gen/csi/HostList.h"
#include "gen/csi/VirtualMachineMetadata.h"
#include "gen/csi/VirtualMachineMetadataUpdate.h"
#include "pelion/core/Ref.h"
#include "tools/mgmt-standin/ClusterFile.h"

namespace MgmtStandin {

// The one list of all hosts (version 1), each with the file's heartbeat datastores.
Pelion::Ref<Csi::HostList> MakeHostList(const ClusterFile& cluster);
// The file's configuration at its `configVersion`: "ruvo.isolationAddress0" then the file's
// options, the monitoring and protection modes, the default and per-VM settings, the failover
// hosts, the readiness, the groups and the rules given.
Pelion::Ref<Csi::ConfigInfoEx> MakeConfig(const ClusterFile& cluster);
// The full metadata at `vmMetadataVersion`: the hosts' and VMs' dictionary, every VM protected
// and compatible with its `vmCompat` hosts, or with every host, less the hosts its mandatory
// VM-host rules keep it from.
Pelion::Ref<Csi::VirtualMachineMetadata> MakeVmMetadata(const ClusterFile& cluster);
// The update that follows it, at the next version.
Pelion::Ref<Csi::VirtualMachineMetadataUpdate> MakeVmMetadataUpdate(const ClusterFile& cluster);

} // namespace MgmtStandin
