// The cluster file the harness writes: the fault domain, the management server's own TLS key
// and certificate, and one line per agent.
#pragma once

#include <string>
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

struct ClusterFile {
   std::string faultDomainId;
   std::string clientCertFile;
   std::string clientKeyFile;
   std::vector<AgentEntry> agents;
   // The configuration paths of the VMs the metadata protects, in the file's order.
   std::vector<std::string> vms;
};

// Lines of words separated by spaces; "#" starts a comment line:
//   faultDomainId ID
//   client CERT.pem KEY.pem
//   agent NAME HOSTID HOSTNAME ADDRESS THUMBPRINT PASSWORDFILE
//   vm CFGPATH                     (any number)
// False with `error` naming the line and the fault for an unknown or short line, a repeated
// field, a thumbprint that is not 20 hex pairs, a name, host id or VM given twice, or no agent.
bool ParseClusterFile(const std::string& text, ClusterFile& out, std::string& error);
// The same for the file at `path`; an unreadable file is an error too.
bool ReadClusterFile(const std::string& path, ClusterFile& out, std::string& error);

} // namespace MgmtStandin
