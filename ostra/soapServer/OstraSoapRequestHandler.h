// The SOAP service's request handler: size limits, the per-version body handlers and the
// version choice of every request.
#pragma once

#include "ostra/EnvelopeHandlerImpl.h"
#include "pelion/core/Config.h"
#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/soap/SoapRequestHandler.h"

#include <cstdint>
#include <map>
#include <string>

namespace Ostra {

// Handlers are registered before requests are served; serving only reads the maps.
class OstraSoapRequestHandler : public Pelion::Soap::SoapRequestHandler, public Pelion::ObjectImpl {
public:
   // Limits from "ostra/soapRequest" (else "pelion/xml/doc") and "ostra/sso" of the
   // application's configuration. NumberFormatException for a limit that is no integer.
   explicit OstraSoapRequestHandler(Pelion::Service::Logger* logger);
   // The same from `config` (null: the application's, or every default without one).
   OstraSoapRequestHandler(Pelion::Service::Logger* logger, Pelion::Service::Config* config);

   // Returns once the first body read is started.
   void HandleRequest(Pelion::Soap::SoapRequest* request, Pelion::Soap::Reply* reply,
                      Pelion::Session* session) override;

   // Under its namespace when its namespace query answers true, and under its version URI
   // when it has one. AlreadyExistsException "Already exists: <key>" for a taken key.
   void AddBodyHandler(Pelion::Soap::BodyHandler* handler);
   // For version URIs of its namespace that no handler serves, when they come from
   // SOAPAction.
   void AddDefaultBodyHandler(Pelion::Soap::BodyHandler* handler);

   bool ResolveVersion(const std::string* headerVersion, const std::string& bodyNamespace,
                       Pelion::Soap::SoapRequest* request, Pelion::Ref<EnvelopeHandlerImpl>& out,
                       std::string& errorText, int32_t& unsupported);

   int64_t GetMaxDocSize() const { return maxDocSize; }
   int32_t GetMaxElements() const { return maxElements; }
   int32_t GetMaxDepth() const { return maxDepth; }
   int64_t GetMaxUnauthenticatedDocSize() const { return maxUnauthenticatedDocSize; }
   int64_t GetClockTolerance() const { return clockTolerance; }

private:
   using HandlerMap = std::map<std::string, Pelion::Ref<EnvelopeHandlerImpl>>;

   void ReadLimits(Pelion::Service::Config* config);
   static void Insert(HandlerMap& map, const std::string& key, EnvelopeHandlerImpl* handler);

   const Pelion::Ref<Pelion::Service::Logger> logger;
   int64_t maxDocSize = 20000000;
   int32_t maxElements = 500000;
   int32_t maxDepth = 100;
   int64_t maxUnauthenticatedDocSize = 0;
   int64_t clockTolerance = 600;
   HandlerMap namespaceHandlers;
   HandlerMap versionHandlers;
   HandlerMap defaultHandlers;
};

} // namespace Ostra
