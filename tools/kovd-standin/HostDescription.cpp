// Reads the host description with Boost.PropertyTree's JSON reader.
#include "tools/kovd-standin/HostDescription.h"

// The JSON parser still includes the old <boost/bind.hpp>, which asks in a message for this
// choice: keep its placeholders _1, _2... in the global namespace, as they always were. Safe
// here: nothing in this file names or declares a placeholder, so none can clash or be taken by
// mistake. Undefined after, so that no file built beside this one inherits the choice.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#undef BOOST_BIND_GLOBAL_PLACEHOLDERS

#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace KovdStandin {
namespace {

using boost::property_tree::ptree;

// Levels of objects and arrays a VM entry may have; it needs four.
constexpr int kDeepestVmEntry = 16;

void Refuse(const std::string& what) {
   throw std::invalid_argument(what);
}

// The elements of a JSON array (its children have empty keys).
std::vector<const ptree*> Elements(const ptree& tree, const std::string& key) {
   std::vector<const ptree*> out;
   auto found = tree.get_child_optional(key);
   if (!found) {
      return out;
   }
   for (const auto& child : *found) {
      if (!child.first.empty()) {
         Refuse(key + " is not an array");
      }
      out.push_back(&child.second);
   }
   return out;
}

std::string Required(const ptree& tree, const std::string& key, const std::string& where) {
   auto value = tree.get_optional<std::string>(key);
   if (!value || value->empty()) {
      Refuse(where + " needs " + key);
   }
   return *value;
}

void ReadUsers(const ptree& root, HostDescription& out) {
   for (const ptree* user : Elements(root, "users")) {
      UserEntry entry;
      entry.name = Required(*user, "name", "a user");
      entry.password = user->get<std::string>("password", "");
      for (const ptree* role : Elements(*user, "roles")) {
         entry.roles.push_back(role->get_value<int32_t>());
      }
      out.users.push_back(entry);
   }
}

void ReadDatastores(const ptree& root, HostDescription& out) {
   std::set<std::string> names;
   for (const ptree* store : Elements(root, "datastores")) {
      DatastoreEntry entry;
      entry.name = Required(*store, "name", "a datastore");
      entry.url = Required(*store, "url", "datastore " + entry.name);
      struct stat directory {};
      if (stat(entry.url.c_str(), &directory) != 0 || !S_ISDIR(directory.st_mode)) {
         Refuse("datastore " + entry.name + ": url " + entry.url + " is not a directory");
      }
      entry.info = store->get<std::string>("info", entry.info);
      if (entry.info != "nas" && entry.info != "vvol" && entry.info != "cfs") {
         Refuse("datastore " + entry.name + ": info is not nas, vvol or cfs");
      }
      entry.type = store->get<std::string>("type", entry.type);
      entry.accessible = store->get<bool>("accessible", true);
      entry.hostMounts = store->get<int32_t>("hostMounts", entry.hostMounts);
      if (entry.hostMounts < 0 || entry.hostMounts > 64) {
         Refuse("datastore " + entry.name + ": hostMounts must be 0-64");
      }
      entry.diskName = store->get<std::string>("diskName", "disk-" + entry.name);
      entry.partition = store->get<int32_t>("partition", entry.partition);
      if (!names.insert(entry.name).second) {
         Refuse("datastore " + entry.name + " named twice");
      }
      out.datastores.push_back(entry);
   }
}

std::vector<std::string> Strings(const ptree& tree, const std::string& key) {
   std::vector<std::string> out;
   for (const ptree* element : Elements(tree, key)) {
      out.push_back(element->get_value<std::string>());
   }
   return out;
}

template <typename T> std::optional<T> Maybe(const ptree& tree, const std::string& key) {
   auto value = tree.get_optional<T>(key);
   return value ? std::optional<T>(*value) : std::nullopt;
}

AllocationEntry ReadAllocation(const ptree& tree, const std::string& key) {
   AllocationEntry out;
   auto found = tree.get_child_optional(key);
   if (found) {
      out.reservation = Maybe<int64_t>(*found, "reservation");
      out.limit = Maybe<int64_t>(*found, "limit");
      out.shares = Maybe<int32_t>(*found, "shares");
   }
   return out;
}

void WriteAllocation(ptree& tree, const std::string& key, const AllocationEntry& entry) {
   ptree out;
   if (entry.reservation) {
      out.put("reservation", *entry.reservation);
   }
   if (entry.limit) {
      out.put("limit", *entry.limit);
   }
   if (entry.shares) {
      out.put("shares", *entry.shares);
   }
   if (!out.empty()) {
      tree.add_child(key, out);
   }
}

void PutStrings(ptree& tree, const std::string& key, const std::vector<std::string>& values) {
   if (values.empty()) {
      return;
   }
   ptree list;
   for (const std::string& value : values) {
      ptree element;
      element.put_value(value);
      list.push_back({"", element});
   }
   tree.add_child(key, list);
}

VmEntry ReadVm(const ptree& vm) {
   VmEntry entry;
   entry.name = Required(vm, "name", "a VM");
   entry.cfgPath = Required(vm, "cfgPath", "VM " + entry.name);
   const std::string power = vm.get<std::string>("power", "poweredOff");
   if (power != "poweredOn" && power != "poweredOff") {
      Refuse("VM " + entry.name + ": power is not poweredOn or poweredOff");
   }
   entry.poweredOn = power == "poweredOn";
   entry.numCpu = vm.get<int32_t>("numCPU", entry.numCpu);
   entry.memoryMb = vm.get<int32_t>("memoryMB", entry.memoryMb);
   entry.cpu = ReadAllocation(vm, "cpuAllocation");
   entry.memory = ReadAllocation(vm, "memoryAllocation");
   entry.overhead = vm.get<int64_t>("overhead", entry.overhead);
   entry.ftRole = Maybe<int32_t>(vm, "ft.role");
   entry.ftConfigPaths = Strings(vm, "ft.configPaths");
   entry.disks = Strings(vm, "disks");
   for (const ptree* nic : Elements(vm, "nics")) {
      NicEntry made;
      made.key = nic->get<int32_t>("key", made.key + static_cast<int32_t>(entry.nics.size()));
      made.switchUuid = nic->get<std::string>("switchUuid", "");
      made.portgroupKey = nic->get<std::string>("portgroupKey", "");
      made.opaqueNetworkId = nic->get<std::string>("opaqueNetworkId", "");
      made.opaqueNetworkType = nic->get<std::string>("opaqueNetworkType", "");
      made.reservation = Maybe<int64_t>(*nic, "reservation");
      entry.nics.push_back(made);
   }
   entry.toolsStatus = vm.get<std::string>("guest.toolsStatus", entry.toolsStatus);
   entry.appHeartbeatStatus = vm.get<std::string>("guest.appHeartbeatStatus", "");
   entry.appState = vm.get<std::string>("guest.appState", "");
   entry.guestKernelCrashed = Maybe<bool>(vm, "guest.guestKernelCrashed");
   return entry;
}

void ReadVms(const ptree& root, HostDescription& out) {
   std::set<std::string> paths;
   for (const ptree* vm : Elements(root, "vms")) {
      VmEntry entry = ReadVm(*vm);
      if (!paths.insert(entry.cfgPath).second) {
         Refuse("VM " + entry.name + ": cfgPath registered twice");
      }
      out.vms.push_back(entry);
   }
}

void ReadHost(const ptree& root, HostDescription& out) {
   out.hostName = root.get<std::string>("host.name", out.hostName);
   out.productVersion = root.get<std::string>("host.about.version", out.productVersion);
   out.productBuild = root.get<std::string>("host.about.build", out.productBuild);
   out.productLineId = root.get<std::string>("host.about.productLineId", out.productLineId);
   out.cpuMemoryResourceConfigurationSupported =
       root.get<bool>("host.capability.cpuMemoryResourceConfigurationSupported", true);
   out.maxHostSupportedVcpus = Maybe<int32_t>(root, "host.capability.maxHostSupportedVcpus");
   out.maxHostRunningVms = Maybe<int32_t>(root, "host.capability.maxHostRunningVms");
   out.inMaintenanceMode = root.get<bool>("host.inMaintenanceMode", false);
   out.ipRoute.defaultGateway =
       root.get<std::string>("host.network.ipRouteConfig.defaultGateway", "");
   out.ipRoute.gatewayDevice =
       root.get<std::string>("host.network.ipRouteConfig.gatewayDevice", "");
   out.ipRoute.ipV6DefaultGateway =
       root.get<std::string>("host.network.ipRouteConfig.ipV6DefaultGateway", "");
   out.ipRoute.ipV6GatewayDevice =
       root.get<std::string>("host.network.ipRouteConfig.ipV6GatewayDevice", "");
   for (const ptree* nic : Elements(root, "host.network.physicalNic")) {
      out.physicalNics.push_back(
          {Required(*nic, "key", "a physical NIC"), Required(*nic, "device", "a physical NIC")});
   }
   for (const ptree* proxy : Elements(root, "host.network.proxySwitch")) {
      out.proxySwitches.push_back(
          {Required(*proxy, "key", "a proxy switch"), proxy->get<std::string>("dvsUuid", ""),
           proxy->get<int32_t>("numPortsAvailable", 0), Strings(*proxy, "pnic")});
   }
   for (const ptree* network : Elements(root, "host.network.opaqueNetwork")) {
      out.opaqueNetworks.push_back(
          {Required(*network, "id", "an opaque network"), network->get<std::string>("name", ""),
           network->get<std::string>("type", ""), Strings(*network, "pnicZone")});
   }
   for (const ptree* opaque : Elements(root, "host.network.opaqueSwitch")) {
      out.opaqueSwitches.push_back({Required(*opaque, "key", "an opaque switch"),
                                    opaque->get<std::string>("name", ""), Strings(*opaque, "pnic"),
                                    Strings(*opaque, "pnicZone")});
   }
}

void ReadPnicResources(const ptree& root, HostDescription& out) {
   for (const ptree* pnic : Elements(root, "host.pnicResourceInfo")) {
      PnicResourceEntry entry;
      entry.device = Required(*pnic, "pnicDevice", "a NIC resource");
      entry.availableBandwidth = Maybe<int64_t>(*pnic, "availableBandwidthForVMTraffic");
      for (const ptree* placed : Elements(*pnic, "placedVirtualNics")) {
         entry.placedNics.emplace_back(Required(*placed, "vm", "a placed NIC"),
                                       Required(*placed, "vnicKey", "a placed NIC"));
      }
      out.pnicResources.push_back(entry);
   }
}

void ReadPool(const ptree& root, HostDescription& out) {
   out.poolName = root.get<std::string>("pool.name", out.poolName);
   out.poolCpuReservationUsedForVm = root.get<int64_t>("pool.cpu.reservationUsedForVm", 0);
   out.poolCpuUnreservedForVm = root.get<int64_t>("pool.cpu.unreservedForVm", 0);
   out.poolMemoryReservationUsedForVm = root.get<int64_t>("pool.memory.reservationUsedForVm", 0);
   out.poolMemoryUnreservedForVm = root.get<int64_t>("pool.memory.unreservedForVm", 0);
   for (const ptree* child : Elements(root, "pool.children")) {
      out.poolChildren.push_back({Required(*child, "name", "a child pool"),
                                  ReadAllocation(*child, "cpuAllocation"),
                                  ReadAllocation(*child, "memoryAllocation")});
      out.poolChildren.back().vm = child->get<bool>("vm", false);
   }
}

void ReadRulesetList(const ptree& root, std::vector<RulesetEntry>& out) {
   for (const ptree* set : Elements(root, "rulesets")) {
      RulesetEntry entry;
      entry.key = Required(*set, "key", "a ruleset");
      entry.enabled = set->get<bool>("enabled", false);
      for (const ptree* rule : Elements(*set, "rules")) {
         RuleEntry made;
         made.port = rule->get<int32_t>("port");
         made.direction = rule->get<std::string>("direction", "inbound") == "outbound" ? 1 : 0;
         made.protocol = rule->get<std::string>("protocol", made.protocol);
         entry.rules.push_back(made);
      }
      out.push_back(entry);
   }
}

void ReadOffer(const ptree& root, HostDescription& out) {
   auto offer = root.get_child_optional("offer");
   if (!offer) {
      return;
   }
   for (const auto& child : *offer) {
      out.offer[child.first] = child.second.get_value<bool>();
   }
}

} // namespace

VmEntry ReadVmEntry(const std::string& json) {
   // The JSON reader recurses once per level: a deep file must not exhaust the stack.
   int depth = 0;
   bool quoted = false;
   for (size_t i = 0; i < json.size(); ++i) {
      const char c = json[i];
      if (quoted) {
         if (c == '\\') {
            ++i;
         } else if (c == '"') {
            quoted = false;
         }
      } else if (c == '"') {
         quoted = true;
      } else if (c == '{' || c == '[') {
         if (++depth > kDeepestVmEntry) {
            Refuse("a VM entry nested deeper than " + std::to_string(kDeepestVmEntry));
         }
      } else if (c == '}' || c == ']') {
         --depth;
      }
   }
   std::istringstream in(json);
   ptree root;
   boost::property_tree::read_json(in, root);
   return ReadVm(root);
}

std::string WriteVmEntry(const VmEntry& entry) {
   ptree vm;
   vm.put("name", entry.name);
   vm.put("cfgPath", entry.cfgPath);
   vm.put("power", entry.poweredOn ? "poweredOn" : "poweredOff");
   vm.put("numCPU", entry.numCpu);
   vm.put("memoryMB", entry.memoryMb);
   WriteAllocation(vm, "cpuAllocation", entry.cpu);
   WriteAllocation(vm, "memoryAllocation", entry.memory);
   vm.put("overhead", entry.overhead);
   if (entry.ftRole) {
      vm.put("ft.role", *entry.ftRole);
      PutStrings(vm.get_child("ft"), "configPaths", entry.ftConfigPaths);
   }
   PutStrings(vm, "disks", entry.disks);
   if (!entry.nics.empty()) {
      ptree nics;
      for (const NicEntry& nic : entry.nics) {
         ptree made;
         made.put("key", nic.key);
         made.put("switchUuid", nic.switchUuid);
         made.put("portgroupKey", nic.portgroupKey);
         made.put("opaqueNetworkId", nic.opaqueNetworkId);
         made.put("opaqueNetworkType", nic.opaqueNetworkType);
         if (nic.reservation) {
            made.put("reservation", *nic.reservation);
         }
         nics.push_back({"", made});
      }
      vm.add_child("nics", nics);
   }
   vm.put("guest.toolsStatus", entry.toolsStatus);
   vm.put("guest.appHeartbeatStatus", entry.appHeartbeatStatus);
   vm.put("guest.appState", entry.appState);
   if (entry.guestKernelCrashed) {
      vm.put("guest.guestKernelCrashed", *entry.guestKernelCrashed);
   }
   std::ostringstream out;
   boost::property_tree::write_json(out, vm);
   return out.str();
}

bool ReadRulesets(const std::string& path, std::vector<RulesetEntry>& out, std::string& error) {
   try {
      ptree root;
      boost::property_tree::read_json(path, root);
      std::vector<RulesetEntry> read;
      ReadRulesetList(root, read);
      out.swap(read);
   } catch (const std::exception& e) {
      error = path + ": " + e.what();
      return false;
   }
   return true;
}

bool ReadHostDescription(const std::string& path, HostDescription& out, std::string& error) {
   try {
      ptree root;
      boost::property_tree::read_json(path, root);
      out.apiVersion = root.get<std::string>("apiVersion", out.apiVersion);
      out.refreshRate = root.get<int32_t>("refreshRate", out.refreshRate);
      out.ticketBytes = root.get<int32_t>("ticketBytes", out.ticketBytes);
      out.sdkEndpoint = root.get<std::string>("sdkEndpoint", out.sdkEndpoint);
      if (out.refreshRate < 1) {
         Refuse("refreshRate must be positive");
      }
      if (out.ticketBytes < 0 || out.ticketBytes > 4096) {
         Refuse("ticketBytes must be 0-4096");
      }
      if (out.sdkEndpoint != "tcp" && out.sdkEndpoint != "pipe" && out.sdkEndpoint != "none") {
         Refuse("sdkEndpoint is not tcp, pipe or none");
      }
      ReadHost(root, out);
      ReadPnicResources(root, out);
      ReadPool(root, out);
      ReadUsers(root, out);
      ReadDatastores(root, out);
      ReadVms(root, out);
      ReadRulesetList(root, out.rulesets);
      ReadOffer(root, out);
      out.proxyHttpPort = root.get<int32_t>("proxyHttpPort", out.proxyHttpPort);
   } catch (const std::exception& e) {
      error = path + ": " + e.what();
      return false;
   }
   return true;
}

} // namespace KovdStandin
