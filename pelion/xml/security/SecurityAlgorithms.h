// The identifiers of the algorithms and namespaces that XML signatures here speak.
#pragma once

namespace Pelion::Xml::Security {

// Exclusive canonicalisation without comments, as signature canonicalisation and as transform.
constexpr const char* kExclusiveC14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
// RSA (PKCS #1 v1.5) over SHA-256.
constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
// The digest of references.
constexpr const char* kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";

// The namespace of the signature elements.
constexpr const char* kSignatureNamespace = "http://www.w3.org/2000/09/xmldsig#";
// The namespace of the "Id" attribute that same-document references name.
constexpr const char* kUtilityNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

} // namespace Pelion::Xml::Security
