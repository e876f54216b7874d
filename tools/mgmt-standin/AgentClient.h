// One agent reached the way the management server reaches it: HTTPS to the host's address,
// through its host agent's reverse proxy to the agent's "/kel" endpoint, the host's
// certificate checked against its thumbprint.
#pragma once

#include "gen/csi/KelService.h"
#include "ostra/soapClient/SoapStubAdapter.h"
#include "pelion/core/Ref.h"
#include "pelion/http/UserAgent.h"
#include "pelion/ssl/SSLContext.h"
#include "tools/mgmt-standin/ClusterFile.h"

#include <cstdint>
#include <string>

namespace MgmtStandin {

class AgentClient {
public:
   AgentClient(const AgentEntry& agent, int32_t port, Pelion::Ssl::SSLContext* context);
   // Logs out when still logged in; a failure there is ignored.
   ~AgentClient();
   AgentClient(const AgentClient&) = delete;
   AgentClient& operator=(const AgentClient&) = delete;

   // "KelServiceLogin" as "qoruser" with `password` and the host agent's port 443; the call's
   // exception on failure.
   void Login(const std::string& password);
   void Logout();
   Csi::KelService* Service() { return service.Get(); }
   const AgentEntry& Entry() const { return agent; }

private:
   const AgentEntry agent;
   Pelion::Ref<Pelion::Http::UserAgent> client;
   Pelion::Ref<Ostra::SoapStubAdapter> adapter;
   Pelion::Ref<Csi::KelService> service;
   bool loggedIn = false;
};

// "<type>: <message>" of what a call threw: a fault's wire name and message, or the
// exception's class.
std::string DescribeFailure(const std::exception& failure);

} // namespace MgmtStandin
