// The browser adapter's implementation, shared by its GET, page and POST sources.
#pragma once

#include "ostra/AdapterServer.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/debugBrowse/DebugBrowseAdapter.h"
#include "pelion/authorize/AuthorizeManager.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/http/HttpSvc.h"
#include "pelion/http/RequestHandler.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Ostra {

// What the query of a browser URI selects.
struct DebugBrowseUrl {
   std::string moid;
   std::string doPath;
   std::string method;
   bool nalvaView = false;
};

// Fields are written by the constructor and Init only, before Start, so requests take no lock.
class DebugBrowseAdapterImpl : public virtual DebugBrowseAdapter,
                               public Pelion::Http::RequestHandlerMixin,
                               public Pelion::ObjectImpl {
public:
   using FormValues = std::map<std::string, std::string>;

   DebugBrowseAdapterImpl(Pelion::Service::Logger* logger, AdapterServer* adapterServer,
                          Pelion::System::ServerSocket* serverSocket, const Version* version,
                          const std::string& homePath);

   void Init(const DebugBrowseRoots& roots, const DebugBrowseLogin& login,
             const DebugBrowseLogout& logout, const DebugBrowseResolver& resolver,
             const DebugBrowseAccessCheck& accessCheck) override;
   void Init(const DebugBrowseRoots& roots, const DebugBrowseLogin& login,
             const DebugBrowseLogout& logout, const DebugBrowseResolver& resolver) override;
   void Start() override;
   void Stop() override;

   void HandleGet(Pelion::Http::Request* request, Pelion::Http::Response* response) override;
   void HandlePost(Pelion::Http::Request* request, Pelion::Http::Response* response) override;

   // moid from "moid"; doPath and method only beside a moid; the view by the key "nalva".
   static DebugBrowseUrl ParseUrl(const std::string& uri);
   // One argument per parameter of `method`, in declaration order, read from the form.
   // MethodFault exceptions (InvalidArgument naming the parameter) for a missing required
   // value or text that does not parse; other core exceptions of the reader pass on.
   static void BuildArguments(ManagedMethod* method, const FormValues& form, const Version* version,
                              std::vector<Pelion::Ref<Any>>& out);
   static bool DefaultHasRootAccess(Pelion::Authorize::AuthorizeManager* manager,
                                    Pelion::Authorize::AuthEntity* rootEntity,
                                    Pelion::Session* session, Pelion::Service::Logger* logger);
   // False, with `object` empty, when the resolver answers false or throws.
   bool ResolveObject(const std::string& moid, Pelion::Ref<ManagedObject>& object) const;

private:
   // The session of the request's cookie (made when new); null after answering 503.
   Pelion::Ref<Pelion::Session> TakeSession(Pelion::Http::Request* request,
                                            Pelion::Http::Response* response) const;
   // True when the session may go on; otherwise answers 401.
   bool Authenticate(Pelion::Http::Request* request, Pelion::Http::Response* response,
                     Pelion::Session* session) const;
   Pelion::Ref<DebugBrowseRenderer> MakeRenderer(bool nalvaView, Pelion::Session* session) const;
   std::string HomeLink(const DebugBrowseRenderer& renderer) const;

   void WriteLogoutPage(Pelion::Http::Request* request, Pelion::Http::Response* response) const;
   void WriteHomePage(DebugBrowseRenderer& renderer, Pelion::Http::Response* response) const;
   void WriteObjectPage(DebugBrowseRenderer& renderer, ManagedObject* object,
                        Pelion::Http::Response* response) const;
   void WriteDataPathPage(DebugBrowseRenderer& renderer, ManagedObject* object,
                          const std::string& path, Pelion::Http::Response* response) const;
   // The method page of the method named `method`; head and tail only without one.
   void WriteMethodPageFor(DebugBrowseRenderer& renderer, ManagedObject* object,
                           const std::string& method, Pelion::Writer* writer) const;
   void WriteManagedObjectHeader(DebugBrowseRenderer& renderer, ManagedObject* object,
                                 Pelion::Writer* writer) const;
   // The hidden data area of the values shown, secret fields left unset; nothing when empty.
   void WriteObjectData(const std::map<std::string, Pelion::Ref<Any>>& collected,
                        Pelion::Writer* writer) const;
   void WriteDataObjectData(Any* value, Pelion::Writer* writer) const;
   // 400 once the body passes the limit; false then.
   bool ReadBody(Pelion::Http::Request* request, Pelion::Http::Response* response,
                 std::string& body) const;
   void RefuseForgery(const DebugBrowseUrl& url, Pelion::Http::Response* response) const;

   const Pelion::Ref<Pelion::Service::Logger> logger;
   const Pelion::Ref<AdapterServer> adapterServer;
   Pelion::Ref<Pelion::Http::HttpSvc> httpService;
   DebugBrowseRoots roots;
   const Version* const version;
   DebugBrowseLogin login;
   DebugBrowseResolver resolver;
   DebugBrowseAccessCheck accessCheck;
   DebugBrowseLogout logout;
   bool showObjectNames = true;
   const std::string homePath;
   int64_t maxPostRequestSizeKB = 1024;
   const std::string logoutPath;
   const std::string logoutFinishPath;
};

// The cookie of browser sessions.
extern const char* const kDebugBrowseCookie;
// The hidden form field that carries the session's form token (DebugBrowseNonce.h) back with a
// method form; the session keeps its token under the same name.
extern const char* const kDebugBrowseNonceField;

} // namespace Ostra
