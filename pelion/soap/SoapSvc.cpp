// The SOAP service: POSTs with their session to the request handler, the "/service"
// document, and the document root.
#include "pelion/soap/SoapSvc.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Uuid.h"
#include "pelion/http/RequestHandler.h"
#include "pelion/http/ResolveSession.h"
#include "pelion/soap/DocumentRoot.h"
#include "pelion/soap/ReplyImpl.h"

#include <memory>
#include <mutex>
#include <optional>

namespace Pelion::Soap {
namespace {

// Routes HTTP requests: a POST gets its session and goes to the SOAP handler, while a GET is
// answered from the instance id or the document root. A handler must be set before Start, which
// makes the instance id and only then opens the HTTP service. Stop closes the HTTP service first
// and lets go of the handler afterwards. One mutex guards the handler, the id and the started
// flag; the other members are fixed at construction.
const char kSessionCookie[] = "zembla_soap_session";

// Holds a reference to the HTTP request, so a handler can go on reading the body after
// HandleRequest has returned.
class SoapRequestImpl : public SoapRequest, public ObjectImpl {
public:
   explicit SoapRequestImpl(Http::Request* request) : request(request) {}
   bool GetSoapAction(std::string& out) const override {
      return request->GetHeader("SOAPAction", out);
   }
   bool GetUserAgent(std::string& out) const override {
      return request->GetHeader("User-Agent", out);
   }
   bool GetClientHeader(std::string& out) const override {
      return request->GetHeader("zembla_client", out);
   }
   void AsyncRead(void* buffer, int32_t length, const ReadCompletion& done) override {
      request->AsyncRead(buffer, length, done);
   }

private:
   const Ref<Http::Request> request;
};

// The size check keeps the subtraction from wrapping on short paths. "/sdk/service" matches;
// "/services" does not, as its last eight characters are "services".
bool IsServiceDocumentPath(const std::string& path) {
   static const std::string kSuffix = "/service";
   return path.size() >= kSuffix.size() &&
          path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

class SoapSvcImpl : public SoapSvc, public Http::RequestHandlerMixin, public ObjectImpl {
public:
   SoapSvcImpl(Service::Logger* logger, Http::HttpSvc* http, std::optional<DocumentRoot> root,
               SessionPool* sessions)
       : logger(logger), http(http), root(std::move(root)), sessions(sessions) {}

   // A null handler is accepted here and refused by Start.
   void SetRequestHandler(SoapRequestHandler* newHandler) override {
      std::lock_guard<std::mutex> hold(mutex);
      if (started) {
         throw AlreadyInitializedException();
      }
      handler = newHandler;
   }

   void Start() override {
      {
         std::lock_guard<std::mutex> hold(mutex);
         if (started) {
            throw AlreadyInitializedException();
         }
         if (!handler) {
            throw NotInitializedException("No SoapRequestHandler has been set");
         }
         instanceId = GenerateUuid();
         started = true;
      }
      // Called without the mutex, because requests may arrive at once and HandlePost locks it. The
      // id is already set by then, so no service document shows an empty one.
      http->SetRequestHandler(this);
      http->Start();
   }

   void Stop() override {
      // The mutex must not be held here: a request still running may need it in HandlePost or
      // GetInstanceId.
      http->Stop();
      // The HTTP service holds this object as its handler until it is stopped.
      std::lock_guard<std::mutex> hold(mutex);
      handler = nullptr;
   }

   std::string GetInstanceId() const override {
      std::lock_guard<std::mutex> hold(mutex);
      return instanceId;
   }

   void HandlePost(Http::Request* request, Http::Response* response) override {
      Ref<SoapRequestHandler> current;
      {
         std::lock_guard<std::mutex> hold(mutex);
         // The copied reference keeps the handler alive if Stop clears the member meanwhile, and
         // lets HandleRequest run without the lock.
         current = handler;
      }
      if (!current) {
         response->SendError(503);
         return;
      }
      Ref<Session> session;
      // The response is passed along so that a new session's cookie can be set on it. Any result
      // but 0 means there is no session.
      int32_t resolved =
          sessions
              ? Http::ResolveSession(sessions.Get(), request, kSessionCookie, response, session)
              : Http::ResolveSession(request, kSessionCookie, response, session);
      if (resolved != 0) {
         if (logger->level >= Service::kLogWarning) {
            Service::Log(logger.Get(), Service::kLogWarning,
                         "[SoapSvc] No session for a request from %1", request->GetPeer());
         }
         response->SendError(503);
         return;
      }
      // Both wrappers are reference-counted, so the handler may keep them and finish the reply
      // later.
      Ref<SoapRequestImpl> soapRequest = new SoapRequestImpl(request);
      Ref<ReplyImpl> reply = new ReplyImpl(response);
      current->HandleRequest(soapRequest.Get(), reply.Get(), session.Get());
   }

   // A POST only resolves its session and starts reading the body, and the service document
   // is answered from memory; the document root reads files.
   bool HandlesWhereRead(const Http::Request* request) override {
      const std::string& method = request->GetMethod();
      return method == "POST" || (method == "GET" && IsServiceDocumentPath(request->GetPath()));
   }

   void HandleGet(Http::Request* request, Http::Response* response) override {
      // Tested before the document root, so a file there whose path ends in "/service" is not
      // reachable.
      if (IsServiceDocumentPath(request->GetPath())) {
         response->SetContentType("text/xml", "utf-8");
         response->Send(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<service><instanceId>" +
                                 GetInstanceId() + "</instanceId></service>");
         return;
      }
      if (root) {
         root->Serve(request, response);
         return;
      }
      response->SendError(404);
   }

private:
   const Ref<Service::Logger> logger;
   const Ref<Http::HttpSvc> http;
   const std::optional<DocumentRoot> root;
   const Ref<SessionPool> sessions;
   mutable std::mutex mutex;
   Ref<SoapRequestHandler> handler;
   std::string instanceId;
   // Stays true after Stop, so one object can be started only once.
   bool started = false;
};

} // namespace

// A bad directory throws before the assignment, leaving `out` as it was.
void CreateSoapSvcOnHttp(Service::Logger* logger, Http::HttpSvc* http,
                         const std::string& documentRoot, Ref<SoapSvc>& out) {
   out = new SoapSvcImpl(logger, http, DocumentRoot(documentRoot), nullptr);
}

void CreateSoapSvcOnHttp(Service::Logger* logger, Http::HttpSvc* http, Ref<SoapSvc>& out) {
   out = new SoapSvcImpl(logger, http, std::nullopt, nullptr);
}

void CreateSoapSvcOnHttp(Service::Logger* logger, Http::HttpSvc* http,
                         const std::string* documentRoot, SessionPool* sessions,
                         Ref<SoapSvc>& out) {
   // Stays empty for a null `documentRoot`; GETs other than the service document then get 404.
   std::optional<DocumentRoot> root;
   if (documentRoot != nullptr) {
      root.emplace(*documentRoot);
   }
   out = new SoapSvcImpl(logger, http, std::move(root), sessions);
}

} // namespace Pelion::Soap
