// The HTTP service's implementation, shared with its connections.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/http/HttpSvc.h"
#include "pelion/http/ServerExchange.h"
#include "pelion/net/ServerSocket.h"
#include "pelion/system/ThreadPool.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace Pelion::Http {

class ServerConnection;

// The lock guards the handlers, the state and the live connections; no handler or socket
// call runs under it.
class HttpSvcImpl : public HttpSvc, public ObjectImpl {
public:
   HttpSvcImpl(System::ServerSocket* socket, Service::Logger* logger,
               const HttpSvcOptions& options);

   void SetRequestHandler(RequestHandler* handler) override;
   void AddRequestHandler(const std::string& path, RequestHandler* handler) override;
   void Start() override;
   void Stop() override;
   const HttpSvcOptions& GetOptions() const override { return options; }
   std::string ToString() const override;

   // Runs the handler of the request as a callback of its connection: at once when the handler
   // handles where the request was read, else as new pool work.
   void Dispatch(ServerConnection* connection, RequestImpl* request, ResponseImpl* response);
   // A connection that closed leaves the live set.
   void Forget(ServerConnection* connection);
   Service::Logger* GetLogger() const { return logger.Get(); }
   bool IsRunning();

private:
   void AcceptNext();
   void OnAccepted(Exception* error, System::Stream* stream);
   void FindHandler(const std::string& path, Ref<RequestHandler>& out);
   void Handle(RequestHandler* handler, RequestImpl* request, ResponseImpl* response);
   static void Invoke(RequestHandler* handler, RequestImpl* request, ResponseImpl* response);

   Ref<System::ServerSocket> socket;
   const Ref<Service::Logger> logger;
   const HttpSvcOptions options;
   System::ThreadPool* pool = nullptr;
   std::mutex mutex;
   Ref<RequestHandler> defaultHandler;
   std::map<std::string, Ref<RequestHandler>> handlers;
   std::set<Ref<ServerConnection>> connections;
   bool started = false;
   bool stopped = false;
};

} // namespace Pelion::Http
