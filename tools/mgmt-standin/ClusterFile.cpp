// Reads the cluster file.
#include "tools/mgmt-standin/ClusterFile.h"

#include "tools/mgmt-standin/SettingsValues.h"

#include <cctype>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace MgmtStandin {

namespace {

bool IsThumbprint(const std::string& text) {
   if (text.size() != 59) {
      return false;
   }
   for (size_t i = 0; i < text.size(); ++i) {
      const bool separator = i % 3 == 2;
      if (separator ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
         return false;
      }
   }
   return true;
}

// A kind of line: its word count (with the kind), a minimum when `unbounded`, and whether it
// may appear only once.
struct ClusterFileEntryKind {
   const char* name;
   size_t words;
   bool unbounded;
   bool once;
};

const ClusterFileEntryKind kClusterFileEntryKinds[] = {
    {"faultDomainId", 2, false, true},
    {"client", 3, false, true},
    {"agent", 7, false, false},
    {"heartbeatDatastore", 2, false, false},
    {"hostHeartbeatDatastores", 3, true, false},
    {"isolationAddress", 2, false, true},
    {"vm", 2, false, false},
    {"option", 3, false, false},
    {"vmMonitoring", 2, false, true},
    {"vmComponentProtecting", 2, false, true},
    {"hostMonitoring", 2, false, true},
    {"defaultVmSettings", 2, true, true},
    {"vmSettings", 3, true, false},
    {"configVersion", 2, false, true},
    {"hostListVersion", 2, false, true},
    {"vmCompat", 3, true, false},
    {"vmMetadataVersion", 2, false, true},
    {"failoverHosts", 2, true, true},
    {"vmReadiness", 3, false, true},
    {"vmOrchestration", 4, false, false},
    {"vmGroup", 3, true, false},
    {"hostGroup", 3, true, false},
    {"affinityRule", 3, true, false},
    {"antiAffinityRule", 3, true, false},
    {"vmHostRule", 4, false, false},
    {"dependencyRule", 3, false, false},
};

// CONDITION DELAY at words[first]; `perVm` also allows the cluster's default.
bool ParseReadiness(const std::vector<std::string>& words, size_t first, bool perVm, Readiness& out,
                    std::string& error) {
   const std::string& condition = words[first];
   if (condition != "none" && condition != "poweredOn" && condition != "guestHbStatusGreen" &&
       condition != "appHbStatusGreen" && (!perVm || condition != "useClusterDefault")) {
      error = "condition " + condition + " is not none, poweredOn, guestHbStatusGreen" +
              (perVm ? ", appHbStatusGreen or useClusterDefault" : " or appHbStatusGreen");
      return false;
   }
   int64_t delay = 0;
   if (!ParseWholeNumber(words[first + 1], perVm ? -1 : 0, 86400, delay)) {
      error = "delay " + words[first + 1] + " is not " + (perVm ? "-1-86400" : "0-86400");
      return false;
   }
   out = Readiness{condition, static_cast<int32_t>(delay)};
   return true;
}

// The names of `members` that `known` lacks, or a name given twice: false with `error`.
bool CheckMembers(const std::vector<std::string>& members, const std::set<std::string>& known,
                  const std::string& what, std::string& error) {
   std::set<std::string> seen;
   for (const std::string& member : members) {
      if (!known.count(member)) {
         error = what + " " + member + " is not in the file";
         return false;
      }
      if (!seen.insert(member).second) {
         error = what + " " + member + " named twice";
         return false;
      }
   }
   return true;
}

// The sets of names a line's words may name.
enum class Known { kVms, kHosts, kVmGroups, kHostGroups };

// What a kind of line names, checked once the whole file is read: from word `first`, that word
// alone or (`toEnd`) it and all after it, each a `what` of `known`, none named twice.
struct NamedWords {
   const char* kind;
   size_t first;
   bool toEnd;
   Known known;
   const char* what;
};

const NamedWords kNamedWords[] = {
    {"failoverHosts", 1, true, Known::kHosts, "host"},
    {"hostHeartbeatDatastores", 1, false, Known::kHosts, "host"},
    {"vmGroup", 2, true, Known::kVms, "vm"},
    {"hostGroup", 2, true, Known::kHosts, "host"},
    {"affinityRule", 1, true, Known::kVms, "vm"},
    {"antiAffinityRule", 1, true, Known::kVms, "vm"},
    {"vmHostRule", 1, false, Known::kVmGroups, "vm group"},
    {"vmHostRule", 3, false, Known::kHostGroups, "host group"},
    {"dependencyRule", 1, false, Known::kVmGroups, "vm group"},
    {"dependencyRule", 2, false, Known::kVmGroups, "vm group"},
};

bool NamesAny(const std::string& kind) {
   for (const NamedWords& named : kNamedWords) {
      if (kind == named.kind) {
         return true;
      }
   }
   return false;
}

} // namespace

bool ParseClusterFile(const std::string& text, ClusterFile& out, std::string& error) {
   out = ClusterFile();
   std::istringstream lines(text);
   std::string line;
   std::set<std::string> names;
   std::set<std::string> hostIds;
   std::set<std::string> datastores;
   std::set<std::string> vms;
   std::set<std::string> optionKeys;
   std::set<std::string> settingsVms;
   std::set<std::string> seenOnce;
   // vmCompat lines by number, checked once every vm and agent line is read.
   std::vector<std::pair<int, std::string>> compatLines;
   std::set<std::string> groupNames;
   std::set<std::string> orchestrationVms;
   // Lines naming VMs, hosts or groups, checked at the end like the vmCompat lines.
   std::vector<std::pair<int, std::vector<std::string>>> namingLines;
   for (int number = 1; std::getline(lines, line); ++number) {
      std::istringstream fields(line);
      std::vector<std::string> words;
      for (std::string word; fields >> word;) {
         words.push_back(word);
      }
      if (words.empty() || words[0][0] == '#') {
         continue;
      }
      const std::string where = "line " + std::to_string(number) + ": ";
      const std::string& kind = words[0];
      const ClusterFileEntryKind* entry = nullptr;
      for (const ClusterFileEntryKind& candidate : kClusterFileEntryKinds) {
         entry = kind == candidate.name ? &candidate : entry;
      }
      if (entry == nullptr) {
         error = where + "unknown entry " + kind;
         return false;
      }
      if (entry->unbounded ? words.size() < entry->words : words.size() != entry->words) {
         error = where + kind + " needs " + (entry->unbounded ? "at least " : "") +
                 std::to_string(entry->words - 1) + " fields";
         return false;
      }
      if (entry->once && !seenOnce.insert(kind).second) {
         error = where + kind + " given twice";
         return false;
      }
      int64_t version = 0;
      if (kind == "faultDomainId") {
         out.faultDomainId = words[1];
      } else if (kind == "client") {
         out.clientCertFile = words[1];
         out.clientKeyFile = words[2];
      } else if (kind == "heartbeatDatastore") {
         if (!datastores.insert(words[1]).second) {
            error = where + "heartbeatDatastore " + words[1] + " given twice";
            return false;
         }
         out.heartbeatDatastores.push_back(words[1]);
      } else if (kind == "hostHeartbeatDatastores") {
         if (out.hostHeartbeatDatastores.count(words[1]) != 0) {
            error = where + "hostHeartbeatDatastores " + words[1] + " given twice";
            return false;
         }
         const std::vector<std::string> paths(words.begin() + 2, words.end());
         if (std::set<std::string>(paths.begin(), paths.end()).size() != paths.size()) {
            error = where + "hostHeartbeatDatastores " + words[1] + " names a datastore twice";
            return false;
         }
         out.hostHeartbeatDatastores[words[1]] = paths;
      } else if (kind == "vm") {
         if (!vms.insert(words[1]).second) {
            error = where + "vm " + words[1] + " given twice";
            return false;
         }
         out.vms.push_back(words[1]);
      } else if (kind == "isolationAddress") {
         out.isolationAddress = words[1];
      } else if (kind == "option") {
         if (!optionKeys.insert(words[1]).second) {
            error = where + "option " + words[1] + " given twice";
            return false;
         }
         out.options.emplace_back(words[1], words[2]);
      } else if (kind == "vmMonitoring") {
         if (words[1] != "vmMonitoringDisabled" && words[1] != "vmMonitoringOnly" &&
             words[1] != "vmAndAppMonitoring") {
            error = where + "vmMonitoring " + words[1] +
                    " is not vmMonitoringDisabled, vmMonitoringOnly or vmAndAppMonitoring";
            return false;
         }
         out.vmMonitoring = words[1];
      } else if (kind == "vmComponentProtecting") {
         if (words[1] != "enabled" && words[1] != "disabled") {
            error = where + "vmComponentProtecting " + words[1] + " is not enabled or disabled";
            return false;
         }
         out.vmComponentProtecting = words[1];
      } else if (kind == "hostMonitoring") {
         if (words[1] != "enabled" && words[1] != "disabled") {
            error = where + "hostMonitoring " + words[1] + " is not enabled or disabled";
            return false;
         }
         out.hostMonitoring = words[1];
      } else if (kind == "defaultVmSettings") {
         VmSettings settings;
         if (!ParseVmSettings(words, 1, settings, error)) {
            error = where + error;
            return false;
         }
         out.defaultVmSettings = settings;
      } else if (kind == "vmSettings") {
         VmSettingsEntry vm{words[1], VmSettings()};
         if (!settingsVms.insert(vm.cfgPath).second) {
            error = where + "vmSettings " + vm.cfgPath + " given twice";
            return false;
         }
         if (!ParseVmSettings(words, 2, vm.settings, error)) {
            error = where + error;
            return false;
         }
         out.vmSettings.push_back(vm);
      } else if (kind == "configVersion" || kind == "vmMetadataVersion" ||
                 kind == "hostListVersion") {
         // The metadata's update takes the next version, so it must fit too.
         const int64_t highest = std::numeric_limits<int64_t>::max() - 1;
         if (!ParseWholeNumber(words[1], 0, highest, version)) {
            error =
                where + kind + " " + words[1] + " is not a version, 0-" + std::to_string(highest);
            return false;
         }
         (kind == "configVersion"     ? out.configVersion
          : kind == "hostListVersion" ? out.hostListVersion
                                      : out.vmMetadataVersion) = version;
      } else if (kind == "vmCompat") {
         std::vector<std::string>& hosts = out.vmCompat[words[1]];
         if (!hosts.empty()) {
            error = where + "vmCompat " + words[1] + " given twice";
            return false;
         }
         hosts.assign(words.begin() + 2, words.end());
         if (std::set<std::string>(hosts.begin(), hosts.end()).size() != hosts.size()) {
            error = where + "vmCompat " + words[1] + " names a host twice";
            return false;
         }
         compatLines.emplace_back(number, words[1]);
      } else if (kind == "failoverHosts") {
         out.failoverHosts.assign(words.begin() + 1, words.end());
      } else if (kind == "vmReadiness" || kind == "vmOrchestration") {
         const bool perVm = kind == "vmOrchestration";
         Readiness readiness;
         if (!ParseReadiness(words, perVm ? 2 : 1, perVm, readiness, error)) {
            error = where + kind + " " + error;
            return false;
         }
         if (!perVm) {
            out.vmReadiness = readiness;
         } else if (!orchestrationVms.insert(words[1]).second) {
            error = where + "vmOrchestration " + words[1] + " given twice";
            return false;
         } else {
            out.vmOrchestration.push_back(VmReadinessEntry{words[1], readiness});
         }
      } else if (kind == "vmGroup" || kind == "hostGroup") {
         if (!groupNames.insert(words[1]).second) {
            error = where + "group " + words[1] + " given twice";
            return false;
         }
         GroupEntry group{words[1], std::vector<std::string>(words.begin() + 2, words.end())};
         (kind == "vmGroup" ? out.vmGroups : out.hostGroups).push_back(group);
      } else if (kind == "affinityRule" || kind == "antiAffinityRule") {
         RuleEntry rule;
         rule.kind = kind == "affinityRule" ? RuleEntry::kAffinity : RuleEntry::kAntiAffinity;
         rule.vms.assign(words.begin() + 1, words.end());
         out.rules.push_back(rule);
      } else if (kind == "vmHostRule") {
         RuleEntry rule;
         rule.kind = RuleEntry::kVmHost;
         rule.vmGroup = words[1];
         const std::string& how = words[2];
         if (how != "must" && how != "should" && how != "mustNot" && how != "shouldNot") {
            error = where + "vmHostRule " + how + " is not must, should, mustNot or shouldNot";
            return false;
         }
         rule.mandatory = how == "must" || how == "mustNot";
         rule.affine = how == "must" || how == "should";
         rule.hostGroup = words[3];
         out.rules.push_back(rule);
      } else if (kind == "dependencyRule") {
         RuleEntry rule;
         rule.kind = RuleEntry::kDependency;
         rule.vmGroup = words[1];
         rule.dependsOnVmGroup = words[2];
         out.rules.push_back(rule);
      } else {
         AgentEntry agent{words[1], words[2], words[3], words[4], words[5], words[6]};
         if (!IsThumbprint(agent.thumbprint)) {
            error =
                where + "thumbprint " + agent.thumbprint + " is not 20 hex pairs joined by \":\"";
            return false;
         }
         if (!names.insert(agent.name).second || !hostIds.insert(agent.hostId).second) {
            error = where + "agent " + agent.name + " or host " + agent.hostId + " given twice";
            return false;
         }
         out.agents.push_back(agent);
      }
      if (NamesAny(kind)) {
         namingLines.emplace_back(number, words);
      }
   }
   if (!seenOnce.count("faultDomainId") || !seenOnce.count("client") || out.agents.empty()) {
      error = "needs faultDomainId, client and at least one agent";
      return false;
   }
   for (const auto& [number, vm] : compatLines) {
      const std::string where = "line " + std::to_string(number) + ": vmCompat ";
      if (!vms.count(vm)) {
         error = where + vm + " is no vm of the file";
         return false;
      }
      for (const std::string& host : out.vmCompat[vm]) {
         if (!hostIds.count(host)) {
            error = where + "host " + host + " is no agent's host of the file";
            return false;
         }
      }
   }
   std::set<std::string> vmGroups;
   for (const GroupEntry& group : out.vmGroups) {
      vmGroups.insert(group.name);
   }
   std::set<std::string> hostGroups;
   for (const GroupEntry& group : out.hostGroups) {
      hostGroups.insert(group.name);
   }
   const std::set<std::string>* const known[] = {&vms, &hostIds, &vmGroups, &hostGroups};
   for (const auto& [number, words] : namingLines) {
      for (const NamedWords& named : kNamedWords) {
         if (words[0] != named.kind) {
            continue;
         }
         const auto first = words.begin() + named.first;
         const std::vector<std::string> members(first, named.toEnd ? words.end() : first + 1);
         if (!CheckMembers(members, *known[static_cast<size_t>(named.known)], named.what, error)) {
            error = "line " + std::to_string(number) + ": " + words[0] + " " + error;
            return false;
         }
      }
   }
   return true;
}

bool ReadClusterFile(const std::string& path, ClusterFile& out, std::string& error) {
   std::ifstream file(path);
   if (!file) {
      error = "cannot read " + path;
      return false;
   }
   std::ostringstream text;
   text << file.rdbuf();
   if (!ParseClusterFile(text.str(), out, error)) {
      error = path + ": " + error;
      return false;
   }
   return true;
}

} // namespace MgmtStandin
