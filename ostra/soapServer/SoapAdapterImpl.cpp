// The SOAP adapter: one HTTP service with the SOAP service on it, the request handler and the
// per-version body handlers.
#include "ostra/soapServer/SoapAdapter.h"

#include "ostra/EnvelopeHandlerImpl.h"
#include "ostra/soapServer/OstraSoapRequestHandler.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/http/HttpSvc.h"
#include "pelion/soap/SoapSvc.h"

namespace Ostra {

namespace {

// Ties an HTTP service, the SOAP service on top of it and one request handler into a single
// adapter. The constructor builds all three, the Add methods pass handlers on to the request
// handler or the HTTP service, and Start connects the request handler to the SOAP service before
// starting it. Stop drops the references that AddVersion, AddRequestHandler and Start depend on,
// so those calls belong before it.
class SoapAdapterImpl : public SoapAdapter, public Pelion::ObjectImpl {
public:
   SoapAdapterImpl(Pelion::Service::Logger* logger, AdapterServer* adapterServer,
                   Pelion::System::ServerSocket* endpoint, const std::string* wsdlRoot,
                   Pelion::Service::Config* config, Pelion::SessionPool* sessions)
       : logger(logger), adapterServer(adapterServer),
         requestHandler(new OstraSoapRequestHandler(logger, config)) {
      // The request handler already exists here, so a limit that is no integer throws before
      // either service is created. The SOAP service needs the HTTP service, hence this order.
      Pelion::Http::CreateHttpSvc(endpoint, logger, Pelion::Http::GetDefaultHttpSvcOptions(), http);
      Pelion::Soap::CreateSoapSvcOnHttp(logger, http.Get(), wsdlRoot, sessions, soapService);
   }

   void AddVersion(const Version* version, int32_t mode,
                   Pelion::Service::Logger* parentLogger) override {
      Pelion::Ref<Pelion::Soap::BodyHandler> handler;
      CreateEnvelopeHandler(parentLogger, adapterServer.Get(), version, name, mode == 0, handler);
      requestHandler->AddBodyHandler(handler.Get());
      // Mode 2 registers the same handler a second time, as the default. If its key is taken, the
      // call above throws and no default is added.
      if (mode == 2) {
         requestHandler->AddDefaultBodyHandler(handler.Get());
      }
   }

   void AddBodyHandler(Pelion::Soap::BodyHandler* handler) override {
      requestHandler->AddBodyHandler(handler);
   }

   void AddDefaultBodyHandler(Pelion::Soap::BodyHandler* handler) override {
      requestHandler->AddDefaultBodyHandler(handler);
   }

   void AddRequestHandler(const std::string& path, Pelion::Http::RequestHandler* handler) override {
      http->AddRequestHandler(path, handler);
   }

   void Start() override {
      soapService->SetRequestHandler(requestHandler.Get());
      soapService->Start();
   }

   void Stop() override {
      // The null check lets a second Stop pass without effect.
      if (soapService) {
         soapService->Stop();
      }
      adapterServer = nullptr;
      logger = nullptr;
      soapService = nullptr;
      http = nullptr;
   }

private:
   Pelion::Ref<Pelion::Service::Logger> logger;
   const std::string name;
   Pelion::Ref<AdapterServer> adapterServer;
   Pelion::Ref<Pelion::Http::HttpSvc> http;
   Pelion::Ref<Pelion::Soap::SoapSvc> soapService;
   const Pelion::Ref<OstraSoapRequestHandler> requestHandler;
};

} // namespace

void CreateSoapAdapter(Pelion::Service::Logger* logger, AdapterServer* adapterServer,
                       Pelion::System::ServerSocket* endpoint, const std::string& wsdlRoot,
                       Pelion::Ref<SoapAdapter>& out) {
   CreateSoapAdapter(logger, adapterServer, endpoint, &wsdlRoot, nullptr, nullptr, out);
}

void CreateSoapAdapter(Pelion::Service::Logger* logger, AdapterServer* adapterServer,
                       Pelion::System::ServerSocket* endpoint, Pelion::Ref<SoapAdapter>& out) {
   CreateSoapAdapter(logger, adapterServer, endpoint, nullptr, nullptr, nullptr, out);
}

void CreateSoapAdapter(Pelion::Service::Logger* logger, AdapterServer* adapterServer,
                       Pelion::System::ServerSocket* endpoint, const std::string* wsdlRoot,
                       Pelion::Service::Config* config, Pelion::SessionPool* sessions,
                       Pelion::Ref<SoapAdapter>& out) {
   // If the constructor throws, the assignment does not happen and `out` keeps its old value.
   out = new SoapAdapterImpl(logger, adapterServer, endpoint, wsdlRoot, config, sessions);
}

} // namespace Ostra
