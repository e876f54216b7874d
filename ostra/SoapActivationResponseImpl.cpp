// The result sink of one SOAP request: results and faults written into the SOAP reply.
#include "ostra/SoapActivationResponseImpl.h"

#include "ostra/Any.h"
#include "ostra/DataObjectType.h"
#include "ostra/FaultThrow.h"
#include "ostra/LogAt.h"
#include "ostra/MethodFault.h"
#include "ostra/SoapBinding.h"
#include "ostra/SoapVisitor.h"
#include "ostra/Type.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/WriteBytes.h"
#include "pelion/xml/XmlWriting.h"

#include <vector>

namespace Ostra {

namespace {

// Turns the outcome of one SOAP call into reply bytes: SetResult encodes a value, while SetFault
// and SetRequestFault share WriteFault and differ in how the reply is prepared. Both paths build
// their complete text in a local string, write it to the reply in one go and then finish the
// reply. SetMethod has to come before SetResult, because encoding reads the method and the
// plain-call flag it stores; a fault can be written without a method. A result that fails to
// encode is handed on to SetFault.
bool IsDeclared(const DataObjectType* visible, ManagedMethod* method) {
   if (visible->IsA(GetType<RuntimeFault>())) {
      return true;
   }
   std::vector<DataObjectType*> declared;
   // Without a method the list stays empty, so just runtime faults count as declared.
   if (method != nullptr) {
      method->GetFaults(declared);
   }
   for (const DataObjectType* type : declared) {
      if (visible->IsA(type)) {
         return true;
      }
   }
   return false;
}

} // namespace

SoapActivationResponseImpl::SoapActivationResponseImpl(
    const Version* version, Pelion::Soap::Reply* reply, Pelion::Service::Logger* logger,
    Pelion::Session* session, RequestContext* requestContext, const std::string& serverGuid)
    : reply(reply), logger(logger), version(version), session(session),
      requestContext(requestContext), serverGuid(serverGuid) {}

void SoapActivationResponseImpl::SetMethod(ManagedMethod* newMethod, bool plainCall) {
   method = newMethod;
   asPlainCall = plainCall;
}

void SoapActivationResponseImpl::SetResult(Any* value) {
   std::string text;
   Pelion::Ref<MethodFault> failure;
   try {
      Pelion::Ref<SoapBinding> binding(new SoapBinding(version, logger.Get(), serverGuid));
      ScratchStringWriter writer(&text);
      binding->SerializeResult(&writer, method.Get(), value, asPlainCall);
   } catch (const MethodFault::Exception& e) {
      failure = e.GetFault();
   } catch (const Pelion::Exception& e) {
      failure = CreateInternalError(e.what());
   }
   if (failure) {
      LogAt(logger.Get(), Pelion::Service::kLogWarning, "Cannot write the result of %1: %2",
            method ? method->GetFullName() : std::string("Unknown"), failure->GetType()->GetName());
      // Runs with the reply still untouched, since the code above wrote to the local text alone;
      // WriteFault can therefore prepare the reply from the start.
      SetFault(failure.Get());
      return;
   }
   Pelion::WriteBytes(*reply.Get(), text);
   reply->FinishResult();
}

void SoapActivationResponseImpl::SetFault(MethodFault* fault) {
   WriteFault(fault, true);
}

void SoapActivationResponseImpl::SetRequestFault(MethodFault* fault) {
   WriteFault(fault, false);
}

void SoapActivationResponseImpl::WriteFault(MethodFault* original, bool keepAlive) {
   if (keepAlive) {
      reply->PrepareFault();
   } else {
      reply->PrepareFaultWithoutKeepAlive();
   }
   Pelion::Ref<MethodFault> fault(original);
   // A fault none of whose types the peer knows is named as the base of all faults.
   Type* visibleType = FindVisibleBaseType(fault->GetDataType(), version);
   if (visibleType == nullptr) {
      visibleType = GetType<MethodFault>();
   }
   auto* visible = dynamic_cast<DataObjectType*>(visibleType);
   if (visible == nullptr) {
      Pelion::TypeMismatchException::Throw(typeid(DataObjectType), typeid(*visibleType));
   }
   // The check uses the type the peer can see, not the fault's own. If a method declares A and
   // throws B, a subtype of A that the version does not know, visible is A and the fault passes.
   if (!IsDeclared(visible, method.Get())) {
      Pelion::Ref<Fault::SystemError> replacement(new Fault::SystemError());
      replacement->SetReason("Invalid fault");
      replacement->SetMessage(fault->GetType()->GetName());
      LogAt(logger.Get(), Pelion::Service::kLogError, "Method %1 threw undeclared fault of type %2",
            method ? method->GetFullName() : std::string("Unknown"), visible->GetName());
      fault = replacement.Get();
   }
   std::string text = "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>";
   // The writer and the direct appends fill the same string, so the order of these statements is
   // the order of the XML.
   ScratchStringWriter writer(&text);
   // The message becomes element text, where a raw "<" or "&" would break the reply's XML.
   Pelion::Xml::WriteEscaped(writer, fault->GetMessage());
   text += "</faultstring><detail>";
   const std::string rootName = visible->GetWireName() + "Fault";
   // The visitor is given raw character pointers, so rootName is a named local that outlives it.
   SoapSerializationVisitor visitor(&writer, version, serverGuid.c_str(), rootName.c_str(), 0);
   Serialize(fault.Get(), visitor, 0);
   text += "</detail></soapenv:Fault>";
   Pelion::WriteBytes(*reply.Get(), text);
   reply->FinishFault();
}

} // namespace Ostra
