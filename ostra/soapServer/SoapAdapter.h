// The SOAP adapter: one HTTP service with the SOAP service on it, the request handler and the
// per-version body handlers.
#pragma once

#include "ostra/AdapterServer.h"
#include "pelion/core/Config.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/http/RequestHandler.h"
#include "pelion/main/SessionPool.h"
#include "pelion/net/ServerSocket.h"
#include "pelion/soap/BodyHandler.h"

#include <cstdint>
#include <string>

namespace Ostra {

class Version;

// Created, given its versions and handlers, started, stopped; not restarted.
class SoapAdapter : public virtual Pelion::Object {
public:
   // Mode 0: registered disabled; 1: enabled; 2: enabled and the default of its namespace.
   virtual void AddVersion(const Version* version, int32_t mode,
                           Pelion::Service::Logger* parentLogger) = 0;
   // Only envelope handlers; AlreadyExistsException "Already exists: <key>" for a taken key.
   virtual void AddBodyHandler(Pelion::Soap::BodyHandler* handler) = 0;
   virtual void AddDefaultBodyHandler(Pelion::Soap::BodyHandler* handler) = 0;
   // Serves `path` and the paths below it with `handler` instead of the SOAP service (a
   // reverse proxy's entries); before Start.
   virtual void AddRequestHandler(const std::string& path,
                                  Pelion::Http::RequestHandler* handler) = 0;
   // Hands the request handler to the SOAP service and starts it (and its HTTP service).
   virtual void Start() = 0;
   // Stops the SOAP service and lets go of the adapter server, the logger and the service.
   virtual void Stop() = 0;
};

// The HTTP service listens on `endpoint` (bound by the caller, plain or TLS) with the default
// security headers; the SOAP service also serves files under `wsdlRoot`. The request
// handler's limits come from the application's configuration: NumberFormatException for a
// limit that is no integer.
void CreateSoapAdapter(Pelion::Service::Logger* logger, AdapterServer* adapterServer,
                       Pelion::System::ServerSocket* endpoint, const std::string& wsdlRoot,
                       Pelion::Ref<SoapAdapter>& out);
void CreateSoapAdapter(Pelion::Service::Logger* logger, AdapterServer* adapterServer,
                       Pelion::System::ServerSocket* endpoint, Pelion::Ref<SoapAdapter>& out);
// With the limits from `config` (null: the application's) and the sessions of `sessions` (null: the
// application's); `wsdlRoot` may be null.
void CreateSoapAdapter(Pelion::Service::Logger* logger, AdapterServer* adapterServer,
                       Pelion::System::ServerSocket* endpoint, const std::string* wsdlRoot,
                       Pelion::Service::Config* config, Pelion::SessionPool* sessions,
                       Pelion::Ref<SoapAdapter>& out);

} // namespace Ostra
