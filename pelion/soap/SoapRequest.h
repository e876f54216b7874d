// One SOAP request as the SOAP service hands it to its request handler.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/core/Object.h"

#include <cstdint>
#include <string>

namespace Pelion::Soap {

// The header values are fixed; the body is read in parts, one read at a time.
class SoapRequest : public virtual Object {
public:
   // Receives (error or null, count); a count of 0 means the body ended. Runs as pool work,
   // never on the caller's stack.
   using ReadCompletion = Functor<void, Exception*, int32_t>;

   // The header's value unchanged (quotes included); false without the header.
   virtual bool GetSoapAction(std::string& out) const = 0;
   virtual bool GetUserAgent(std::string& out) const = 0;
   // The "zembla_client" header.
   virtual bool GetClientHeader(std::string& out) const = 0;
   // Up to `length` body bytes into `buffer`, which must stay valid until `done` ran.
   virtual void AsyncRead(void* buffer, int32_t length, const ReadCompletion& done) = 0;
};

} // namespace Pelion::Soap
