// An inventory for placement tests, read from a small text table, one host or VM a line:
//   host <key> [state=N] [maint=1] [cpu=MHz] [mem=MB] [version=a.b.c] [maxVm=N]
//   vm <key> [host=<key>] [power=on|off] [cpu=MHz] [mem=MB] [overhead=MB] [vcpus=N]
//      [agent=1] [ft=primary|secondary] [ftState=N] [partner=<key>] [exempt=1] [guest=N]
//      [app=N] [compat=<key>,<key>] [protected=0]
//   local <key>
//   agents <count>
// A VM without compat= is compatible with every host.
#pragma once

#include "pelion/core/Exception.h"
#include "qor/csi/kel/placement/PlacementInventory.h"

#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

namespace PlacementTest {

using namespace Csi::Placement;

class TablePlacementInventory : public PlacementInventory {
public:
   explicit TablePlacementInventory(const std::string& table) { Load(table); }

   void Load(const std::string& table) {
      std::lock_guard<std::mutex> hold(mutex);
      hosts.clear();
      vms.clear();
      agentVms.clear();
      compat.clear();
      std::istringstream lines(table);
      std::string line;
      while (std::getline(lines, line)) {
         std::istringstream words(line);
         std::string kind, key;
         if (!(words >> kind >> key)) {
            continue;
         }
         if (kind == "local") {
            localHost = key;
         } else if (kind == "agents") {
            requiredAgents = std::stoi(key);
         } else if (kind == "host") {
            PlacementHost& host = hosts[key];
            host.key = key;
            host.version = "6.7.0";
            host.unreservedCpu = 40000;
            host.unreservedMem = 65536ull << 20;
            for (std::string word; words >> word;) {
               const auto [name, value] = Split(word);
               if (name == "state")
                  host.state = std::stoi(value);
               else if (name == "maint")
                  host.inMaintenanceMode = value == "1";
               else if (name == "cpu")
                  host.unreservedCpu = std::stoull(value);
               else if (name == "mem")
                  host.unreservedMem = std::stoull(value) << 20;
               else if (name == "version")
                  host.version = value == "-" ? "" : value;
               else if (name == "maxVm")
                  host.maxVm = std::stoi(value);
               else
                  throw std::invalid_argument(word);
            }
         } else if (kind == "vm") {
            PlacementVm& vm = vms[key];
            vm.key = key;
            vm.cpuReservation = 500;
            vm.memReservation = 1024;
            vm.numVcpus = 1;
            vm.isProtected = true;
            for (std::string word; words >> word;) {
               const auto [name, value] = Split(word);
               if (name == "host")
                  vm.SetHost(value), vm.perHostIds[value] = "id-" + key;
               else if (name == "power")
                  vm.powerState = value == "on" ? 0 : 1;
               else if (name == "cpu")
                  vm.cpuReservation = std::stoll(value);
               else if (name == "mem")
                  vm.memReservation = std::stoll(value);
               else if (name == "overhead")
                  vm.memOverhead = std::stoll(value) << 20;
               else if (name == "vcpus")
                  vm.numVcpus = std::stoi(value);
               else if (name == "agent")
                  agentVms[key] = "agent";
               else if (name == "ft")
                  vm.ftRole = value == "primary" ? 0 : 1, vm.cptFt = 0;
               else if (name == "ftState")
                  vm.ftState = std::stoi(value);
               else if (name == "partner")
                  vm.ftPartnerKey = value;
               else if (name == "exempt")
                  vm.readyTestExempt = value == "1";
               else if (name == "guest")
                  vm.guestHeartbeat = std::stoi(value);
               else if (name == "app")
                  vm.appHeartbeat = std::stoi(value);
               else if (name == "protected")
                  vm.isProtected = value != "0";
               else if (name == "compat")
                  compat[key] = SplitList(value);
               else
                  throw std::invalid_argument(word);
            }
         }
      }
   }

   void GetHostsAndVms(std::map<std::string, PlacementHost>& outHosts,
                       std::map<std::string, std::vector<PlacementVm>>& vmsByHost,
                       std::map<std::string, std::string>& outAgents) override {
      if (beforeSnapshot) {
         // Once: what happens on other threads while a batch is modelled.
         std::function<void()> hook;
         hook.swap(beforeSnapshot);
         hook();
      }
      std::lock_guard<std::mutex> hold(mutex);
      if (failReads) {
         throw Pelion::Exception("inventory unavailable");
      }
      outHosts = hosts;
      vmsByHost.clear();
      for (const auto& [key, vm] : vms) {
         if (vm.powerState == 0) {
            for (const std::string& host : vm.runningHosts) {
               vmsByHost[host].push_back(vm);
            }
         }
      }
      outAgents = agentVms;
   }
   void GetHosts(std::vector<PlacementHost>& out) override {
      std::lock_guard<std::mutex> hold(mutex);
      out.clear();
      for (const auto& [key, host] : hosts) {
         out.push_back(host);
      }
   }
   std::string GetLocalHostId() override { return localHost; }
   bool FindVm(const std::string& key, PlacementVm& out) override {
      std::lock_guard<std::mutex> hold(mutex);
      auto found = vms.find(key);
      if (found == vms.end()) {
         return false;
      }
      out = found->second;
      return true;
   }
   bool IsAgentVm(const std::string& key) override {
      std::lock_guard<std::mutex> hold(mutex);
      return agentVms.count(key) > 0;
   }
   int32_t GetRequiredAgentVmCount() override { return requiredAgents; }
   void ComputeCompatMap(const std::set<std::string>& keys, bool,
                         std::map<std::string, std::vector<std::string>>& out) override {
      std::lock_guard<std::mutex> hold(mutex);
      for (const std::string& key : keys) {
         auto found = compat.find(key);
         if (found != compat.end()) {
            out[key] = found->second;
            continue;
         }
         std::vector<std::string>& all = out[key];
         for (const auto& [host, record] : hosts) {
            all.push_back(host);
         }
      }
   }

   void GetKessaVms(const std::set<std::string>& keys, std::set<std::string>& out) override {
      std::lock_guard<std::mutex> hold(mutex);
      for (const std::string& key : keys) {
         if (kessaVms.count(key) > 0) {
            out.insert(key);
         }
      }
   }
   void GetFtVms(const std::set<std::string>& keys, std::set<std::string>& out) override {
      std::lock_guard<std::mutex> hold(mutex);
      for (const std::string& key : keys) {
         auto found = vms.find(key);
         if (found != vms.end() && found->second.ftRole <= PlacementVm::kFtSecondary) {
            out.insert(key);
         }
      }
   }
   bool IsAnyHostPartitioned() override {
      std::lock_guard<std::mutex> hold(mutex);
      for (const auto& [key, host] : hosts) {
         if (host.state == 3) {
            return true;
         }
      }
      return false;
   }
   void RequestUnprotect(const std::vector<std::string>& keys) override {
      std::lock_guard<std::mutex> hold(mutex);
      unprotected.insert(unprotected.end(), keys.begin(), keys.end());
   }

   // A VM of the table, to change before the next read.
   PlacementVm& Vm(const std::string& key) { return vms.at(key); }
   PlacementHost& Host(const std::string& key) { return hosts.at(key); }
   // Runs at the start of the next read of hosts and VMs, as the engine's snapshot makes it.
   std::function<void()> beforeSnapshot;
   // Reads of hosts and VMs throw while set.
   bool failReads = false;
   std::set<std::string> kessaVms;
   std::vector<std::string> unprotected;

private:
   static std::pair<std::string, std::string> Split(const std::string& word) {
      const size_t at = word.find('=');
      if (at == std::string::npos) {
         throw std::invalid_argument(word);
      }
      return {word.substr(0, at), word.substr(at + 1)};
   }
   static std::vector<std::string> SplitList(const std::string& text) {
      std::vector<std::string> out;
      std::istringstream items(text);
      for (std::string item; std::getline(items, item, ',');) {
         out.push_back(item);
      }
      return out;
   }

   std::mutex mutex;
   std::map<std::string, PlacementHost> hosts;
   std::map<std::string, PlacementVm> vms;
   std::map<std::string, std::string> agentVms;
   std::map<std::string, std::vector<std::string>> compat;
   std::string localHost = "host-1";
   int32_t requiredAgents = 0;
};

} // namespace PlacementTest
