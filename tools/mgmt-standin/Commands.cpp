// The management server's commands.
#include "tools/mgmt-standin/Commands.h"

#include "gen/csi/ClusterInfo.h"
#include "gen/csi/LockedDatastoreInfo.h"
#include "gen/csi/SlaveInfo.h"
#include "gen/tovan/event/Event.h"
#include "gen/tovan/event/EventEx.h"
#include "gen/tovan/event/HostEventArgument.h"
#include "gen/tovan/event/VmEventArgument.h"
#include "ostra/Array.h"
#include "ostra/MoRef.h"
#include "ostra/Type.h"
#include "tools/mgmt-standin/AgentClient.h"
#include "tools/mgmt-standin/ClusterObjects.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace MgmtStandin {

namespace {

using Pelion::Ref;

// Only the first line counts, without its newline. A file that cannot be opened or is empty
// throws, while a blank first line gives an empty password and no error. The exception is meant
// for the caller's try block, as in `Open`.
std::string ReadPassword(const std::string& path) {
   std::ifstream file(path);
   std::string password;
   if (!file || !std::getline(file, password)) {
      throw std::runtime_error("cannot read the password file " + path);
   }
   return password;
}

// " vm=ID" and " host=ID" for the VM and host an event names, if any.
std::string EventSubjects(const Tovan::Event::Event& event) {
   std::string subjects;
   // The event may lack the argument, and the argument may lack its reference, so both are tested
   // before the id is read.
   if (event.GetVm() != nullptr && event.GetVm()->GetVm() != nullptr) {
      subjects += " vm=" + event.GetVm()->GetVm()->GetId();
   }
   if (event.GetHost() != nullptr && event.GetHost()->GetHost() != nullptr) {
      subjects += " host=" + event.GetHost()->GetHost()->GetId();
   }
   return subjects;
}

// Takes any `std::exception` and prints it in the one failure format, so callers can catch
// broadly. It only prints: each caller has to turn the failure into a status itself.
void Report(const CommandContext& context, const AgentEntry& agent, const std::exception& e) {
   *context.err << agent.name << ": " << DescribeFailure(e) << "\n";
}

// A logged-in client of `agent`, or null with the failure reported.
std::unique_ptr<AgentClient> Open(const CommandContext& context, const AgentEntry& agent) {
   // The password is read inside the try block too, so an unreadable password file is reported
   // under the agent's name just like a refused connection or login. Callers only have to test for
   // null.
   try {
      auto client = std::make_unique<AgentClient>(agent, context.port, context.tls);
      client->Login(ReadPassword(agent.passwordFile));
      return client;
   } catch (const std::exception& e) {
      Report(context, agent, e);
      return nullptr;
   }
}

// The cluster file's agent of that name (the last one, as a later line overrides), or null.
const AgentEntry* FindAgent(const CommandContext& context, const std::string& name) {
   const AgentEntry* agent = nullptr;
   // The loop runs to the end instead of stopping at the first match, which is how the last entry
   // wins. The result points into `context.cluster.agents`, so it is valid only while that vector
   // stays unchanged.
   for (const AgentEntry& entry : context.cluster.agents) {
      agent = entry.name == name ? &entry : agent;
   }
   return agent;
}

// Logs out, reporting a failure; false then.
bool Close(const CommandContext& context, std::unique_ptr<AgentClient> client) {
   try {
      // The client is owned by this call and destroyed when it returns, whether or not the logout
      // worked. In the handler it is still alive, so its entry can name the agent.
      client->Logout();
      return true;
   } catch (const std::exception& e) {
      Report(context, client->Entry(), e);
      return false;
   }
}

// An agent that knows no master prints "masterId=-", so the line has the same fields in every
// state. `info` must not be null; callers test it first.
std::string StatusLine(const AgentEntry& agent, Csi::ClusterInfo* info) {
   std::ostringstream line;
   line << agent.name << " hostId=" << agent.hostId << " clusterState=" << info->GetClusterState()
        << " masterId=" << (info->GetMasterId().IsSet() ? *info->GetMasterId() : "-")
        << " hostListVersion=" << info->GetHostListVersion()
        << " configVersion=" << info->GetConfigVersion()
        << " vmMetadataVersion=" << info->GetVmMetadataVersion()
        << " faultDomainId=" << info->GetFaultDomainId();
   return line.str();
}

// Each agent's cluster information, null for one that did not answer (reported when `report`).
std::vector<Ref<Csi::ClusterInfo>> RetrieveAll(const CommandContext& context,
                                               std::vector<std::unique_ptr<AgentClient>>& clients,
                                               bool report) {
   // Slot i of the result, of `clients` and of `context.cluster.agents` all mean the same agent,
   // so the three must keep equal length and order.
   std::vector<Ref<Csi::ClusterInfo>> infos(clients.size());
   for (size_t i = 0; i < clients.size(); ++i) {
      const AgentEntry& agent = context.cluster.agents[i];
      if (!clients[i]) {
         // Silence is had by pointing a copy's error stream at a local buffer, as `Open` reports
         // by itself. `agent` refers to the caller's context and not to this copy, so the
         // reference outlives the copy.
         CommandContext quiet = context;
         std::ostringstream ignored;
         if (!report) {
            quiet.err = &ignored;
         }
         clients[i] = Open(quiet, agent);
         if (!clients[i]) {
            // The slot stays null in both vectors, so the next call tries to open this agent
            // again.
            continue;
         }
      }
      try {
         clients[i]->Service()->RetrieveClusterInfo(infos[i]);
      } catch (const std::exception& e) {
         if (report) {
            Report(context, agent, e);
         }
         // A fresh connection and session next time.
         clients[i].reset();
      }
   }
   return infos;
}

// The index of the one master that every other agent follows, or -1.
int AgreedMaster(const ClusterFile& cluster, const std::vector<Ref<Csi::ClusterInfo>>& infos) {
   // Strict agreement is needed: states Master, Slave, Slave with both slaves naming agent 0's
   // host id give 0. A second master, an agent without an answer, any other state or a slave with
   // another master id gives -1. A single agent that is master agrees with itself.
   int master = -1;
   for (size_t i = 0; i < infos.size(); ++i) {
      if (infos[i] && infos[i]->GetClusterState() == "Master") {
         // Two agents claiming to be master means there is no agreement yet, whatever the others
         // say.
         if (master >= 0) {
            return -1;
         }
         master = static_cast<int>(i);
      }
   }
   if (master < 0) {
      return -1;
   }
   for (size_t i = 0; i < infos.size(); ++i) {
      if (static_cast<int>(i) == master) {
         continue;
      }
      // The order of the tests matters: the info is known to be there before its state is read,
      // and the master id is known to be set before it is dereferenced.
      if (!infos[i] || infos[i]->GetClusterState() != "Slave" || !infos[i]->GetMasterId().IsSet() ||
          *infos[i]->GetMasterId() != cluster.agents[master].hostId) {
         return -1;
      }
   }
   return master;
}

// Goes on after a failed logout so that every open session gets its own attempt; one failure is
// enough for status 1.
int CloseAll(const CommandContext& context, std::vector<std::unique_ptr<AgentClient>>& clients) {
   int status = 0;
   for (auto& client : clients) {
      // Null slots are agents that were never opened or were dropped after an error. Moving the
      // pointer out leaves the slot null, so the vector holds no clients afterwards.
      if (client && !Close(context, std::move(client))) {
         status = 1;
      }
   }
   return status;
}

// "SetClusterConfig" on every agent, after "SetHostList" when `withHostList`.
int ConfigureAll(const CommandContext& context, bool withHostList) {
   // Both objects are built once, before any agent is contacted, so every agent is sent the same
   // list and configuration. If building them throws, no agent has been changed.
   const Ref<Csi::HostList> list = MakeHostList(context.cluster);
   const Ref<Csi::ConfigInfoEx> config = MakeConfig(context.cluster);
   int status = 0;
   for (const AgentEntry& agent : context.cluster.agents) {
      std::unique_ptr<AgentClient> client = Open(context, agent);
      if (!client) {
         status = 1;
         // One unreachable agent does not keep the others from being configured; it only makes the
         // final status 1.
         continue;
      }
      try {
         if (withHostList) {
            // The list is the same for all, and the host id beside it is what differs from agent
            // to agent. If this call throws, the configuration is not sent to this agent.
            client->Service()->SetHostList(list.Get(), Pelion::Optional<std::string>(agent.hostId));
         }
         client->Service()->SetClusterConfig(config.Get());
         *context.out << agent.name << " configured\n";
      } catch (const std::exception& e) {
         Report(context, agent, e);
         status = 1;
      }
      // Runs after a failed call as well, since the session is open either way.
      if (!Close(context, std::move(client))) {
         status = 1;
      }
   }
   return status;
}

} // namespace

int Configure(const CommandContext& context) {
   return ConfigureAll(context, true);
}

int SetConfig(const CommandContext& context) {
   return ConfigureAll(context, false);
}

int WaitMaster(const CommandContext& context, int32_t seconds) {
   std::vector<std::unique_ptr<AgentClient>> clients(context.cluster.agents.size());
   const auto start = std::chrono::steady_clock::now();
   const auto deadline = start + std::chrono::seconds(seconds);
   // `round` is the planned start of each poll, one second apart, and not the time the poll really
   // began. With `seconds` 3 the polls are planned at 0, 1, 2 and 3 s, and with 0 there is exactly
   // one.
   for (auto round = start;; round += std::chrono::seconds(1)) {
      // Failures are kept quiet here because agents may well not answer while they are still
      // starting, and the same message would come back every second.
      std::vector<Ref<Csi::ClusterInfo>> infos = RetrieveAll(context, clients, false);
      const int master = AgreedMaster(context.cluster, infos);
      if (master >= 0) {
         const auto took = std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now() - start);
         *context.out << "master " << context.cluster.agents[master].name
                      << " hostId=" << context.cluster.agents[master].hostId << " after "
                      << took.count() << " s\n";
         return CloseAll(context, clients);
      }
      // Stops when the next planned poll would fall after the deadline. For 3 seconds, the poll
      // planned at 3 s is the last, as 4 is greater than 3.
      if (round + std::chrono::seconds(1) > deadline) {
         break;
      }
      // Sleeping until a planned time keeps a slow poll from shifting the later ones; if that time
      // has already passed, the next poll starts at once.
      std::this_thread::sleep_until(round + std::chrono::seconds(1));
   }
   *context.err << "no master within " << seconds << " s\n";
   // One more pass, now with reporting, so the user learns why agents that did not answer were
   // missing.
   std::vector<Ref<Csi::ClusterInfo>> infos = RetrieveAll(context, clients, true);
   for (size_t i = 0; i < infos.size(); ++i) {
      if (infos[i]) {
         *context.out << StatusLine(context.cluster.agents[i], infos[i].Get()) << "\n";
      }
   }
   CloseAll(context, clients);
   return 1;
}

int SetVmMetadata(const CommandContext& context, const std::string& name) {
   std::vector<std::unique_ptr<AgentClient>> clients(context.cluster.agents.size());
   // All agents are asked even when `name` is given. The pass also opens the clients, and a client
   // still there afterwards belongs to an agent that answered.
   std::vector<Ref<Csi::ClusterInfo>> infos = RetrieveAll(context, clients, true);
   int master = -1;
   for (size_t i = 0; i < infos.size(); ++i) {
      // Without a name the agent's own claim to be master decides; with one, its state does not
      // matter. The loop has no early exit, so the last match is taken.
      const bool chosen = name.empty() ? infos[i] && infos[i]->GetClusterState() == "Master"
                                       : context.cluster.agents[i].name == name;
      if (chosen && clients[i]) {
         master = static_cast<int>(i);
      }
   }
   if (master < 0) {
      *context.err << (name.empty() ? "no agent is master" : "agent " + name + " does not answer")
                   << "\n";
      CloseAll(context, clients);
      return 1;
   }
   int status = 0;
   const AgentEntry& agent = context.cluster.agents[master];
   try {
      // The full metadata goes first because the update continues from its version. With
      // `vmMetadataVersion` 5 the update is version 6, and 6 is what gets printed. If this call
      // throws, the update is not sent.
      clients[master]->Service()->SetVmMetadata(MakeVmMetadata(context.cluster).Get());
      const Ref<Csi::VirtualMachineMetadataUpdate> update = MakeVmMetadataUpdate(context.cluster);
      clients[master]->Service()->SetVmMetadata(update.Get());
      *context.out << agent.name << " has VM metadata version " << update->GetVersion() << "\n";
   } catch (const std::exception& e) {
      Report(context, agent, e);
      status = 1;
   }
   // `CloseAll` comes first in the expression so that the logouts happen even when `status` is
   // already 1.
   return CloseAll(context, clients) != 0 ? 1 : status;
}

int Inspect(const CommandContext& context, const std::string& name) {
   const AgentEntry* agent = FindAgent(context, name);
   // An unknown name and a failed login both end as a null client and status 1. Only the login
   // failure prints a message here.
   std::unique_ptr<AgentClient> client = agent == nullptr ? nullptr : Open(context, *agent);
   if (!client) {
      return 1;
   }
   int status = 0;
   try {
      Ref<Csi::ClusterInfo> info;
      client->Service()->RetrieveClusterInfo(info);
      *context.out << StatusLine(*agent, info.Get()) << "\n";
      Ref<Ostra::DataArray<Csi::SlaveInfo>> slaves;
      client->Service()->GetSlave(slaves);
      // The returned reference can be null instead of an empty array, so each of these loops tests
      // it before asking for the length.
      for (size_t i = 0; slaves && i < slaves->GetLength(); ++i) {
         *context.out << "slave " << slaves->Get(i)->GetKey() << " " << slaves->Get(i)->GetState()
                      << "\n";
      }
      Ref<Ostra::DataArray<Csi::LockedDatastoreInfo>> locked;
      client->Service()->GetLockedDatastore(locked);
      for (size_t i = 0; locked && i < locked->GetLength(); ++i) {
         *context.out << "lockedDatastore " << locked->Get(i)->GetKey() << " "
                      << (locked->Get(i)->GetLockedByCurrentMaster() ? "true" : "false") << "\n";
      }
      Ref<Ostra::Array<std::string>> protectedVms;
      client->Service()->GetProtectedVm(protectedVms);
      for (size_t i = 0; protectedVms && i < protectedVms->GetElements().size(); ++i) {
         *context.out << "protectedVm " << protectedVms->GetElements()[i] << "\n";
      }
      Ref<Ostra::DataArray<Tovan::Event::Event>> events;
      client->Service()->GetEvent(events);
      for (size_t i = 0; events && i < events->GetLength(); ++i) {
         Tovan::Event::Event* event = events->Get(i);
         // The cast gives null for an event that is not extended, and the type's own name is
         // printed then.
         auto* extended = dynamic_cast<Tovan::Event::EventEx*>(event);
         *context.out
             << "event " << event->GetKey() << " "
             << (extended != nullptr ? extended->GetEventTypeId() : event->GetType()->GetName())
             << EventSubjects(*event) << " "
             << (event->GetFullFormattedMessage().IsSet() ? *event->GetFullFormattedMessage() : "")
             << "\n";
      }
   } catch (const std::exception& e) {
      Report(context, *agent, e);
      status = 1;
   }
   // Lines already printed stay valid when a later call throws. The logout is tried in either
   // case, and its failure also gives 1.
   return Close(context, std::move(client)) ? status : 1;
}

int SetDatastoreDisabled(const CommandContext& context, const std::string& name,
                         const std::string& path, bool disabled) {
   const AgentEntry* agent = FindAgent(context, name);
   std::unique_ptr<AgentClient> client = agent == nullptr ? nullptr : Open(context, *agent);
   if (!client) {
      return 1;
   }
   int status = 0;
   try {
      // The path is passed on exactly as given; nothing here checks it against the cluster file's
      // datastores.
      if (disabled) {
         client->Service()->SetDatastoreDisabled(path);
      } else {
         client->Service()->UnsetDatastoreDisabled(path);
      }
      *context.out << agent->name << (disabled ? " disabled " : " enabled ") << path << "\n";
   } catch (const std::exception& e) {
      Report(context, *agent, e);
      status = 1;
   }
   return Close(context, std::move(client)) ? status : 1;
}

int Status(const CommandContext& context) {
   std::vector<std::unique_ptr<AgentClient>> clients(context.cluster.agents.size());
   std::vector<Ref<Csi::ClusterInfo>> infos = RetrieveAll(context, clients, true);
   int status = 0;
   for (size_t i = 0; i < infos.size(); ++i) {
      if (infos[i]) {
         *context.out << StatusLine(context.cluster.agents[i], infos[i].Get()) << "\n";
      } else {
         // The reason was already printed by `RetrieveAll`, so only the status is left to set.
         status = 1;
      }
   }
   return CloseAll(context, clients) != 0 ? 1 : status;
}

} // namespace MgmtStandin
