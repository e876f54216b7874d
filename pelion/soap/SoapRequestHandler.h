// What the SOAP service calls for each SOAP POST.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/main/Session.h"
#include "pelion/soap/Reply.h"
#include "pelion/soap/SoapRequest.h"

namespace Pelion::Soap {

class SoapRequestHandler : public virtual Object {
public:
   // Once per POST, as pool work, after the session of the "zembla_soap_session" cookie was
   // resolved. May return before the reply is finished.
   virtual void HandleRequest(SoapRequest* request, Reply* reply, Session* session) = 0;
};

} // namespace Pelion::Soap
