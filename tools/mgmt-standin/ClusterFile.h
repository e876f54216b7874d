// The cluster file the harness writes: the fault domain, the management server's own TLS key
// and certificate, and one line per agent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace MgmtStandin {

struct AgentEntry {
   std::string name;
   std::string hostId;
   std::string hostName;
   std::string address;
   // The SHA-1 thumbprint of the host's certificate, "AA:BB:..." (59 characters).
   std::string thumbprint;
   std::string passwordFile;
};

// A VM's restart settings: only the fields given are sent, and a sub-object (monitoring,
// component protection) only when one of its fields is given.
struct VmSettings {
   std::optional<std::string> restartPriority;
   std::optional<int32_t> restartPriorityTimeout;
   std::optional<std::string> isolationResponse;
   // Its monitoring settings.
   std::optional<std::string> vmMonitoring;
   std::optional<bool> clusterSettings;
   std::optional<int32_t> failureInterval;
   std::optional<int32_t> minUpTime;
   std::optional<int32_t> maxFailures;
   std::optional<int32_t> maxFailureWindow;
   // Its component protection settings.
   std::optional<std::string> vmStorageProtectionForAPD;
   std::optional<bool> enableAPDTimeoutForHosts;
   std::optional<int32_t> vmTerminateDelayForAPDSec;
   std::optional<std::string> vmReactionOnAPDCleared;
   std::optional<std::string> vmStorageProtectionForPDL;
};

struct VmSettingsEntry {
   std::string cfgPath;
   VmSettings settings;
};

struct ClusterFile {
   std::string faultDomainId;
   std::string clientCertFile;
   std::string clientKeyFile;
   std::vector<AgentEntry> agents;
   // Every host's heartbeat datastores, by path; none when the file gives none.
   std::vector<std::string> heartbeatDatastores;
   // The address the agents ping to tell isolation; empty for their default gateway.
   std::string isolationAddress;
   // The configuration paths of the VMs the metadata protects, in the file's order.
   std::vector<std::string> vms;
   // Options sent after the isolation address, in the file's order.
   std::vector<std::pair<std::string, std::string>> options;
   // Empty when not given.
   std::string vmMonitoring;
   std::string vmComponentProtecting;
   std::optional<VmSettings> defaultVmSettings;
   std::vector<VmSettingsEntry> vmSettings;
   int64_t configVersion = 1;
   // A VM's path -> the host ids it may restart on; a VM not named here may restart anywhere.
   std::map<std::string, std::vector<std::string>> vmCompat;
   // The full metadata's version; its update has the next.
   int64_t vmMetadataVersion = 1;
};

// Lines of words separated by spaces; "#" starts a comment line:
//   faultDomainId ID
//   client CERT.pem KEY.pem
//   agent NAME HOSTID HOSTNAME ADDRESS THUMBPRINT PASSWORDFILE
//   heartbeatDatastore PATH        (any number)
//   isolationAddress ADDRESS       (at most one)
//   vm CFGPATH                     (any number)
//   option KEY VALUE               (any number, each key once)
//   vmMonitoring vmMonitoringDisabled|vmMonitoringOnly|vmAndAppMonitoring
//   vmComponentProtecting enabled|disabled
//   defaultVmSettings FIELD=VALUE...
//   vmSettings CFGPATH FIELD=VALUE...   (one per VM)
//   configVersion N
//   vmCompat CFGPATH HOSTID...     (one per VM; the VM and hosts listed in the file)
//   vmMetadataVersion N
// FIELDs are those of `VmSettings`; integers and "true"/"false" are checked.
// False with `error` naming the line and the fault for an unknown or short line, a repeated
// field, a thumbprint that is not 20 hex pairs, a name, host id, datastore, VM, option key or
// settings field given twice, a bad value, or no agent.
bool ParseClusterFile(const std::string& text, ClusterFile& out, std::string& error);
// The same for the file at `path`; an unreadable file is an error too.
bool ReadClusterFile(const std::string& path, ClusterFile& out, std::string& error);

} // namespace MgmtStandin
