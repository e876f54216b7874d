// The host the stand-in plays, read from the test's JSON description.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KovdStandin {

struct UserEntry {
   std::string name;
   std::string password;
   std::vector<int32_t> roles;
};

struct DatastoreEntry {
   std::string name;
   // A real directory.
   std::string url;
   // "nas", "vvol" or "cfs".
   std::string info = "nas";
   // The summary's type ("NFS", "kessa", "other", ...).
   std::string type = "NFS";
   bool accessible = true;
   // How many hosts mount it: this one, then made-up others.
   int32_t hostMounts = 1;
   // The first extent of a "cfs" volume.
   std::string diskName;
   int32_t partition = 1;
};

struct AllocationEntry {
   std::optional<int64_t> reservation;
   std::optional<int64_t> limit;
   std::optional<int32_t> shares;
};

struct NicEntry {
   int32_t key = 4000;
   std::string switchUuid;
   std::string portgroupKey;
   std::string opaqueNetworkId;
   std::string opaqueNetworkType;
   std::optional<int64_t> reservation;
};

// A VM as the description gives it; also the content of its configuration file.
struct VmEntry {
   std::string name;
   std::string cfgPath;
   bool poweredOn = false;
   // While off: whether it stopped cleanly. Not in the file, whose power says how it stopped.
   bool cleanPowerOff = true;
   int32_t numCpu = 1;
   int32_t memoryMb = 1024;
   AllocationEntry cpu;
   AllocationEntry memory;
   // The answer of queryOverheadEx, bytes.
   int64_t overhead = 0;
   // No role: no FT configuration.
   std::optional<int32_t> ftRole;
   std::vector<std::string> ftConfigPaths;
   // The datastores (by name) of its virtual disks.
   std::vector<std::string> disks;
   std::vector<NicEntry> nics;
   std::string toolsStatus = "toolsOk";
   std::string appHeartbeatStatus;
   std::string appState;
   // Unset: the guest record has none.
   std::optional<bool> guestKernelCrashed;
};

struct PhysicalNicEntry {
   std::string key;
   std::string device;
};

struct ProxySwitchEntry {
   std::string key;
   std::string dvsUuid;
   int32_t numPortsAvailable = 0;
   std::vector<std::string> pnic;
};

struct OpaqueNetworkEntry {
   std::string id;
   std::string name;
   std::string type;
   std::vector<std::string> pnicZone;
};

struct OpaqueSwitchEntry {
   std::string key;
   std::string name;
   std::vector<std::string> pnic;
   std::vector<std::string> pnicZone;
};

// A physical NIC's share of VM traffic and the VMs' NICs placed on it.
struct PnicResourceEntry {
   std::string device;
   std::optional<int64_t> availableBandwidth;
   // VM id and NIC key.
   std::vector<std::pair<std::string, std::string>> placedNics;
};

// A child of the root resource pool in its `childConfiguration`.
struct PoolChildEntry {
   std::string name;
   AllocationEntry cpu;
   AllocationEntry memory;
   // A VM directly under the root rather than a child pool.
   bool vm = false;
};

struct RuleEntry {
   int32_t port = 0;
   // 0 inbound, 1 outbound.
   int32_t direction = 0;
   std::string protocol = "tcp";
};

struct RulesetEntry {
   std::string key;
   bool enabled = false;
   std::vector<RuleEntry> rules;
};

// The network system's IP route configuration; each unset when empty.
struct IpRouteEntry {
   std::string defaultGateway;
   std::string gatewayDevice;
   std::string ipV6DefaultGateway;
   std::string ipV6GatewayDevice;
};

struct HostDescription {
   std::string apiVersion = "6.5";
   int32_t refreshRate = 20;
   int32_t ticketBytes = 32;
   // "tcp", "pipe" or "none".
   std::string sdkEndpoint = "none";
   std::vector<UserEntry> users;
   std::string hostName = "host-1";
   std::string productVersion = "6.5.0";
   std::string productBuild = "1";
   std::string productLineId = "embeddedEsx";
   bool cpuMemoryResourceConfigurationSupported = true;
   std::optional<int32_t> maxHostSupportedVcpus;
   std::optional<int32_t> maxHostRunningVms;
   bool inMaintenanceMode = false;
   std::vector<PhysicalNicEntry> physicalNics;
   std::vector<ProxySwitchEntry> proxySwitches;
   std::vector<OpaqueNetworkEntry> opaqueNetworks;
   std::vector<OpaqueSwitchEntry> opaqueSwitches;
   std::vector<PnicResourceEntry> pnicResources;
   IpRouteEntry ipRoute;
   std::vector<DatastoreEntry> datastores;
   std::vector<VmEntry> vms;
   std::string poolName = "Resources";
   int64_t poolCpuReservationUsedForVm = 0;
   int64_t poolCpuUnreservedForVm = 0;
   int64_t poolMemoryReservationUsedForVm = 0;
   int64_t poolMemoryUnreservedForVm = 0;
   std::vector<PoolChildEntry> poolChildren;
   std::vector<RulesetEntry> rulesets;
   // The optional objects offered, by name ("firewall", "proxy", "metadata", "ft", "dvs",
   // "internalConfig", "networkSystem"); each is offered unless the description's `offer` sets it
   // false.
   std::map<std::string, bool> offer;
   // The proxy service's `httpPort`.
   int32_t proxyHttpPort = 80;

   bool Offers(const std::string& name) const {
      auto found = offer.find(name);
      return found == offer.end() || found->second;
   }
};

// One VM's entry: the form of the description's `vms` and of a VM's configuration file.
// std::exception for text that is no such entry.
VmEntry ReadVmEntry(const std::string& json);
std::string WriteVmEntry(const VmEntry& entry);

// The `rulesets` of the description at `path` (the firewall's refresh rereads them); false
// with `error` as ReadHostDescription gives it.
bool ReadRulesets(const std::string& path, std::vector<RulesetEntry>& out, std::string& error);

// False with `error` naming the file and the fault for unreadable JSON, a value of the wrong
// kind, a duplicate name or an out-of-range setting.
bool ReadHostDescription(const std::string& path, HostDescription& out, std::string& error);

} // namespace KovdStandin
