// Secret argument names and parameters, and masking of password-like values in OVF
// environment documents.
// A session's log name is digested by the older SHA-256 calls, which look no algorithm up:
// they must be allowed before the first TLS library header.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "qor/common/QorRedact.h"

#include "lib/ssl/ssl.h"
#include "ostra/DataField.h"
#include "pelion/core/StringUtil.h"
#include "pelion/core/StringWriter.h"
#include "pelion/system/SSLException.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/XMLHandler.h"

#include <openssl/sha.h>

#include <cstdio>
#include <exception>

namespace {

bool ContainsFolded(const std::string& text, const char* first, const char* second) {
   const std::string lower = Pelion::StringUtil::ToLowerAscii(text);
   return lower.find(first) != std::string::npos || lower.find(second) != std::string::npos;
}

} // namespace

bool QorIsSecretArgumentName(const std::string& name) {
   return ContainsFolded(name, "password", "chapsecret");
}

bool QorIsSecretParameter(const Ostra::DataField& parameter) {
   return parameter.IsSecret() || QorIsSecretArgumentName(parameter.GetName());
}

bool QorRedactOvfEnvironment(const std::string& document, std::string& out) {
   using namespace Pelion::Xml;
   Pelion::Ref<Document> parsed;
   try {
      parsed = ParseUntrustedDocument(document);
   } catch (const std::exception&) {
      return false;
   }
   ElementNode* root = parsed ? parsed->GetRootElement() : nullptr;
   ElementNode* section = root != nullptr ? root->FindChildElement("PropertySection") : nullptr;
   if (section == nullptr) {
      return false;
   }
   int masked = 0;
   for (ElementNode* property = section->FindChildElement("Property"); property != nullptr;
        property = property->FindNextSiblingElement("Property")) {
      std::string key;
      std::string value;
      if (property->GetAttribute("oe:key", key) && ContainsFolded(key, "pass", "chapsecret") &&
          property->GetAttribute("oe:value", value)) {
         property->SetAttribute("oe:value", kQorNotShown);
         ++masked;
      }
   }
   if (masked == 0) {
      return false;
   }
   Pelion::Ref<Pelion::StringWriter> text = Pelion::NewStringWriter();
   parsed->Serialize(*text);
   out = text->GetString();
   return true;
}

std::string QorSessionLogName(const std::string& sessionKey) {
   if (sessionKey.empty()) {
      return std::string();
   }
   SSLLoadSharedLibraries();
   // Every call's log line names its session: the one-shot digest looked its algorithm up
   // again each time.
   unsigned char digest[SHA256_DIGEST_LENGTH];
   SHA256_CTX context;
   if (SHA256_Init(&context) != 1 ||
       SHA256_Update(&context, sessionKey.data(), sessionKey.size()) != 1 ||
       SHA256_Final(digest, &context) != 1) {
      throw Pelion::Ssl::SSLException("SHA-256 of a session key failed");
   }
   char text[17];
   for (int i = 0; i < 8; ++i) {
      std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
   }
   return std::string(text, 16);
}
