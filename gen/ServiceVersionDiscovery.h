// Service version discovery: the API version to speak with a server, from the versions
// document it publishes under "/sdk/".
#pragma once

#include "pelion/core/Ref.h"

#include <string>

namespace Pelion::Http {
class ClientResponse;
class UserAgent;
} // namespace Pelion::Http

namespace Pelion::Xml {
class Document;
}

namespace Ostra {

class Version;

// The version to use with the server behind `client`, or null when the server reports none
// for the local namespace. Tovan::Fault::NotSupportedHost when it reports versions but none
// is acceptable; Pelion::Ssl::SSLVerifyException unchanged; Tovan::Fault::HttpFault (404)
// for other transport failures.
Version* DiscoverVersion(Pelion::Http::UserAgent* client, Version* localVersion);

// The locally known version that one versions document names, or null.
Version* FetchServiceVersion(Pelion::Http::UserAgent* client, const std::string& path);

// True with the parsed document. The body comes from the peer: it is parsed as untrusted
// input, and a body that does not parse counts as no document.
bool FetchXml(Pelion::Http::UserAgent* client, const std::string& path,
              Pelion::Ref<Pelion::Xml::Document>& out);

// A GET waiting at most 120 s; false (logged) for a status other than 200.
bool FetchOverHttp(Pelion::Http::UserAgent* client, const std::string& path,
                   Pelion::Ref<Pelion::Http::ClientResponse>& out);

// The version to speak given the remote's advertised one (possibly null) and the local one.
Version* ChooseVersion(Version* remote, Version* local);

// Whether a peer that speaks version `a` can be served by code built for version `b`.
bool IsVersionCompatible(const std::string& a, const std::string& b);

} // namespace Ostra
