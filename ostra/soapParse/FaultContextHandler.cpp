// Faults: the wrapped fault object and its localized message.
#include "ostra/soapParse/FaultContextHandler.h"

#include "ostra/Array.h"
#include "ostra/BuiltinTypes.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/Primitive.h"
#include "ostra/soapParse/DataObjectContextHandler.h"
#include "ostra/soapParse/ValueContextHandlers.h"
#include "pelion/core/Formatter.h"

namespace Ostra::SoapParse {

FaultContextHandler::FaultContextHandler(const Version* version, Type* type, bool isArray,
                                         UnsetFieldList* unsetFields,
                                         TypedContextHandlerFactory* factory)
    : TypedContextHandler(version, type, isArray, unsetFields), factory(factory) {
   if (isArray) {
      CheckedCast<DataObjectType>(type)->CreateArray(array);
   }
}

FaultContextHandler::~FaultContextHandler() {
   FreeOwnedHandlers();
}

void FaultContextHandler::ReleaseOwned(OwnedHandlers& out) {
   Release(faultHandler, out);
   Release(messageHandler, out);
}

ContextHandler* FaultContextHandler::SelectContextHandler(const std::string& qualifiedName,
                                                          const std::string& ns,
                                                          const std::string& localName,
                                                          std::string& error) {
   if (localName == "fault") {
      if (faultHandler) {
         error.append("\nmultiple <fault> tags seen");
         return nullptr;
      }
      faultHandler = std::make_unique<DataObjectContextHandler>(version, GetType<MethodFault>(),
                                                                false, unsetFields, factory);
      return faultHandler.get();
   }
   if (localName == "localizedMessage") {
      if (messageHandler) {
         error.append("\nmultiple <localizedMessage> tags seen");
         return nullptr;
      }
      messageHandler =
          std::make_unique<StringContextHandler>(version, GetType<std::string>(), false, nullptr);
      return messageHandler.get();
   }
   return ContextHandler::SelectContextHandler(qualifiedName, ns, localName, error);
}

bool FaultContextHandler::EndContext(std::string& error) {
   if (!faultHandler) {
      error.append("\nrequired <fault> tag not seen");
      return false;
   }
   Pelion::Ref<Any> result;
   faultHandler->GetResult(result);
   fault = CheckedCast<MethodFault>(result.Get());
   if (messageHandler) {
      Pelion::Ref<Any> message;
      messageHandler->GetResult(message);
      fault->SetMessage(CheckedCast<Primitive<std::string>>(message.Get())->GetValue());
   }
   if (isArray) {
      CheckedCast<DataArrayBase>(array.Get())->GetElements().emplace_back(fault.Get());
      fault = nullptr;
   }
   faultHandler.reset();
   messageHandler.reset();
   return true;
}

void FaultContextHandler::AbortContext(std::string& error) {
   error.append("\nwhile processing MethodFault");
}

void FaultContextHandler::GetResult(Pelion::Ref<Any>& out) {
   if (isArray) {
      out = array;
   } else {
      out = fault.Get();
   }
}

bool FaultContextHandler::SetField(Any* object, const DataProperty* property) {
   property->SetObject(object, isArray ? array.Get() : static_cast<Any*>(fault.Get()));
   return true;
}

} // namespace Ostra::SoapParse
