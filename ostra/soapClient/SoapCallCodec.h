// What the SOAP stub adapter's synchronous and asynchronous calls share: writing a request
// and reading its reply under the response limits.
#pragma once

#include "ostra/TypeRecords.h"
#include "ostra/soapParse/ResponseParser.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Ref.h"

#include <string>

namespace Pelion::Http {
class ClientRequest;
class ClientResponse;
} // namespace Pelion::Http

namespace Pelion::Xml {
class Document;
}

namespace Ostra {

class Any;
class ManagedMethod;
class MoRef;
class RequestContext;
class RequestSigner;
class Version;

// A POST of the envelope to `path`, signed by `signer` when the context's authentication
// information holds a signing key. Ostra::Fault::InvalidRequest (without message) when the
// body element cannot be written; header and signing failures pass unchanged.
void WriteSoapRequest(const std::string& path, const Version* version,
                      Pelion::Service::Logger* logger, const std::string& serverText,
                      MoRef* reference, ManagedMethod* method, const Arguments& arguments,
                      RequestContext* context, bool asTask, RequestSigner* signer,
                      Pelion::Ref<Pelion::Http::ClientRequest>& out);

// The reply limits; the body itself may not exceed the document size either.
const SoapParse::ResponseLimits& GetSoapReplyLimits();

// A reply body that is an XML document (a fault envelope, the service document): parsed as
// untrusted input, after InvalidResponseException for a body beyond the document size
// limit. XMLParseException when it does not parse.
Pelion::Ref<Pelion::Xml::Document> ParseReplyDocument(const std::string& body);

// The result of a status-200 reply; false with the parser's text. A task method sent by its
// plain name (not `asTask`) answers under that name with its own result.
bool ParseSoapResult(Pelion::Http::ClientResponse* response, ManagedMethod* method,
                     const Version* version, bool asTask, SoapParse::ResponseParser& parser,
                     Pelion::Ref<Any>& result, std::string& error);

// Throws the fault of a status-500 reply (as its exception class), NotSupportedVersionException
// for a version mismatch, or InvalidResponseException for a broken fault envelope.
[[noreturn]] void ThrowSoapFault(Pelion::Http::ClientResponse* response, ManagedMethod* method,
                                 const Version* version, const std::string& serverText);

} // namespace Ostra
