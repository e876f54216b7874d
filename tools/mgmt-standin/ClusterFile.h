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

// When a restarted VM counts as ready, and how many seconds lower tiers wait after that.
struct Readiness {
   std::string condition;
   int32_t delay = 0;
};

struct VmReadinessEntry {
   std::string cfgPath;
   Readiness readiness;
};

// A VM group (members are VMs' paths) or a host group (host ids).
struct GroupEntry {
   std::string name;
   std::vector<std::string> members;
};

// One placement rule; all are sent enabled.
struct RuleEntry {
   enum Kind { kAffinity, kAntiAffinity, kVmHost, kDependency };
   Kind kind = kAffinity;
   // Affinity and anti-affinity: the VMs' paths.
   std::vector<std::string> vms;
   // VM-host: the VM group kept on (affine) or off the host group, mandatory or not.
   std::string vmGroup;
   bool mandatory = false;
   bool affine = true;
   std::string hostGroup;
   // Dependency: the VMs of vmGroup wait for those of this group.
   std::string dependsOnVmGroup;
};

struct ClusterFile {
   std::string faultDomainId;
   std::string clientCertFile;
   std::string clientKeyFile;
   std::vector<AgentEntry> agents;
   // Every host's heartbeat datastores, by path; none when the file gives none.
   std::vector<std::string> heartbeatDatastores;
   // A host id -> that host's own heartbeat datastores, in place of every host's.
   std::map<std::string, std::vector<std::string>> hostHeartbeatDatastores;
   // The address the agents ping to tell isolation; empty for their default gateway.
   std::string isolationAddress;
   // The configuration paths of the VMs the metadata protects, in the file's order.
   std::vector<std::string> vms;
   // Options sent after the isolation address, in the file's order.
   std::vector<std::pair<std::string, std::string>> options;
   // Empty when not given.
   std::string vmMonitoring;
   std::string vmComponentProtecting;
   std::string hostMonitoring;
   std::optional<VmSettings> defaultVmSettings;
   std::vector<VmSettingsEntry> vmSettings;
   int64_t configVersion = 1;
   // The host list's; an agent takes a list only of a newer version than its own.
   int64_t hostListVersion = 1;
   // A VM's path -> the host ids it may restart on; a VM not named here may restart anywhere.
   std::map<std::string, std::vector<std::string>> vmCompat;
   // The full metadata's version; its update has the next.
   int64_t vmMetadataVersion = 1;
   // The failover-host admission-control policy's hosts; none sends no policy.
   std::vector<std::string> failoverHosts;
   // The cluster's default readiness; unset sends no orchestration settings.
   std::optional<Readiness> vmReadiness;
   std::vector<VmReadinessEntry> vmOrchestration;
   std::vector<GroupEntry> vmGroups;
   std::vector<GroupEntry> hostGroups;
   // In the file's order.
   std::vector<RuleEntry> rules;
};

// Lines of words separated by spaces; "#" starts a comment line:
//   faultDomainId ID
//   client CERT.pem KEY.pem
//   agent NAME HOSTID HOSTNAME ADDRESS THUMBPRINT PASSWORDFILE
//   heartbeatDatastore PATH        (any number)
//   hostHeartbeatDatastores HOSTID PATH...   (one per host: its own, not the above)
//   isolationAddress ADDRESS       (at most one)
//   vm CFGPATH                     (any number)
//   option KEY VALUE               (any number, each key once)
//   vmMonitoring vmMonitoringDisabled|vmMonitoringOnly|vmAndAppMonitoring
//   vmComponentProtecting enabled|disabled
//   hostMonitoring enabled|disabled
//   defaultVmSettings FIELD=VALUE...
//   vmSettings CFGPATH FIELD=VALUE...   (one per VM)
//   configVersion N
//   hostListVersion N
//   vmCompat CFGPATH HOSTID...     (one per VM; the VM and hosts listed in the file)
//   vmMetadataVersion N
//   failoverHosts HOSTID...        (at most one; admission control on with these hosts)
//   vmReadiness CONDITION DELAY    (at most one; the cluster's default)
//   vmOrchestration CFGPATH CONDITION DELAY   (one per VM)
//   vmGroup NAME CFGPATH...
//   hostGroup NAME HOSTID...
//   affinityRule CFGPATH CFGPATH...
//   antiAffinityRule CFGPATH CFGPATH...
//   vmHostRule VMGROUP must|should|mustNot|shouldNot HOSTGROUP
//   dependencyRule VMGROUP DEPENDSONVMGROUP   (VMGROUP's VMs start after DEPENDSONVMGROUP's)
// FIELDs are those of `VmSettings`; integers and "true"/"false" are checked. A CONDITION is
// none, poweredOn, guestHbStatusGreen or appHbStatusGreen, per VM also useClusterDefault; a
// DELAY is seconds, 0-86400, per VM also -1 for the cluster's. "must" rules are mandatory.
// False with `error` naming the line and the fault for an unknown or short line, a repeated
// field, a thumbprint that is not 20 hex pairs, a name, host id, datastore, VM, option key,
// settings field or group name given twice, a bad value, a group, rule or failover host naming
// a VM, host or group the file does not have (a VM-host rule's groups of the right kinds), or
// no agent.
bool ParseClusterFile(const std::string& text, ClusterFile& out, std::string& error);
// The same for the file at `path`; an unreadable file is an error too.
bool ReadClusterFile(const std::string& path, ClusterFile& out, std::string& error);

} // namespace MgmtStandin
