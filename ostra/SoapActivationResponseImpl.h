// The result sink of one SOAP request: results and faults written into the SOAP reply.
#pragma once

#include "ostra/ActivationResponse.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/RequestContext.h"
#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/main/Session.h"
#include "pelion/soap/Reply.h"

#include <string>

namespace Ostra {

class Version;

// Used by one thread at a time: the dispatcher, then the activation's worker.
class SoapActivationResponseImpl : public ActivationResponse, public Pelion::ObjectImpl {
public:
   SoapActivationResponseImpl(const Version* version, Pelion::Soap::Reply* reply,
                              Pelion::Service::Logger* logger, Pelion::Session* session,
                              RequestContext* requestContext, const std::string& serverGuid);

   // The whole result is built before a byte goes out, so a result that cannot be written
   // is answered as a fault instead: its own fault, or SystemError "Internal error".
   void SetResult(Any* value) override;
   // A fault the method does not declare (and no runtime fault) goes out as SystemError
   // "Invalid fault". IOException when reply bytes were sent already.
   void SetFault(MethodFault* fault) override;

   // `asPlainCall`: the request named a task method without "_Task" (or was a "Fetch").
   void SetMethod(ManagedMethod* method, bool asPlainCall);
   // As SetFault, and the connection is not kept alive after the reply.
   void SetRequestFault(MethodFault* fault);

private:
   void WriteFault(MethodFault* fault, bool keepAlive);

   const Pelion::Ref<Pelion::Soap::Reply> reply;
   const Pelion::Ref<Pelion::Service::Logger> logger;
   Pelion::Ref<ManagedMethod> method;
   bool asPlainCall = false;
   const Version* const version;
   const Pelion::Ref<Pelion::Session> session;
   const Pelion::Ref<RequestContext> requestContext;
   const std::string serverGuid;
};

} // namespace Ostra
