// The debug object browser as the agent's SOAP layer starts it. The browser sits above the
// service, so the kel program hands its maker in here when the start sequence begins.
#pragma once

#include "ostra/AdapterServer.h"
#include "ostra/MoRef.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/net/ServerSocket.h"

#include <functional>
#include <string>
#include <vector>

namespace Ostra {
class Version;
}

namespace Csi {

// What the browser is made from: its logger, the adapter server, its bound listening
// socket, the API version, the home path and the objects of its home page.
struct ObjectBrowserSettings {
   Pelion::Ref<Pelion::Service::Logger> logger;
   Pelion::Ref<Ostra::AdapterServer> adapterServer;
   Pelion::Ref<Pelion::System::ServerSocket> socket;
   const Ostra::Version* version = nullptr;
   std::string homePath;
   std::vector<Pelion::Ref<Ostra::MoRef>> roots;
};

// Makes, initialises with the KelMob functions and starts the browser; what it hands back is
// held until the process ends. Core exceptions pass to the caller.
using ObjectBrowserMaker =
    std::function<void(const ObjectBrowserSettings& settings, Pelion::Ref<Pelion::Object>& out)>;

// Set once, before the SOAP layer starts; without a maker an enabled browser fails to start.
void SetObjectBrowserMaker(ObjectBrowserMaker maker);
const ObjectBrowserMaker& GetObjectBrowserMaker();

} // namespace Csi
