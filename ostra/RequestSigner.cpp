// Holder-of-key signing of a finished request envelope: an XML signature over its timestamp
// and body that points at the SAML token.
#include "ostra/RequestSigner.h"

#include "ostra/SoapVisitor.h"
#include "pelion/core/Exception.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/TextNode.h"
#include "pelion/xml/XMLParser.h"
#include "pelion/xml/security/SecurityAlgorithms.h"
#include "pelion/xml/security/SecuritySignature.h"

#include <string>

namespace Ostra {

namespace {

namespace Security = Pelion::Xml::Security;

const char kSamlV2TokenType[] =
    "http://docs.oasis-open.org/wss/oasis-wss-saml-token-profile-1.1#SAMLV2.0";
const char kSamlIdValueType[] =
    "http://docs.oasis-open.org/wss/oasis-wss-saml-token-profile-1.1#SAMLID";

std::string LocalName(const Pelion::Xml::ElementNode* element) {
   const std::string& name = element->GetName();
   return name.substr(name.find(':') + 1);
}

Pelion::Xml::ElementNode* Required(Pelion::Xml::ElementNode* parent, const char* localName) {
   Pelion::Xml::ElementNode* child = parent->FindChildElement(localName);
   if (child == nullptr) {
      throw Pelion::InvalidArgumentException(std::string("Missing ") + localName + " element");
   }
   return child;
}

} // namespace

RequestSigner::RequestSigner() {
   Pelion::Xml::CreateXMLParserPool(parsers);
}

void RequestSigner::Sign(Pelion::Reader& envelopeReader,
                         const Pelion::Crypto::PrivateKey* signingKey,
                         Pelion::Writer& requestWriter) {
   Pelion::Ref<Pelion::Xml::Document> document;
   {
      Pelion::Ref<Pelion::Xml::XMLParserPool::ParserLease> lease;
      parsers->GetParser(lease);
      Pelion::Ref<Pelion::Object> result;
      lease->parser->Parse(envelopeReader, result);
      document = dynamic_cast<Pelion::Xml::Document*>(result.Get());
   }
   Pelion::Xml::ElementNode* root = document ? document->GetRootElement() : nullptr;
   if (root == nullptr || LocalName(root) != "Envelope") {
      throw Pelion::InvalidArgumentException("Missing Envelope element");
   }
   Pelion::Xml::ElementNode* header = Required(root, "Header");
   Pelion::Xml::ElementNode* body = Required(root, "Body");
   body->SetAttribute("xmlns:wsu", Security::kUtilityNamespace);
   body->SetAttribute("wsu:Id", "body");
   Pelion::Xml::ElementNode* security = Required(header, "Security");
   Required(security, "Timestamp")->SetAttribute("wsu:Id", "wssu-timestamp");
   std::string assertionId;
   if (!Required(security, "Assertion")->GetAttribute("ID", assertionId)) {
      throw Pelion::InvalidArgumentException("Missing Assertion ID attribute");
   }

   Pelion::Ref<Security::Signature> signature;
   Security::CreateSignature(root, Security::kExclusiveC14N, Security::kRsaSha256, "ds", signature);
   for (const char* uri : {"#wssu-timestamp", "#body"}) {
      Pelion::Ref<Security::SignatureReference> reference;
      signature->AddReference(uri, Security::kSha1, nullptr, reference);
      reference->AddTransform(Security::kExclusiveC14N);
   }
   security->AppendChildElement(signature->GetElement());

   Pelion::Ref<Pelion::Xml::ElementNode> tokenReference;
   Pelion::Xml::CreateElementNode("wsse", "SecurityTokenReference", tokenReference);
   tokenReference->SetAttribute("wsse11:TokenType", kSamlV2TokenType);
   Pelion::Ref<Pelion::Xml::ElementNode> keyIdentifier;
   Pelion::Xml::CreateElementNode("wsse", "KeyIdentifier", keyIdentifier);
   keyIdentifier->SetAttribute("ValueType", kSamlIdValueType);
   Pelion::Ref<Pelion::Xml::TextNode> idText;
   Pelion::Xml::CreateTextNode(idText);
   idText->SetText(assertionId);
   keyIdentifier->AppendChildText(idText.Get());
   tokenReference->AppendChildElement(keyIdentifier.Get());
   signature->SetKeyInfo(tokenReference.Get());

   signature->Sign(signingKey);

   // Written whole or not at all.
   std::string text;
   ScratchStringWriter buffer(&text);
   document->Serialize(buffer);
   requestWriter.Write(text.data(), static_cast<int32_t>(text.size()));
}

} // namespace Ostra
