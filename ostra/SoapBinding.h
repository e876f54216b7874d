// The SOAP encoding of calls, results and faults for one API version.
#pragma once

#include "ostra/DeserializeVisitor.h"
#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"

#include <string>
#include <vector>

namespace Pelion::Xml {
class ElementNode;
}

namespace Ostra {

class Any;
class ManagedMethod;
class MethodFault;
class MoRef;
class RequestContext;
class Version;

// One per call on the client and per result on the server; used by one thread.
class SoapBinding : public Pelion::ObjectImpl {
public:
   // `serverGuid` is the SOAP writer's default server GUID.
   SoapBinding(const Version* version, Pelion::Service::Logger* logger,
               const std::string& serverGuid);

   // Decodes a request's method element (see DeserializeSoapRequest).
   virtual void DeserializeRequest(Pelion::Xml::ElementNode* body,
                                   Pelion::Ref<ManagedMethod>& method, Pelion::Ref<MoRef>& moref,
                                   std::vector<Pelion::Ref<Any>>& arguments, bool& asPlainCall);
   // Decodes a response element into the result, collecting the unset fields.
   virtual void DeserializeResponse(ManagedMethod* method, Pelion::Xml::ElementNode* response,
                                    Pelion::Ref<Any>& result, bool asPlainCall);
   // The body element of a call; `arguments` in parameter order (null: unset optional).
   // `asTask` names a task method with its "_Task" suffix. Ostra::Fault::InvalidRequest for a
   // method the version does not know or arguments that do not match the parameters.
   virtual void SerializeRequest(ManagedMethod* method, MoRef* moref,
                                 const std::vector<Pelion::Ref<Any>>& arguments, bool asTask,
                                 Pelion::Writer* writer);
   // The body element of a result; Ostra::Fault::SystemError "Missing non-optional field"
   // (nothing written) for a missing required result.
   virtual void SerializeResult(Pelion::Writer* writer, ManagedMethod* method, Any* result,
                                bool asPlainCall);
   virtual UnsetFieldList& GetUnsetFields();

   const Version* GetVersion() const { return version; }

   // Decodes a SOAP fault element. NotSupportedVersionException for "VersionMismatchFaultCode";
   // Ostra::Fault::SystemError "invalid response" without a usable detail. The fault's
   // message becomes "Received SOAP response fault from [peer]: call\nfaultstring".
   static void DeserializeFault(Pelion::Xml::ElementNode* faultElement, const Version* version,
                                Pelion::Ref<MethodFault>& out, const std::string& peerText,
                                const std::string& callText);
   // The SOAP header of a request: the context's values in key order, then the token in a
   // wsse:Security element with a timestamp when there is a signing key. Nothing without
   // values and token. Holds the context's lock throughout.
   static void WriteSecurityHeader(RequestContext* context, const Version* version,
                                   Pelion::Writer* writer);
   // The SOAPAction value, quotes included: "urn:<namespace>/<version id>", or "" without id.
   static std::string GetSoapAction(const Version* version);

private:
   const Version* const version;
   UnsetFieldList unsetFields;
   const Pelion::Ref<Pelion::Service::Logger> logger;
   const std::string serverGuid;
};

// The start tag of the security header with its three namespace declarations (287 bytes).
const std::string& GetSecurityHeaderStart();

} // namespace Ostra
