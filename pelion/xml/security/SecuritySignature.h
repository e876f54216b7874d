// An XML signature over elements of its own document: its elements, references and signing.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <string>
#include <vector>

namespace Pelion::Crypto {
class PrivateKey;
}

namespace Pelion::Xml {
class ElementNode;
}

namespace Pelion::Xml::Security {

// Signing could not be done; the message says why.
class SignatureException : public Exception {
public:
   explicit SignatureException(const std::string& message) : Exception(message) {}
   PELION_EXCEPTION_COPY(SignatureException)
};

// One Reference of a signature's SignedInfo.
class SignatureReference : public virtual Object {
public:
   // Appends a Transform to the reference's Transforms. Only kExclusiveC14N is known; any
   // other identifier throws InvalidArgumentException and changes nothing.
   virtual void AddTransform(const std::string& algorithm) = 0;
};

// The Signature element with SignedInfo, SignatureValue and, once set, KeyInfo; its elements
// carry the prefix given at creation and the element declares it. References are
// same-document ones, "#" and the value of a wsu:Id attribute (kUtilityNamespace), resolved
// when signing within the document of the creation's context element. Use from one thread
// at a time, like the tree it works on.
class Signature : public virtual Object {
public:
   // Appends a Reference with `uri` and `digestMethod` (only kSha1) to SignedInfo, with the
   // given transforms (null: none yet). A URI that is not "#id", or an unknown identifier,
   // throws InvalidArgumentException and adds nothing.
   virtual void AddReference(const std::string& uri, const std::string& digestMethod,
                             const std::vector<std::string>* transforms,
                             Ref<SignatureReference>& out) = 0;
   // Makes `element` the only content of KeyInfo, which comes after SignatureValue; a null
   // element throws InvalidArgumentException.
   virtual void SetKeyInfo(ElementNode* element) = 0;
   // The Signature element; detached until the caller places it.
   virtual ElementNode* GetElement() const = 0;
   // Fills each reference's DigestValue from the canonical form of the element it names,
   // then SignatureValue from the canonical SignedInfo, so place the element first where it
   // is to stay. Throws SignatureException "Invalid or unsupported private key" for a null or
   // non-RSA key and "Signing operation failed" when the TLS library fails, and
   // InvalidArgumentException for a reference without transforms or whose target is missing
   // or not unique; values already filled may remain then.
   virtual void Sign(const Crypto::PrivateKey* privateKey) = 0;
};

// An unsigned signature for the document of `contextElement`. The canonicalisation method
// must be kExclusiveC14N and the signature method kRsaSha256; others throw
// InvalidArgumentException. An empty prefix gives unprefixed elements in the default
// namespace.
void CreateSignature(ElementNode* contextElement, const std::string& c14nMethod,
                     const std::string& sigMethod, const std::string& prefix, Ref<Signature>& out);

} // namespace Pelion::Xml::Security
