// The management server's commands.
#include "tools/mgmt-standin/Commands.h"

#include "gen/csi/ClusterInfo.h"
#include "gen/csi/ConfigInfoEx.h"
#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/HostInfo.h"
#include "gen/csi/HostList.h"
#include "gen/csi/HostVmDictionary.h"
#include "gen/csi/VirtualMachineMetadata.h"
#include "gen/csi/VirtualMachineMetadataUpdate.h"
#include "gen/csi/VmCompatMatrix.h"
#include "gen/csi/VmCompatibility.h"
#include "gen/csi/VmProtectionList.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "ostra/Array.h"
#include "tools/mgmt-standin/AgentClient.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace MgmtStandin {

namespace {

using Pelion::Ref;

// What each command sends: the first version of each object, and the metadata's update.
constexpr long long kHostListVersion = 1;
constexpr long long kConfigVersion = 1;
constexpr long long kVmMetadataVersion = 1;
constexpr long long kVmMetadataUpdateVersion = 2;

std::string ReadPassword(const std::string& path) {
   std::ifstream file(path);
   std::string password;
   if (!file || !std::getline(file, password)) {
      throw std::runtime_error("cannot read the password file " + path);
   }
   return password;
}

void Report(const CommandContext& context, const AgentEntry& agent, const std::exception& e) {
   *context.err << agent.name << ": " << DescribeFailure(e) << "\n";
}

// A logged-in client of `agent`, or null with the failure reported.
std::unique_ptr<AgentClient> Open(const CommandContext& context, const AgentEntry& agent) {
   try {
      auto client = std::make_unique<AgentClient>(agent, context.port, context.tls);
      client->Login(ReadPassword(agent.passwordFile));
      return client;
   } catch (const std::exception& e) {
      Report(context, agent, e);
      return nullptr;
   }
}

// Logs out, reporting a failure; false then.
bool Close(const CommandContext& context, std::unique_ptr<AgentClient> client) {
   try {
      client->Logout();
      return true;
   } catch (const std::exception& e) {
      Report(context, client->Entry(), e);
      return false;
   }
}

Ref<Csi::HostList> MakeHostList(const ClusterFile& cluster) {
   Ref<Csi::HostList> list(new Csi::HostList());
   list->SetFaultDomainId(cluster.faultDomainId);
   list->SetVersion(kHostListVersion);
   for (const AgentEntry& agent : cluster.agents) {
      Ref<Csi::HostInfo> host(new Csi::HostInfo());
      host->SetHostId(agent.hostId);
      host->SetHostName(agent.hostName);
      host->SetSslThumbprint(agent.thumbprint);
      host->GetIpAddress()->GetElements() = {agent.address};
      host->SetKovdPort(443);
      host->SetVersion("6.5");
      host->SetBuild("1");
      host->SetHostInfoState("KNOWN");
      list->GetHost()->Append(host.Get());
   }
   return list;
}

Ref<Csi::ConfigInfoEx> MakeConfig(const ClusterFile& cluster) {
   Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
   config->SetFaultDomainId(cluster.faultDomainId);
   config->SetVersion(kConfigVersion);
   config->SetRuvoConfig(new Tovan::Cluster::RuvoConfigInfo());
   config->SetLodarFlattenSharesEnabled(false);
   return config;
}

Ref<Csi::HostVmDictionary> MakeDictionary(const ClusterFile& cluster) {
   Ref<Csi::HostVmDictionary> dictionary(new Csi::HostVmDictionary());
   int32_t index = 0;
   for (const AgentEntry& agent : cluster.agents) {
      Ref<Csi::DictionaryEntry> entry(new Csi::DictionaryEntry());
      entry->SetIndex(index++);
      entry->SetName(agent.hostId);
      dictionary->GetHosts()->Append(entry.Get());
   }
   index = 0;
   for (const std::string& vm : cluster.vms) {
      Ref<Csi::DictionaryEntry> entry(new Csi::DictionaryEntry());
      entry->SetIndex(index++);
      entry->SetName(vm);
      dictionary->GetVms()->Append(entry.Get());
   }
   return dictionary;
}

// Every VM may restart on every host: bit i, least significant first, for host index i.
Ref<Csi::VmCompatMatrix> MakeCompatMatrix(const ClusterFile& cluster) {
   std::vector<unsigned char> mask((cluster.agents.size() + 7) / 8, 0);
   for (size_t host = 0; host < cluster.agents.size(); ++host) {
      mask[host / 8] |= static_cast<unsigned char>(1u << (host % 8));
   }
   Ref<Csi::VmCompatMatrix> matrix(new Csi::VmCompatMatrix());
   Ref<Ostra::DataArray<Csi::VmCompatibility>> restart(
       new Ostra::DataArray<Csi::VmCompatibility>());
   for (size_t vm = 0; vm < cluster.vms.size(); ++vm) {
      Ref<Csi::VmCompatibility> entry(new Csi::VmCompatibility());
      entry->SetIndex(static_cast<int32_t>(vm));
      entry->SetCompatMask(mask);
      restart->Append(entry.Get());
   }
   matrix->SetRestartCompat(restart.Get());
   return matrix;
}

Ref<Csi::VmProtectionList> MakeProtectionList(const ClusterFile& cluster) {
   Ref<Ostra::Array<int>> indexes(new Ostra::Array<int>());
   for (size_t vm = 0; vm < cluster.vms.size(); ++vm) {
      indexes->GetElements().push_back(static_cast<int>(vm));
   }
   Ref<Csi::VmProtectionList> list(new Csi::VmProtectionList());
   list->SetVms(indexes.Get());
   return list;
}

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
   std::vector<Ref<Csi::ClusterInfo>> infos(clients.size());
   for (size_t i = 0; i < clients.size(); ++i) {
      const AgentEntry& agent = context.cluster.agents[i];
      if (!clients[i]) {
         CommandContext quiet = context;
         std::ostringstream ignored;
         if (!report) {
            quiet.err = &ignored;
         }
         clients[i] = Open(quiet, agent);
         if (!clients[i]) {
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
   int master = -1;
   for (size_t i = 0; i < infos.size(); ++i) {
      if (infos[i] && infos[i]->GetClusterState() == "Master") {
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
      if (!infos[i] || infos[i]->GetClusterState() != "Slave" || !infos[i]->GetMasterId().IsSet() ||
          *infos[i]->GetMasterId() != cluster.agents[master].hostId) {
         return -1;
      }
   }
   return master;
}

int CloseAll(const CommandContext& context, std::vector<std::unique_ptr<AgentClient>>& clients) {
   int status = 0;
   for (auto& client : clients) {
      if (client && !Close(context, std::move(client))) {
         status = 1;
      }
   }
   return status;
}

} // namespace

int Configure(const CommandContext& context) {
   const Ref<Csi::HostList> list = MakeHostList(context.cluster);
   const Ref<Csi::ConfigInfoEx> config = MakeConfig(context.cluster);
   int status = 0;
   for (const AgentEntry& agent : context.cluster.agents) {
      std::unique_ptr<AgentClient> client = Open(context, agent);
      if (!client) {
         status = 1;
         continue;
      }
      try {
         client->Service()->SetHostList(list.Get(), Pelion::Optional<std::string>(agent.hostId));
         client->Service()->SetClusterConfig(config.Get());
         *context.out << agent.name << " configured\n";
      } catch (const std::exception& e) {
         Report(context, agent, e);
         status = 1;
      }
      if (!Close(context, std::move(client))) {
         status = 1;
      }
   }
   return status;
}

int WaitMaster(const CommandContext& context, int32_t seconds) {
   std::vector<std::unique_ptr<AgentClient>> clients(context.cluster.agents.size());
   const auto start = std::chrono::steady_clock::now();
   const auto deadline = start + std::chrono::seconds(seconds);
   for (auto round = start;; round += std::chrono::seconds(1)) {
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
      if (round + std::chrono::seconds(1) > deadline) {
         break;
      }
      std::this_thread::sleep_until(round + std::chrono::seconds(1));
   }
   *context.err << "no master within " << seconds << " s\n";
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
   std::vector<Ref<Csi::ClusterInfo>> infos = RetrieveAll(context, clients, true);
   int master = -1;
   for (size_t i = 0; i < infos.size(); ++i) {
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
      Ref<Csi::VirtualMachineMetadata> full(new Csi::VirtualMachineMetadata());
      full->SetFaultDomainId(context.cluster.faultDomainId);
      full->SetVersion(kVmMetadataVersion);
      full->SetDictionary(MakeDictionary(context.cluster).Get());
      full->SetCompatMatrix(MakeCompatMatrix(context.cluster).Get());
      full->SetProtectionList(MakeProtectionList(context.cluster).Get());
      clients[master]->Service()->SetVmMetadata(full.Get());
      Ref<Csi::VirtualMachineMetadataUpdate> update(new Csi::VirtualMachineMetadataUpdate());
      update->SetFaultDomainId(context.cluster.faultDomainId);
      update->SetVersion(kVmMetadataUpdateVersion);
      clients[master]->Service()->SetVmMetadata(update.Get());
      *context.out << agent.name << " has VM metadata version " << kVmMetadataUpdateVersion << "\n";
   } catch (const std::exception& e) {
      Report(context, agent, e);
      status = 1;
   }
   return CloseAll(context, clients) != 0 ? 1 : status;
}

int Status(const CommandContext& context) {
   std::vector<std::unique_ptr<AgentClient>> clients(context.cluster.agents.size());
   std::vector<Ref<Csi::ClusterInfo>> infos = RetrieveAll(context, clients, true);
   int status = 0;
   for (size_t i = 0; i < infos.size(); ++i) {
      if (infos[i]) {
         *context.out << StatusLine(context.cluster.agents[i], infos[i].Get()) << "\n";
      } else {
         status = 1;
      }
   }
   return CloseAll(context, clients) != 0 ? 1 : status;
}

} // namespace MgmtStandin
