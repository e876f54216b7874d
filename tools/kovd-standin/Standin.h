// The stand-in host agent: the host's objects over the SOAP adapter on an HTTPS listener.
#pragma once

#include "ostra/property/PropertyCollectorSingleton.h"
#include "ostra/soapServer/SoapAdapter.h"
#include "pelion/main/Config.h"
#include "pelion/main/SessionPoolImpl.h"
#include "tools/kovd-standin/CommandLine.h"
#include "tools/kovd-standin/HostDescription.h"
#include "tools/kovd-standin/Inventory.h"
#include "tools/kovd-standin/Sessions.h"
#include "tools/kovd-standin/StandinAdapterServer.h"
#include "tools/kovd-standin/VirtualMachineImpl.h"

#include <map>
#include <string>

namespace KovdStandin {

class Standin {
public:
   Standin(const Options& options, const HostDescription& host);
   ~Standin();
   // Builds the objects and starts serving; Pelion::Exception or std::exception on failure.
   void Start();
   void Stop();
   // Sessions and tickets forgotten; the host and its VMs kept.
   void Restart();

   VirtualMachineImpl* FindVm(const std::string& nameOrId);
   DatastoreImpl* FindDatastore(const std::string& nameOrId);

private:
   void BuildObjects();
   void StartListener();

   const Options options;
   const HostDescription host;
   Pelion::Ref<Pelion::Service::Config> config;
   Pelion::Ref<Pelion::SessionPoolImpl> sessions;
   Pelion::Ref<StandinAdapterServer> server{new StandinAdapterServer()};
   Pelion::Ref<Ostra::SoapAdapter> adapter;
   Pelion::Ref<Ostra::PropertyCollectorInt::PropertyCollectorSingleton> collector;
   Pelion::Ref<SessionManagerImpl> sessionManager;
   std::map<std::string, Pelion::Ref<VirtualMachineImpl>> vms;
   std::map<std::string, Pelion::Ref<DatastoreImpl>> datastores;
};

} // namespace KovdStandin
