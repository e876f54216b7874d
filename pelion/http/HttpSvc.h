// The HTTP server service: accepts connections on a listening socket and hands each request
// to the handler registered for its path.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/http/RequestHandler.h"
#include "pelion/net/ServerSocket.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Pelion::Http {

// What every response carries, and the limits of the request reader.
struct HttpSvcOptions {
   // Sent with every response; HSTS is added only on TLS connections.
   std::vector<std::pair<std::string, std::string>> securityHeaders;
   std::string strictTransportSecurity;
   // The request line and headers together; beyond it the answer is 431.
   int32_t maxHeaderBytes = 64 * 1024;
   // From the first byte of a request to its last header byte.
   int64_t headerTimeoutUs = 30 * 1000000LL;
   // A kept-alive connection without a new request.
   int64_t idleTimeoutUs = 60 * 1000000LL;
};

// Every security header enabled: X-Frame-Options DENY, X-Content-Type-Options nosniff,
// Cache-Control no-store, Referrer-Policy no-referrer, and HSTS for TLS connections.
HttpSvcOptions GetDefaultHttpSvcOptions();

// Thread safe.
class HttpSvc : public virtual Object {
public:
   // The handler of every request whose path no handler registered by path serves.
   // AlreadyInitializedException once started.
   virtual void SetRequestHandler(RequestHandler* handler) = 0;
   // Serves `path` and every path below it ("/sdk" serves "/sdk" and "/sdk/x", not "/sdkx");
   // the longest registered path wins. AlreadyInitializedException once started.
   virtual void AddRequestHandler(const std::string& path, RequestHandler* handler) = 0;
   // Starts accepting on the calling thread's pool; NotInitializedException "No
   // RequestHandler has been set" without a handler. Logs "Http Service started: %1".
   virtual void Start() = 0;
   // Closes the listening socket and every connection, and releases the socket and the
   // handlers.
   virtual void Stop() = 0;
   virtual const HttpSvcOptions& GetOptions() const = 0;
};

// A service on `socket` (plain or TLS); the socket is bound by the caller and closed by Stop.
void CreateHttpSvc(System::ServerSocket* socket, Service::Logger* logger,
                   const HttpSvcOptions& options, Ref<HttpSvc>& out);

} // namespace Pelion::Http
