// The copies of inventory hosts and VMs that placement works on: the fields the engine reads,
// which the engine may change in its copy without touching the inventory.
#pragma once

#include "pelion/core/Optional.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Csi::Placement {

struct PlacementHost {
   // A proxy switch: its available ports and the physical NICs that back it, in order.
   struct SwitchInfo {
      std::string uuid;
      int32_t availablePorts = 0;
      std::vector<std::string> pnics;
   };
   // A physical NIC: its reservation capacity and the virtual NICs placed on it.
   struct PnicInfo {
      int32_t capacity = 0;
      std::vector<std::string> vnics;
   };

   std::string key;
   // A csi.SlaveInfo.SlaveState value: 0 Live .. 4 Isolated.
   int32_t state = 0;
   bool inMaintenanceMode = false;
   // Bytes.
   uint64_t unreservedMem = 0;
   // MHz.
   uint64_t unreservedCpu = 0;
   // "major.minor.patch"; may be empty.
   std::string version;
   Pelion::Optional<int32_t> maxVm;
   Pelion::Optional<int32_t> maxVCpu;
   // MB.
   int32_t glintFreeCapacity = 0;
   std::map<std::string, SwitchInfo> dvsSwitchInfoMap;
   std::map<std::string, std::vector<std::string>> ploxaNetworkInfoMap;
   std::map<std::string, PnicInfo> physicalNicInfoMap;
};

struct PlacementVm {
   enum PowerState : int32_t { kPoweredOn = 0, kPoweredOff = 1, kPowerUnknown = 2 };
   enum FtRole : int32_t { kFtPrimary = 0, kFtSecondary = 1, kFtUnknown = 2, kNotFt = 3 };
   // The management API's fault-tolerance states used here.
   static constexpr int32_t kFtNeedSecondary = 3;
   static constexpr int32_t kFtRunning = 5;
   enum TriState : int32_t { kNo = 0, kYes = 1, kUnknown = 2 };

   struct Vnic {
      // Network id, or the proxy switch's key.
      std::string network;
      int32_t reservation = 0;
      // 1: an opaque network.
      int32_t kind = 0;
   };

   std::string key;
   int32_t powerState = kPoweredOff;
   int32_t ftRole = kNotFt;
   int32_t ftState = 0;
   Pelion::Optional<std::string> ftPartnerKey;
   // Guest and application heartbeat statuses; 1 is green.
   Pelion::Optional<int32_t> guestHeartbeat;
   Pelion::Optional<int32_t> appHeartbeat;
   // HA is to protect it.
   bool isProtected = false;
   // The inventory marks VMs the ready test does not apply to.
   bool readyTestExempt = false;
   // Host key -> the VM's id on that host's agent.
   std::map<std::string, std::string> perHostIds;
   // The hosts on which the inventory sees the VM running.
   std::set<std::string> runningHosts;
   // MHz.
   int64_t cpuReservation = 0;
   // MB.
   int64_t memReservation = 0;
   // Bytes.
   int64_t memOverhead = 0;
   int32_t glintReservation = 0;
   Pelion::Optional<int32_t> numVcpus;
   int32_t cptFt = kUnknown;
   // Shared, as the inventory shares them between its copies.
   std::shared_ptr<const std::map<std::string, Vnic>> vnics;
   std::shared_ptr<const std::set<std::string>> networks;

   // Makes `host` the VM's only host.
   void SetHost(const std::string& host) { runningHosts = {host}; }
};

} // namespace Csi::Placement
