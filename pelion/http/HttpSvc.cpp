// The HTTP service: the accept loop, the handlers by path and the dispatch as pool work.
#include "pelion/http/HttpSvcImpl.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/http/ServerConnection.h"
#include "pelion/net/StreamHelpers.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <vector>

namespace Pelion::Http {

HttpSvcOptions GetDefaultHttpSvcOptions() {
   HttpSvcOptions options;
   options.securityHeaders = {
       {"X-Frame-Options", "DENY"},
       {"X-Content-Type-Options", "nosniff"},
       {"Cache-Control", "no-store"},
       {"Referrer-Policy", "no-referrer"},
   };
   options.strictTransportSecurity = "max-age=31536000";
   return options;
}

void CreateHttpSvc(System::ServerSocket* socket, Service::Logger* logger,
                   const HttpSvcOptions& options, Ref<HttpSvc>& out) {
   out = new HttpSvcImpl(socket, logger, options);
}

HttpSvcImpl::HttpSvcImpl(System::ServerSocket* socket, Service::Logger* logger,
                         const HttpSvcOptions& options)
    : socket(socket), logger(logger), options(options) {}

std::string HttpSvcImpl::ToString() const {
   return "<HttpSvc " + (socket ? socket->ToString() : std::string("(stopped)")) + ">";
}

void HttpSvcImpl::SetRequestHandler(RequestHandler* handler) {
   std::lock_guard<std::mutex> hold(mutex);
   if (started) {
      throw AlreadyInitializedException();
   }
   defaultHandler = handler;
}

void HttpSvcImpl::AddRequestHandler(const std::string& path, RequestHandler* handler) {
   std::lock_guard<std::mutex> hold(mutex);
   if (started) {
      throw AlreadyInitializedException();
   }
   handlers[path] = handler;
}

void HttpSvcImpl::Start() {
   std::vector<Ref<RequestHandler>> all;
   {
      std::lock_guard<std::mutex> hold(mutex);
      if (started) {
         throw AlreadyInitializedException();
      }
      if (!defaultHandler && handlers.empty()) {
         throw NotInitializedException("No RequestHandler has been set");
      }
      if (!socket) {
         throw InvalidStateException();
      }
      pool = System::CurrentPoolOrThrow();
      started = true;
      if (defaultHandler) {
         all.push_back(defaultHandler);
      }
      for (const auto& [path, handler] : handlers) {
         all.push_back(handler);
      }
   }
   for (const Ref<RequestHandler>& handler : all) {
      handler->OnServiceStart(this);
   }
   if (logger->level >= Service::kLogInfo) {
      Service::Log(logger.Get(), Service::kLogInfo, "Http Service started: %1", socket->ToString());
   }
   AcceptNext();
}

void HttpSvcImpl::Stop() {
   Ref<System::ServerSocket> closing;
   std::set<Ref<ServerConnection>> open;
   std::vector<Ref<RequestHandler>> all;
   {
      std::lock_guard<std::mutex> hold(mutex);
      if (stopped) {
         return;
      }
      stopped = true;
      closing.Swap(socket);
      open.swap(connections);
      if (started) {
         if (defaultHandler) {
            all.push_back(defaultHandler);
         }
         for (const auto& [path, handler] : handlers) {
            all.push_back(handler);
         }
      }
      // A handler may hold the service: the stopped service lets go of it.
      defaultHandler = nullptr;
      handlers.clear();
   }
   if (closing) {
      closing->Close();
   }
   for (const Ref<ServerConnection>& connection : open) {
      connection->Close();
   }
   for (const Ref<RequestHandler>& handler : all) {
      handler->OnServiceStop(this);
   }
   if (logger->level >= Service::kLogVerbose) {
      Service::Log(logger.Get(), Service::kLogVerbose, "Stopped HTTP service");
   }
}

bool HttpSvcImpl::IsRunning() {
   std::lock_guard<std::mutex> hold(mutex);
   return started && !stopped;
}

void HttpSvcImpl::AcceptNext() {
   Ref<System::ServerSocket> listening;
   {
      std::lock_guard<std::mutex> hold(mutex);
      if (stopped) {
         return;
      }
      listening = socket;
   }
   Ref<HttpSvcImpl> self(this);
   try {
      listening->AsyncAccept([self](System::ServerSocket*, Exception* error,
                                    System::Stream* stream) { self->OnAccepted(error, stream); });
   } catch (const Exception& e) {
      if (logger->level >= Service::kLogError) {
         Service::Log(logger.Get(), Service::kLogError, "HTTP service cannot accept: %1", e.what());
      }
   }
}

void HttpSvcImpl::OnAccepted(Exception* error, System::Stream* stream) {
   if (error != nullptr) {
      if (!IsRunning() || dynamic_cast<CanceledException*>(error) != nullptr) {
         return;
      }
      if (logger->level >= Service::kLogWarning) {
         Service::Log(logger.Get(), Service::kLogWarning, "HTTP accept failed: %1", error->what());
      }
      // A failing accept (no descriptors left) must not spin: try again a little later.
      Ref<HttpSvcImpl> self(this);
      Ref<System::ScheduledItem> item;
      pool->ScheduleWork([self](System::ScheduledItem*) { self->AcceptNext(); }, 100000, item);
      return;
   }
   Ref<ServerConnection> connection = new ServerConnection(this, stream, pool);
   bool keep = false;
   {
      std::lock_guard<std::mutex> hold(mutex);
      if (!stopped) {
         connections.insert(connection);
         keep = true;
      }
   }
   if (keep) {
      connection->Start();
   } else {
      stream->Close();
   }
   AcceptNext();
}

void HttpSvcImpl::Forget(ServerConnection* connection) {
   Ref<ServerConnection> leaving(connection);
   std::lock_guard<std::mutex> hold(mutex);
   connections.erase(leaving);
}

void HttpSvcImpl::FindHandler(const std::string& path, Ref<RequestHandler>& out) {
   std::lock_guard<std::mutex> hold(mutex);
   size_t best = 0;
   out = defaultHandler;
   for (const auto& [prefix, handler] : handlers) {
      bool matches = path.compare(0, prefix.size(), prefix) == 0 &&
                     (path.size() == prefix.size() || prefix.empty() || prefix.back() == '/' ||
                      path[prefix.size()] == '/');
      if (matches && prefix.size() >= best) {
         best = prefix.size();
         out = handler;
      }
   }
}

void HttpSvcImpl::Dispatch(ServerConnection* connection, RequestImpl* request,
                           ResponseImpl* response) {
   Ref<ServerConnection> heldConnection(connection);
   Ref<RequestImpl> heldRequest(request);
   Ref<ResponseImpl> heldResponse(response);
   Ref<RequestHandler> handler;
   FindHandler(request->GetPath(), handler);
   if (handler && System::GetCurrentThreadPool() != nullptr && handler->HandlesWhereRead(request)) {
      connection->RunCallbacks([&] { Handle(handler.Get(), request, response); });
      return;
   }
   // Found again when the work runs: the service may have stopped meanwhile.
   Ref<HttpSvcImpl> self(this);
   pool->QueueWork([self, heldConnection, heldRequest, heldResponse] {
      heldConnection->RunCallbacks([&self, &heldRequest, &heldResponse] {
         Ref<RequestHandler> current;
         self->FindHandler(heldRequest->GetPath(), current);
         self->Handle(current.Get(), heldRequest.Get(), heldResponse.Get());
      });
   });
}

void HttpSvcImpl::Handle(RequestHandler* handler, RequestImpl* request, ResponseImpl* response) {
   // Any answer may meet a connection already gone (the service may have stopped while the
   // request waited): nothing written here may escape the work item.
   try {
      if (handler == nullptr) {
         response->SendError(404);
         return;
      }
      int64_t limit = 0;
      if (handler->GetMaxBodySize(request, limit)) {
         std::string length;
         if (request->GetHeader("Content-Length", length) && std::stoll(length) > limit) {
            response->SetKeepAlive(false);
            response->SendError(413);
            return;
         }
         request->SetBodyLimit(limit);
      }
      Invoke(handler, request, response);
   } catch (const std::exception& e) {
      if (logger->level >= Service::kLogWarning) {
         Service::Log(logger.Get(), Service::kLogWarning, "HTTP handler for %1 failed: %2",
                      request->GetUri(), e.what());
      }
      try {
         if (!response->IsComplete()) {
            response->SendError(500);
         }
      } catch (const Exception&) {
         // Bytes already went out: only closing tells the client.
         response->SetKeepAlive(false);
         try {
            response->Complete();
         } catch (const Exception&) {
         }
      }
   }
}

void HttpSvcImpl::Invoke(RequestHandler* handler, RequestImpl* request, ResponseImpl* response) {
   const std::string& method = request->GetMethod();
   if (method == "GET") {
      handler->HandleGet(request, response);
   } else if (method == "POST") {
      handler->HandlePost(request, response);
   } else if (method == "PUT") {
      handler->HandlePut(request, response);
   } else if (method == "DELETE") {
      handler->HandleDelete(request, response);
   } else if (method == "HEAD") {
      handler->HandleHead(request, response);
   } else {
      response->SendError(501);
   }
}

} // namespace Pelion::Http
