// Fuzz driver: request bodies through the request handlers under the server's limits. A
// parse either fails with a text, or names a method, a target and one argument per parameter.
#include "fuzz/SoapFuzzSupport.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Version.h"
#include "ostra/soapParse/RequestContextHandler.h"
#include "pelion/core/Exception.h"

#include <map>
#include <set>
#include <vector>

// Feeds the input in chunks to a RequestContextHandler whose results land in local variables
// through the pointers in slots, then checks those locals. The handler reaches back through two
// callbacks, one taking header values and one turning the method namespace into a version. The
// locals are made anew for each input, so nothing parsed carries over to the next one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   SoapFuzz::StartTypes();
   std::map<std::string, std::string> versionUris;
   std::set<std::string> headerKeys;
   bool securitySeen = false;
   std::string methodNamespace;
   const Ostra::Version* version = nullptr;
   Pelion::Ref<Ostra::ManagedMethod> method;
   bool plainForm = false;
   Pelion::Ref<Ostra::MoRef> target;
   std::vector<Pelion::Ref<Ostra::Any>> arguments;
   int resolved = 0;

   Ostra::SoapParse::RequestParseSlots slots;
   slots.versionUris = &versionUris;
   slots.addHeaderValue = [&](const std::string& key, Ostra::Any* value) {
      KelFuzz::Check(value != nullptr, "a header value is boxed");
      // The set remembers the keys seen in this request, so a second header value under the same
      // key throws instead of passing unnoticed.
      if (!headerKeys.insert(key).second) {
         throw Pelion::AlreadyExistsException(key);
      }
   };
   slots.securitySeen = &securitySeen;
   slots.methodNamespace = &methodNamespace;
   slots.resolveVersion = [&] {
      ++resolved;
      // With "urn:abc" the name to look up is "abc", while versionUris is searched with the full
      // "urn:abc". A URI found there selects the version; otherwise the namespace alone does.
      const std::string ns =
          methodNamespace.compare(0, 4, "urn:") == 0 ? methodNamespace.substr(4) : "";
      auto uri = versionUris.find(methodNamespace);
      version = uri != versionUris.end() ? Ostra::FindVersion(ns, uri->second)
                                         : Ostra::FindNamespaceVersion(ns);
      return version != nullptr;
   };
   slots.version = &version;
   slots.method = &method;
   slots.plainForm = &plainForm;
   slots.target = &target;
   slots.arguments = &arguments;

   Ostra::SoapParse::ParseDocument document(8172, 100, 500000);
   Ostra::SoapParse::RequestContextHandler root(slots);
   document.PushHandler(&root);
   std::string error;
   const bool ok = SoapFuzz::Feed(document, data, size, error);
   // Checked before the parse result is looked at, so the rule holds for failed parses too.
   KelFuzz::Check(resolved <= 1, "the version is resolved at most once");
   if (!ok) {
      KelFuzz::Check(!error.empty(), "a failed parse says why");
      return 0;
   }
   KelFuzz::Check(method && target && version != nullptr, "a parsed call is complete");
   // The count is compared only for methods that do not belong to a property.
   if (method->GetProperty() == nullptr) {
      KelFuzz::Check(arguments.size() == method->GetParameters().size(),
                     "one argument per parameter");
   }
   return 0;
}
