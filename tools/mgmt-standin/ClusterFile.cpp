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
    {"isolationAddress", 2, false, true},
    {"vm", 2, false, false},
    {"option", 3, false, false},
    {"vmMonitoring", 2, false, true},
    {"vmComponentProtecting", 2, false, true},
    {"defaultVmSettings", 2, true, true},
    {"vmSettings", 3, true, false},
    {"configVersion", 2, false, true},
    {"vmCompat", 3, true, false},
    {"vmMetadataVersion", 2, false, true},
};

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
      } else if (kind == "configVersion" || kind == "vmMetadataVersion") {
         // The metadata's update takes the next version, so it must fit too.
         const int64_t highest = std::numeric_limits<int64_t>::max() - 1;
         if (!ParseWholeNumber(words[1], 0, highest, version)) {
            error =
                where + kind + " " + words[1] + " is not a version, 0-" + std::to_string(highest);
            return false;
         }
         (kind == "configVersion" ? out.configVersion : out.vmMetadataVersion) = version;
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
