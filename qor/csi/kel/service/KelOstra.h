// The agent's SOAP layer: its adapter server and property collector (start step 2), the SOAP
// service on the plain port (after the modules have started) and the endpoint descriptions
// the host agent's reverse proxy is given.
#pragma once

#include "gen/tovan/ProxyService/LocalServiceSpec.h"
#include "pelion/core/Ref.h"

class KelAdapterServer;

// Creates the adapter server and the property collector "propertyCollector", opens the agent
// service's login to callers while the host agent is away and runs the collector filters'
// destroy as a Blocker; false, logged, on a core exception.
bool KelOstra_Init();
// Adds the access checker, serves "csi.version.version1" on "localhost":kel.soapAdapterPort and
// registers the property collector; false, logged, on a core exception. A debug browser that
// cannot be started is logged and leaves the result true.
bool KelOstra_Start();

// "/kel" on kel.soapAdapterPort, "httpsOnly" ("httpAndHttps" when kel.useSsl is false).
void KelOstra_MakeSoapServiceSpec(Pelion::Ref<Tovan::ProxyService::LocalServiceSpec>& out);
// "/mobkel" on kel.mobPort, "httpsWithRedirect".
void KelOstra_MakeBrowserServiceSpec(Pelion::Ref<Tovan::ProxyService::LocalServiceSpec>& out);

// The adapter server KelOstra_Init made; null before.
KelAdapterServer* KelOstra_GetAdapterServer();
