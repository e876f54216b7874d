// The management server's commands on every agent of the cluster file. Each logs in to every
// agent it calls first and out at the end; a failure prints "<name>: <type>: <message>" on
// the error stream and makes the status 1.
#pragma once

#include "pelion/ssl/SSLContext.h"
#include "tools/mgmt-standin/ClusterFile.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace MgmtStandin {

struct CommandContext {
   ClusterFile cluster;
   // The port of the hosts' reverse proxies.
   int32_t port = 443;
   Pelion::Ssl::SSLContext* tls = nullptr;
   std::ostream* out = nullptr;
   std::ostream* err = nullptr;
};

// On every agent: "SetHostList" with the one list of all hosts and the agent's own host id,
// then "SetClusterConfig" with the file's configuration; "NAME configured" for each.
int Configure(const CommandContext& context);
// Only "SetClusterConfig" on every agent, each called even when one fails.
int SetConfig(const CommandContext& context);
// "RetrieveClusterInfo" on every agent once a second until one says "Master" and the others
// "Slave" with its host id as `masterId`; after `seconds` without that, the status lines and 1.
int WaitMaster(const CommandContext& context, int32_t seconds);
// On the master, or on the agent `name` when it is not empty: the file's full VM metadata, then
// its update.
int SetVmMetadata(const CommandContext& context, const std::string& name);
// One line per agent that answers.
int Status(const CommandContext& context);
// The agent `name`'s status line, then its view of the cluster, a line each:
// "slave HOSTID STATE", "lockedDatastore PATH true|false" (locked by the current master),
// "protectedVm PATH" and "event KEY TYPE[ vm=ID][ host=ID] MESSAGE" (the event type id of an
// extended event, else the type's name).
int Inspect(const CommandContext& context, const std::string& name);
// On the agent `name`: "SetDatastoreDisabled" (`disabled`) or "UnsetDatastoreDisabled" with the
// datastore's mount path; "NAME disabled PATH" or "NAME enabled PATH" once it answers.
int SetDatastoreDisabled(const CommandContext& context, const std::string& name,
                         const std::string& path, bool disabled);

} // namespace MgmtStandin
