// The host the stand-in plays, read from the test's JSON description.
#pragma once

#include <cstdint>
#include <map>
#include <string>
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
   std::string type = "NFS";
   bool accessible = true;
};

struct VmEntry {
   std::string name;
   std::string cfgPath;
   bool poweredOn = false;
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

struct HostDescription {
   std::string apiVersion = "6.5";
   int32_t refreshRate = 20;
   int32_t ticketBytes = 32;
   // "tcp", "pipe" or "none".
   std::string sdkEndpoint = "none";
   std::vector<UserEntry> users;
   std::string hostName = "host-1";
   std::vector<DatastoreEntry> datastores;
   std::vector<VmEntry> vms;
   std::string poolName = "Resources";
   std::vector<RulesetEntry> rulesets;
   // The optional objects offered, by name ("firewall", "proxy", "metadata", "ft", "dvs",
   // "internalConfig"); each is offered unless the description's `offer` sets it false.
   std::map<std::string, bool> offer;
   // The proxy service's `httpPort`.
   int32_t proxyHttpPort = 80;

   bool Offers(const std::string& name) const {
      auto found = offer.find(name);
      return found == offer.end() || found->second;
   }
};

// The `rulesets` of the description at `path` (the firewall's refresh rereads them); false
// with `error` as ReadHostDescription gives it.
bool ReadRulesets(const std::string& path, std::vector<RulesetEntry>& out, std::string& error);

// False with `error` naming the file and the fault for unreadable JSON, a value of the wrong
// kind, a duplicate name or an out-of-range setting.
bool ReadHostDescription(const std::string& path, HostDescription& out, std::string& error);

} // namespace KovdStandin
