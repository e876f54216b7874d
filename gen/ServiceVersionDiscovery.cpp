// Service version discovery over the servers' versions documents.
#include "gen/ServiceVersionDiscovery.h"

#include "gen/tovan/fault/HttpFault.h"
#include "gen/tovan/fault/NotSupportedHost.h"
#include "ostra/LogAt.h"
#include "ostra/Version.h"
#include "pelion/core/Exception.h"
#include "pelion/http/ClientMessages.h"
#include "pelion/http/HttpStatus.h"
#include "pelion/http/UserAgent.h"
#include "pelion/main/App.h"
#include "pelion/ssl/SSLVerifyException.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/XMLHandler.h"
#include "pelion/xml/XMLParseException.h"
#include "pelion/xml/XmlNavigation.h"
#include "pelion/xml/XmlPath.h"

#include <vector>

namespace Ostra {
namespace {

using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;

// Settles which API version to speak with a server. DiscoverVersion reads one XML document through
// FetchServiceVersion, which gets it by way of FetchXml and FetchOverHttp and turns its first
// namespace entry into a locally registered Version or null. ChooseVersion then reconciles that
// version with the local one through their compatibility relations. A bad status or an unparsable
// body travels back as false or null, while transport failures leave as exceptions. Versions are
// compared by pointer, so the code relies on each version being one registered object.
constexpr int64_t kFetchTimeoutUs = 120000000;
const std::string kTovanDocument = "/sdk/tovanServiceVersions.xml";
const std::string kQorDocument = "/sdk/qorServiceVersions.xml";

// Looked up on each call instead of being cached, so a logger that the app gains later is used
// from then on. Without an app, or with an app that has no logger, the default one serves.
Pelion::Service::Logger* DiscoveryLogger() {
   Pelion::Service::App* app = Pelion::Service::GetApp();
   Pelion::Service::Logger* logger = app != nullptr ? app->GetLogger() : nullptr;
   return logger != nullptr ? logger : Pelion::Service::GetDefaultLogger();
}

template <typename... Args> void LogAt(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(DiscoveryLogger(), level, format, args...);
}

// The result refers to a static string, so callers may keep the reference. Each namespace other
// than the three named ones gets kQorDocument, and that path is also what makes DiscoverVersion
// try its fallback.
const std::string& DocumentPath(const std::string& ns) {
   static const std::string kQora = "/sdk/qorapiServiceVersions.xml";
   static const std::string kNfc = "/sdk/nfcServiceVersions.xml";
   if (ns == "tovan25") return kTovanDocument;
   if (ns == "qora3") return kQora;
   if (ns == "nfc") return kNfc;
   return kQorDocument;
}

// The oldest version of namespace `ns`, walking down from `local`, whose compatible list
// still holds the management-API version `remote`.
Version* WalkToOldestCompatible(Version* local, Version* remote, const std::string& ns) {
   // Trails `current` by one step and is set only after a list was seen to hold `remote`. It stays
   // null when the list of `local` itself lacks `remote`.
   Version* candidate = nullptr;
   Version* current = local;
   while (current != nullptr) {
      std::vector<Version*> compatible;
      current->GetCompatibleVersions(compatible);
      bool holdsRemote = false;
      Version* next = nullptr;
      for (Version* member : compatible) {
         if (member == remote) {
            holdsRemote = true;
         }
         // Keeps the newest other version of the namespace: a member replaces `next` when it is
         // compatible with it. With current v3 and the list v1, v2, v3, v1 is taken first, v2
         // replaces it and v3 is skipped as current.
         if (member != current && member->GetNamespace() == ns &&
             (next == nullptr || member->IsCompatible(next))) {
            next = member;
         }
      }
      // If the lists of v3 and v2 hold `remote` but that of v1 does not, the walk stops at v1 and
      // returns v2.
      if (!holdsRemote) {
         break;
      }
      candidate = current;
      current = next;
   }
   return candidate;
}

} // namespace

Version* DiscoverVersion(Pelion::Http::UserAgent* client, Version* localVersion) {
   // An internal version is swapped for its public counterpart, so that the path, the lookup and
   // the comparison all use the public namespace. The return statement maps the choice back.
   const bool internal = localVersion->IsInternal();
   Version* local = internal ? localVersion->GetPublicVersion() : localVersion;
   const std::string& ns = local->GetNamespace();
   const std::string& path = DocumentPath(ns);
   Version* remote = FetchServiceVersion(client, path);
   if (remote == nullptr && path == kQorDocument) {
      LogAt(kLogVerbose, "Remote doesn't report supported QOR versions, falling back to TOVAN "
                         "discovery");
      // This yields a version of the management API, not of `ns`, so it cannot be used directly;
      // the walk translates it into a version of `ns`. If it is null too, `remote` stays null and
      // the function returns null below.
      if (Version* managementApi = FetchServiceVersion(client, kTovanDocument)) {
         remote = WalkToOldestCompatible(local, managementApi, ns);
      }
   }
   if (remote == nullptr) {
      LogAt(kLogError, "Remote does not report support for WSDL namespace %1", ns);
      return nullptr;
   }
   // `remote` is not null here, so the branch of ChooseVersion that assumes a newer server is not
   // taken from this call.
   Version* chosen = ChooseVersion(remote, local);
   if (chosen == nullptr) {
      LogAt(kLogError, "Version %1 not supported", local->GetName());
      Ref<Tovan::Fault::NotSupportedHost> fault(new Tovan::Fault::NotSupportedHost());
      fault->Throw();
   }
   return internal ? chosen->GetInternalVersion() : chosen;
}

Version* FetchServiceVersion(Pelion::Http::UserAgent* client, const std::string& path) {
   Ref<Pelion::Xml::Document> document;
   if (!FetchXml(client, path, document)) {
      return nullptr;
   }
   Pelion::Xml::ElementNode* root = document->GetRootElement();
   if (root == nullptr) {
      // A parsed document without a root is an exception, whereas a root of another name merely
      // means that no version was found.
      throw Pelion::InvalidArgumentException(path + " has no root.");
   }
   if (root->GetName() != "namespaces") {
      return nullptr;
   }
   // Only the first namespace element counts.
   Pelion::Xml::ElementNode* first = Pelion::Xml::GetFirstChildElement(root);
   // Siblings of other names are skipped. A later namespace element is not consulted, even if the
   // first one leads to no known version.
   while (first != nullptr && first->GetName() != "namespace") {
      first = Pelion::Xml::GetNextSiblingElement(first);
   }
   std::string name;
   std::string versionId;
   if (first == nullptr || !Pelion::Xml::GetPathValue(first, "namespace/name", name) ||
       !Pelion::Xml::GetPathValue(first, "namespace/version", versionId)) {
      return nullptr;
   }
   // Only the part after the first colon is the namespace: "urn:tovan25" gives "tovan25", and
   // "a:b:c" gives "b:c".
   const size_t colon = name.find(':');
   if (colon == std::string::npos) {
      return nullptr;
   }
   const std::string ns = name.substr(colon + 1);
   if (Version* found = FindVersion(ns, versionId)) {
      return found;
   }
   std::vector<std::string> priors;
   Pelion::Xml::GetPathValues(first, "namespace/priorVersions/version", priors);
   // Reached when the server's current version is not registered here. The first known entry in
   // document order wins: for version 7.0 with the prior versions 6.7 and 6.5, where only 6.5 is
   // known, the result is 6.5.
   for (const std::string& prior : priors) {
      if (Version* found = FindVersion(ns, prior)) {
         return found;
      }
   }
   return nullptr;
}

bool FetchXml(Pelion::Http::UserAgent* client, const std::string& path,
              Ref<Pelion::Xml::Document>& out) {
   Ref<Pelion::Http::ClientResponse> response;
   if (!FetchOverHttp(client, path, response)) {
      return false;
   }
   try {
      out = Pelion::Xml::ParseUntrustedDocument(response->GetBodyText());
   } catch (const Pelion::Xml::XMLParseException& e) {
      LogAt(kLogError, "[TovanXml] Error parsing %1: %2", path, e.what());
      return false;
   }
   // A null document counts as a failure too, because FetchServiceVersion dereferences the result
   // without a further check.
   return static_cast<bool>(out);
}

bool FetchOverHttp(Pelion::Http::UserAgent* client, const std::string& path,
                   Ref<Pelion::Http::ClientResponse>& out) {
   try {
      Ref<Pelion::Http::ClientRequest> request;
      Pelion::Http::CreateClientRequest("GET", path, request);
      Ref<Pelion::Http::PendingRequestItem> pending;
      client->StartRequest(request.Get(), nullptr, pending);
      client->WaitForResponse(pending.Get(), kFetchTimeoutUs, out);
   } catch (const Pelion::Ssl::SSLVerifyException&) {
      // This handler stands before the general one so that a failed certificate check reaches the
      // caller unchanged instead of turning into the 404 fault.
      throw;
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "[FetchOverHttp] Error in sending request - %1", e.what());
      // The fault carries the same 404 whatever went wrong while creating, sending or awaiting the
      // request; the actual cause is only in the log line above.
      Ref<Tovan::Fault::HttpFault> fault(new Tovan::Fault::HttpFault());
      fault->SetStatusCode(404);
      fault->SetStatusMessage(Pelion::Http::GetStatusText(404));
      fault->Throw();
   }
   const int32_t status = out->GetStatusCode();
   if (status != 200) {
      LogAt(kLogError, "[TovanXml] Error fetching %1: %2 (%3)", path, status, out->GetReason());
      return false;
   }
   return true;
}

Version* ChooseVersion(Version* remote, Version* local) {
   if (remote == local) {
      LogAt(kLogVerbose, "Local and Remote Version are the same. Talking with version %1",
            local->GetName());
      return local;
   }
   if (remote == nullptr) {
      LogAt(kLogVerbose,
            "Remote version not found. Assuming it's a newer version so try using local "
            "version %1",
            local->GetName());
      return local;
   }
   // The local side covers the remote's version, so the remote's is the one both can speak. With
   // version11 locally and version1 remotely, version1 is chosen.
   if (local->IsCompatible(remote)) {
      LogAt(kLogVerbose,
            "Local version %1 is compatible with remote version %2; using remote "
            "version",
            local->GetName(), remote->GetName());
      return remote;
   }
   if (remote->IsCompatible(local)) {
      LogAt(kLogVerbose,
            "Remote version %1 is compatible with local version %2; using local "
            "version",
            remote->GetName(), local->GetName());
      return local;
   }
   std::vector<Version*> compatible;
   local->GetCompatibleVersions(compatible);
   // Neither side covers the other, so a third version is sought among those the local one
   // supports. The list is read from its end and the first entry the remote accepts wins; if there
   // is none, null makes DiscoverVersion throw NotSupportedHost.
   for (auto it = compatible.rbegin(); it != compatible.rend(); ++it) {
      LogAt(kLogVerbose, "Checking if %1 is compatible with %2", remote->GetName(),
            (*it)->GetName());
      if (remote->IsCompatible(*it)) {
         return *it;
      }
   }
   return nullptr;
}

// Equal names return before any lookup, so they need not be registered. Otherwise one version on
// the list of `b` that is compatible with `a` is enough; the reversed order affects only how soon
// it is found, not the answer.
bool IsVersionCompatible(const std::string& a, const std::string& b) {
   if (a == b) {
      return true;
   }
   Version* versionA = GetVersion(a);
   Version* versionB = GetVersion(b);
   std::vector<Version*> compatible;
   versionB->GetCompatibleVersions(compatible);
   for (auto it = compatible.rbegin(); it != compatible.rend(); ++it) {
      if ((*it)->IsCompatible(versionA)) {
         return true;
      }
   }
   return false;
}

} // namespace Ostra
