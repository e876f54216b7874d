// kel-mgmt-standin: the stand-in management server, a client of the agents' API.
#include "lib/ssl/ssl.h"
#include "ostra/Registration.h"
#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/crypto/Certificate.h"
#include "pelion/crypto/KeyStore.h"
#include "pelion/crypto/PrivateKey.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "tools/mgmt-standin/AgentClient.h"
#include "tools/mgmt-standin/ClusterFile.h"
#include "tools/mgmt-standin/Commands.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Printed by `--help` and after every refusal. It is kept by hand, so a new command has to be
// added here as well as to the two command chains in `main`.
const char* const kUsage =
    "usage: kel-mgmt-standin [--port N] CLUSTERFILE configure | set-config | "
    "wait-master SECONDS | set-vm-metadata [NAME] | status | inspect NAME |\n"
    "       disable-datastore NAME PATH | enable-datastore NAME PATH\n"
    "       kel-mgmt-standin --help";

// The cluster file's lines, as `ParseClusterFile` reads them.
const char* const kClusterFileHelp =
    "The cluster file: one entry a line, words separated by spaces, \"#\" a comment.\n"
    "  faultDomainId ID\n"
    "  client CERT.pem KEY.pem\n"
    "  agent NAME HOSTID HOSTNAME ADDRESS THUMBPRINT PASSWORDFILE   (at least one)\n"
    "  heartbeatDatastore PATH\n"
    "  hostHeartbeatDatastores HOSTID PATH...      (that host's, instead of the above)\n"
    "  isolationAddress ADDRESS\n"
    "  vm CFGPATH                                  (a VM the metadata protects)\n"
    "  option KEY VALUE                            (an HA option)\n"
    "  vmMonitoring vmMonitoringDisabled|vmMonitoringOnly|vmAndAppMonitoring\n"
    "  vmComponentProtecting enabled|disabled\n"
    "  hostMonitoring enabled|disabled\n"
    "  defaultVmSettings FIELD=VALUE...\n"
    "  vmSettings CFGPATH FIELD=VALUE...\n"
    "  configVersion N\n"
    "  hostListVersion N\n"
    "  vmCompat CFGPATH HOSTID...                  (the hosts the VM may restart on)\n"
    "  vmMetadataVersion N\n"
    "  failoverHosts HOSTID...                     (admission control with failover hosts)\n"
    "  vmReadiness CONDITION DELAY                 (the cluster's default readiness)\n"
    "  vmOrchestration CFGPATH CONDITION DELAY     (one VM's readiness)\n"
    "  vmGroup NAME CFGPATH...\n"
    "  hostGroup NAME HOSTID...\n"
    "  affinityRule CFGPATH CFGPATH...\n"
    "  antiAffinityRule CFGPATH CFGPATH...\n"
    "  vmHostRule VMGROUP must|should|mustNot|shouldNot HOSTGROUP\n"
    "  dependencyRule VMGROUP DEPENDSONVMGROUP     (VMGROUP starts after DEPENDSONVMGROUP)\n"
    "FIELD: restartPriority, restartPriorityTimeout, isolationResponse, vmMonitoring,\n"
    "clusterSettings, failureInterval, minUpTime, maxFailures, maxFailureWindow,\n"
    "vmStorageProtectionForAPD, enableAPDTimeoutForHosts, vmTerminateDelayForAPDSec,\n"
    "vmReactionOnAPDCleared, vmStorageProtectionForPDL.\n"
    "CONDITION: none, poweredOn, guestHbStatusGreen, appHbStatusGreen (per VM also\n"
    "useClusterDefault); DELAY: seconds, 0-86400 (per VM also -1, the cluster's).\n";

// Status 2 marks a run refused before any agent was contacted, while commands return 1 for
// failures met on the way. Callers return the result directly.
int Refuse(const std::string& message) {
   std::fprintf(stderr, "kel-mgmt-standin: %s\n%s\n", message.c_str(), kUsage);
   return 2;
}

// Accepts only text that is a number to its last character and lies within the limits. `out` can
// be changed even on false, as with 70000 for a port, so callers must give up then.
bool ParseNumber(const std::string& text, int32_t low, int32_t high, int32_t& out) {
   const char* end = text.data() + text.size();
   auto parsed = std::from_chars(text.data(), end, out);
   return parsed.ec == std::errc() && parsed.ptr == end && out >= low && out <= high;
}

} // namespace

int main(int argc, char** argv) {
   std::vector<std::string> args(argv + 1, argv + argc);
   // Help is recognised only as the sole argument, so it needs no cluster file.
   if (args.size() == 1 && args[0] == "--help") {
      std::printf("%s\n\n%s", kUsage, kClusterFileHelp);
      return 0;
   }
   MgmtStandin::CommandContext context;
   // The option counts only in first place. Once it is erased, the cluster file is `args[0]` and
   // the command `args[1]` in both forms: "--port 8443 FILE status" becomes "FILE status".
   if (args.size() >= 2 && args[0] == "--port") {
      if (!ParseNumber(args[1], 1, 65535, context.port)) {
         return Refuse("bad port " + args[1]);
      }
      args.erase(args.begin(), args.begin() + 2);
   }
   if (args.size() < 2) {
      return Refuse("needs a cluster file and a command");
   }
   // This refers into `args`, so the vector must not be changed from here on; the erase above has
   // to come first.
   const std::string& command = args[1];
   int32_t seconds = 0;
   std::string name;
   std::string path;
   // Every command's arguments are checked before the cluster file is read, so a mistyped command
   // line is refused without touching files or agents.
   if (command == "wait-master") {
      // Zero is allowed and means a single poll without waiting.
      if (args.size() != 3 || !ParseNumber(args[2], 0, 86400, seconds)) {
         return Refuse("wait-master needs SECONDS, 0-86400");
      }
   } else if (command == "set-vm-metadata") {
      if (args.size() > 3) {
         return Refuse("set-vm-metadata takes at most one agent name");
      }
      // The empty name tells `SetVmMetadata` to look for the master itself, and it also skips the
      // name check below.
      name = args.size() == 3 ? args[2] : "";
   } else if (command == "inspect") {
      if (args.size() != 3) {
         return Refuse("inspect needs one agent name");
      }
      name = args[2];
   } else if (command == "disable-datastore" || command == "enable-datastore") {
      if (args.size() != 4) {
         return Refuse(command + " needs an agent name and a datastore path");
      }
      name = args[2];
      path = args[3];
   } else if (command == "configure" || command == "set-config" || command == "status") {
      if (args.size() != 2) {
         return Refuse(command + " takes no arguments");
      }
   } else {
      return Refuse("unknown command " + command);
   }
   std::string error;
   if (!MgmtStandin::ReadClusterFile(args[0], context.cluster, error)) {
      return Refuse(error);
   }
   // Checking the name here gives a clear message; the commands themselves return 1 for an unknown
   // agent without saying why.
   if (!name.empty()) {
      bool known = false;
      for (const MgmtStandin::AgentEntry& agent : context.cluster.agents) {
         known = known || agent.name == name;
      }
      if (!known) {
         return Refuse("no agent " + name + " in " + args[0]);
      }
   }

   // Writing to a connection the agent has closed would otherwise end the process by signal. When
   // it is ignored, the write fails with an error instead.
   signal(SIGPIPE, SIG_IGN);
   // The process-wide setup is done only after all checks on the command line and cluster file
   // have passed, and before the key files are read.
   SSLLoadSharedLibraries();
   Ostra::InitTypes();
   Pelion::Ref<Pelion::System::ThreadPool> pool;
   Pelion::System::GetSystemFactory()->CreateThreadPool(nullptr, pool);
   pool->EnlistThread();
   Pelion::System::SetProcessThreadPool(pool.Get());
   // Declared outside the try block because the context below keeps only a raw pointer to it; this
   // reference has to live for as long as commands run.
   Pelion::Ref<Pelion::Ssl::SSLContext> tls;
   // The steps build on each other: the key and the certificate go into the key store, and the key
   // store into the TLS context that all agent connections share. Any failure ends the run with
   // status 2.
   try {
      Pelion::Ref<Pelion::Crypto::PrivateKey> key;
      Pelion::Crypto::ReadPrivateKeyFile(context.cluster.clientKeyFile, "", key);
      Pelion::Ref<Pelion::Crypto::Certificate> cert;
      Pelion::Crypto::ReadCertificateFile(context.cluster.clientCertFile, "", cert);
      Pelion::Ref<Pelion::Crypto::KeyStore> keyStore;
      Pelion::Crypto::CreateKeyStore(key.Get(), cert.Get(), {}, keyStore);
      Pelion::Ssl::CreateSSLContext(keyStore.Get(), false, tls);
   } catch (const std::exception& e) {
      return Refuse("the client key or certificate: " + MgmtStandin::DescribeFailure(e));
   }
   context.tls = tls.Get();
   context.out = &std::cout;
   context.err = &std::cerr;
   int status = 1;
   // This chain must cover the same commands as the checks above. A command accepted there but not
   // listed here would fall through to the last branch and run `Status`.
   if (command == "configure") {
      status = MgmtStandin::Configure(context);
   } else if (command == "set-config") {
      status = MgmtStandin::SetConfig(context);
   } else if (command == "wait-master") {
      status = MgmtStandin::WaitMaster(context, seconds);
   } else if (command == "set-vm-metadata") {
      status = MgmtStandin::SetVmMetadata(context, name);
   } else if (command == "inspect") {
      status = MgmtStandin::Inspect(context, name);
   } else if (command == "disable-datastore" || command == "enable-datastore") {
      status =
          MgmtStandin::SetDatastoreDisabled(context, name, path, command == "disable-datastore");
   } else {
      status = MgmtStandin::Status(context);
   }
   // `std::_Exit` runs no destructors and does not promise to flush streams, so output still in
   // the buffers could be lost without these two calls.
   std::cout.flush();
   std::cerr.flush();
   // The pool's threads may still hold the connections: end without tearing them down.
   std::_Exit(status);
}
