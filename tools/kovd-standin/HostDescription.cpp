// Reads the host description with Boost.PropertyTree's JSON reader.
#include "tools/kovd-standin/HostDescription.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <set>
#include <stdexcept>

namespace KovdStandin {
namespace {

using boost::property_tree::ptree;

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
      entry.info = store->get<std::string>("info", entry.info);
      if (entry.info != "nas" && entry.info != "vvol" && entry.info != "cfs") {
         Refuse("datastore " + entry.name + ": info is not nas, vvol or cfs");
      }
      entry.type = store->get<std::string>("type", entry.type);
      entry.accessible = store->get<bool>("accessible", true);
      if (!names.insert(entry.name).second) {
         Refuse("datastore " + entry.name + " named twice");
      }
      out.datastores.push_back(entry);
   }
}

void ReadVms(const ptree& root, HostDescription& out) {
   std::set<std::string> paths;
   for (const ptree* vm : Elements(root, "vms")) {
      VmEntry entry;
      entry.name = Required(*vm, "name", "a VM");
      entry.cfgPath = Required(*vm, "cfgPath", "VM " + entry.name);
      const std::string power = vm->get<std::string>("power", "poweredOff");
      if (power != "poweredOn" && power != "poweredOff") {
         Refuse("VM " + entry.name + ": power is not poweredOn or poweredOff");
      }
      entry.poweredOn = power == "poweredOn";
      if (!paths.insert(entry.cfgPath).second) {
         Refuse("VM " + entry.name + ": cfgPath registered twice");
      }
      out.vms.push_back(entry);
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
      out.hostName = root.get<std::string>("host.name", out.hostName);
      out.poolName = root.get<std::string>("pool.name", out.poolName);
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
