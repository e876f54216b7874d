// The SOAP service on an HTTP service: SOAP POSTs to the request handler, the "/service"
// document, and files under an optional document root.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/http/HttpSvc.h"
#include "pelion/main/SessionPool.h"
#include "pelion/soap/SoapRequestHandler.h"

#include <string>

namespace Pelion::Soap {

// Every POST goes to the request handler with the session of the "zembla_soap_session"
// cookie (503 when no session can be made). GET of "/service" or of any path ending in
// "/service" answers <service><instanceId>...</instanceId></service> with an id made at each
// start; other GETs serve regular files from inside the document root, or 404.
class SoapSvc : public virtual Object {
public:
   // AlreadyInitializedException once started.
   virtual void SetRequestHandler(SoapRequestHandler* handler) = 0;
   // Starts the HTTP service; NotInitializedException "No SoapRequestHandler has been set"
   // without a handler.
   virtual void Start() = 0;
   virtual void Stop() = 0;
   // The id of the current start; empty before the first.
   virtual std::string GetInstanceId() const = 0;
};

// NotFoundException when `documentRoot` is not a directory.
void CreateSoapSvcOnHttp(Service::Logger* logger, Http::HttpSvc* http,
                         const std::string& documentRoot, Ref<SoapSvc>& out);
void CreateSoapSvcOnHttp(Service::Logger* logger, Http::HttpSvc* http, Ref<SoapSvc>& out);
// Either form with its sessions from `sessions` instead of the application's pool (null: the
// application's); `documentRoot` may be null.
void CreateSoapSvcOnHttp(Service::Logger* logger, Http::HttpSvc* http,
                         const std::string* documentRoot, SessionPool* sessions, Ref<SoapSvc>& out);

} // namespace Pelion::Soap
