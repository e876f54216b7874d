// The browser adapter: creation, settings, authentication and the routing of GET requests.
#include "ostra/debugBrowse/DebugBrowseAdapterImpl.h"

#include "ostra/Activation.h"
#include "ostra/LogAt.h"
#include "ostra/debugBrowse/DebugBrowsePageHead.h"
#include "ostra/property/CurrentActivation.h"
#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/http/ResolveSession.h"
#include "pelion/main/App.h"

#include <memory>
#include <utility>

namespace Ostra {

using Pelion::Service::kLogTrivia;
using Pelion::Service::kLogVerbose;

const char* const kDebugBrowseCookie = "zembla_debug_session";
const char* const kDebugBrowseNonceField = "zembla-session-nonce";

namespace {

const char* const kBrowserRealm = "Zembla Ambrine API Browser";

const char* const kLogoutDocument =
    "<html>\n"
    "<head><title>Please close your browser's windows</title></head>\n"
    "<body>\n"
    " <h2>\n"
    "  Please close your browser's windows to complete the logout process.\n"
    " </h2>\n"
    " <br/>\n"
    " This may be necessary to prevent your browser from keeping login data in memory.\n"
    "</body>\n"
    "</html>\n";

} // namespace

void CreateDebugBrowseAdapter(Pelion::Service::Logger* logger, AdapterServer* adapterServer,
                              Pelion::System::ServerSocket* serverSocket, const Version* version,
                              const std::string& homePath, Pelion::Ref<DebugBrowseAdapter>& out) {
   out = new DebugBrowseAdapterImpl(logger, adapterServer, serverSocket, version, homePath);
}

DebugBrowseAdapterImpl::DebugBrowseAdapterImpl(Pelion::Service::Logger* logger,
                                               AdapterServer* adapterServer,
                                               Pelion::System::ServerSocket* serverSocket,
                                               const Version* version, const std::string& homePath)
    : logger(logger), adapterServer(adapterServer), version(version), homePath(homePath),
      logoutPath(homePath + "/logout"), logoutFinishPath(homePath + "/logout/finish") {
   Pelion::Http::CreateHttpSvc(serverSocket, logger, Pelion::Http::GetDefaultHttpSvcOptions(),
                               httpService);
}

void DebugBrowseAdapterImpl::Init(const DebugBrowseRoots& roots, const DebugBrowseLogin& login,
                                  const DebugBrowseLogout& logout,
                                  const DebugBrowseResolver& resolver,
                                  const DebugBrowseAccessCheck& accessCheck) {
   this->login = login;
   this->logout = logout;
   this->resolver = resolver;
   this->accessCheck = accessCheck;
   this->roots = roots;
   showObjectNames = true;
   if (Pelion::Service::App* app = Pelion::Service::GetApp()) {
      if (Pelion::Service::Config* config = app->GetConfig()) {
         Pelion::Ref<Pelion::Service::Config::View> view;
         config->GetRootView(view);
         view->GetBool("ostra/mob/displayObjectName", showObjectNames);
         view->GetInt64("ostra/mob/maxPostRequestSizeKB", maxPostRequestSizeKB);
      }
   }
   LogAt(logger.Get(), kLogVerbose, "Max POST request size: %1 KB", maxPostRequestSizeKB);
}

void DebugBrowseAdapterImpl::Init(const DebugBrowseRoots& roots, const DebugBrowseLogin& login,
                                  const DebugBrowseLogout& logout,
                                  const DebugBrowseResolver& resolver) {
   Pelion::Ref<Pelion::Authorize::AuthorizeManager> manager;
   Pelion::Authorize::GetAuthorizeManager(manager);
   Pelion::Ref<Pelion::Authorize::EntityProvider> provider;
   Pelion::Authorize::GetEntityProvider(provider);
   Pelion::Ref<Pelion::Authorize::AuthEntity> rootEntity;
   provider->GetRootEntity(rootEntity);
   Pelion::Ref<Pelion::Service::Logger> checkLogger = logger;
   Init(roots, login, logout, resolver, [manager, rootEntity, checkLogger](Pelion::Session* s) {
      return DefaultHasRootAccess(manager.Get(), rootEntity.Get(), s, checkLogger.Get());
   });
}

void DebugBrowseAdapterImpl::Start() {
   httpService->SetRequestHandler(this);
   httpService->Start();
}

void DebugBrowseAdapterImpl::Stop() {
   httpService->Stop();
}

bool DebugBrowseAdapterImpl::DefaultHasRootAccess(Pelion::Authorize::AuthorizeManager* manager,
                                                  Pelion::Authorize::AuthEntity* rootEntity,
                                                  Pelion::Session* session,
                                                  Pelion::Service::Logger* logger) {
   try {
      return manager->HasPrivilege(session, rootEntity, "System.View");
   } catch (const Pelion::Exception& e) {
      LogAt(logger, kLogVerbose, "DebugBrowseAdapterImpl::DefaultHasRootAccess threw exception %1",
            e);
      return false;
   }
}

bool DebugBrowseAdapterImpl::ResolveObject(const std::string& moid,
                                           Pelion::Ref<ManagedObject>& object) const {
   try {
      if (resolver(moid, object) && object) {
         return true;
      }
   } catch (const Pelion::Exception& e) {
      LogAt(logger.Get(), kLogVerbose, "Exception in ResolveObject for moid: %1 : %2", moid, e);
   }
   object = nullptr;
   return false;
}

Pelion::Ref<Pelion::Session>
DebugBrowseAdapterImpl::TakeSession(Pelion::Http::Request* request,
                                    Pelion::Http::Response* response) const {
   Pelion::Ref<Pelion::Session> session;
   if (Pelion::Http::ResolveSession(request, kDebugBrowseCookie, response, session) != 0 ||
       !session) {
      response->SendError(503);
      return nullptr;
   }
   return session;
}

bool DebugBrowseAdapterImpl::Authenticate(Pelion::Http::Request* request,
                                          Pelion::Http::Response* response,
                                          Pelion::Session* session) const {
   if (accessCheck(session)) {
      return true;
   }
   std::string user;
   std::string password;
   if (request->GetBasicAuthCredentials(user, password) && login(user, password)) {
      return true;
   }
   response->RequestBasicAuth(kBrowserRealm);
   return false;
}

Pelion::Ref<DebugBrowseRenderer>
DebugBrowseAdapterImpl::MakeRenderer(bool nalvaView, Pelion::Session* session) const {
   return Pelion::Ref<DebugBrowseRenderer>(new DebugBrowseRenderer(
       nalvaView, showObjectNames, version, resolver, logger.Get(), session, homePath));
}

std::string DebugBrowseAdapterImpl::HomeLink(const DebugBrowseRenderer& renderer) const {
   return renderer.IsNalvaView() ? homePath + "/&amp;nalva=1" : homePath;
}

void DebugBrowseAdapterImpl::HandleGet(Pelion::Http::Request* request,
                                       Pelion::Http::Response* response) {
   const std::string uri = request->GetUri();
   if (uri == logoutFinishPath) {
      WriteLogoutPage(request, response);
      return;
   }
   Pelion::Ref<Pelion::Session> session = TakeSession(request, response);
   if (!session) {
      return;
   }
   Pelion::Ref<Activation> activation(
       new Activation(nullptr, nullptr, {}, session.Get(), nullptr, nullptr, version, nullptr, 0));
   ActivationScope scope(activation.Get(), GetCurrentActivation());
   if (uri == logoutPath) {
      logout(session.Get());
      response->Redirect(logoutFinishPath);
      return;
   }
   if (!Authenticate(request, response, session.Get())) {
      return;
   }
   const DebugBrowseUrl url = ParseUrl(uri);
   Pelion::Ref<DebugBrowseRenderer> renderer = MakeRenderer(url.nalvaView, session.Get());
   if (url.moid.empty()) {
      WriteHomePage(*renderer, response);
      return;
   }
   Pelion::Ref<ManagedObject> object;
   if (!ResolveObject(url.moid, object)) {
      response->SendError(404);
      return;
   }
   response->SetContentType("text/html", "utf-8");
   WriteDebugBrowseHead(response);
   if (!url.method.empty()) {
      WriteMethodPageFor(*renderer, object.Get(), url.method, response);
      WriteDebugBrowseTail(response);
      response->Complete();
   } else if (!url.doPath.empty()) {
      WriteDataPathPage(*renderer, object.Get(), url.doPath, response);
   } else {
      WriteObjectPage(*renderer, object.Get(), response);
   }
}

void DebugBrowseAdapterImpl::WriteLogoutPage(Pelion::Http::Request* request,
                                             Pelion::Http::Response* response) const {
   response->SetContentType("text/html", "");
   DebugBrowseWrite(response, kDebugBrowseDoctype);
   DebugBrowseWrite(response, kLogoutDocument);
   response->Complete();
   LogAt(logger.Get(), kLogTrivia, "Sent OK response for %1 %2", "GET", request->GetUri());
}

} // namespace Ostra
