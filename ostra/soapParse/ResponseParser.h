// Reading the body of a successful SOAP response into the called method's return value.
#pragma once

#include "ostra/soapParse/ContextHandler.h"
#include "ostra/soapParse/ParseDocument.h"

#include <cstdint>
#include <string>

namespace Pelion {
class Reader;
}

namespace Ostra {
class ManagedMethod;
}

namespace Ostra::SoapParse {

// What a response may cost: the body comes from a remote peer, so it is bounded like a
// request (the defaults are those of "ostra/soapRequest"). 0 or less switches a limit off.
struct ResponseLimits {
   int64_t maxDocSize = 20000000;
   int32_t maxDepth = 100;
   int32_t maxElements = 500000;
};

// The state of one call's response parse.
struct ResponseParser {
   explicit ResponseParser(const ResponseLimits& limits = ResponseLimits());

   ParseDocument document;
   int64_t maxDocSize;
   // Required properties the peer's older version did not send, for the result filter.
   UnsetFieldList unsetFields;
};

// Reads the body (a read of 0 bytes is tried again, a negative count ends it) and accepts
// one Envelope holding one Body holding "<method wire name>Response" (or "FetchResponse" for
// a property read) with its "returnval" elements. True with the value in `result` (null for
// a void method or an omitted optional result); false with the error text, which the caller
// turns into its invalid-response failure. Exceptions of the reader are reported in the
// text; others pass. `asPlainCall`: a task method called by its plain name, answered under
// that name with the method's own result.
bool ParseResponse(ResponseParser& parser, Pelion::Reader& body, ManagedMethod* method,
                   const Version* version, Pelion::Ref<Any>& result, std::string& error,
                   bool asPlainCall = false);

} // namespace Ostra::SoapParse
