// Reads the cluster file.
#include "tools/mgmt-standin/ClusterFile.h"

#include <cctype>
#include <fstream>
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

} // namespace

bool ParseClusterFile(const std::string& text, ClusterFile& out, std::string& error) {
   out = ClusterFile();
   std::istringstream lines(text);
   std::string line;
   std::set<std::string> names;
   std::set<std::string> hostIds;
   std::set<std::string> vms;
   bool haveDomain = false;
   bool haveClient = false;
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
      const size_t wanted = kind == "faultDomainId" || kind == "vm" ? 2
                            : kind == "client"                      ? 3
                            : kind == "agent"                       ? 7
                                                                    : 0;
      if (wanted == 0) {
         error = where + "unknown entry " + kind;
         return false;
      }
      if (words.size() != wanted) {
         error = where + kind + " needs " + std::to_string(wanted - 1) + " fields";
         return false;
      }
      if (kind == "faultDomainId") {
         if (haveDomain) {
            error = where + "faultDomainId given twice";
            return false;
         }
         haveDomain = true;
         out.faultDomainId = words[1];
      } else if (kind == "client") {
         if (haveClient) {
            error = where + "client given twice";
            return false;
         }
         haveClient = true;
         out.clientCertFile = words[1];
         out.clientKeyFile = words[2];
      } else if (kind == "vm") {
         if (!vms.insert(words[1]).second) {
            error = where + "vm " + words[1] + " given twice";
            return false;
         }
         out.vms.push_back(words[1]);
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
   if (!haveDomain || !haveClient || out.agents.empty()) {
      error = "needs faultDomainId, client and at least one agent";
      return false;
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
