// The accepted shape of a successful SOAP response and its return value.
#include "ostra/soapParse/ResponseEnvelopeHandlers.h"

#include "ostra/ManagedObjectType.h"
#include "ostra/SoapDomDecoding.h"
#include "ostra/Type.h"
#include "ostra/Version.h"
#include "pelion/core/Formatter.h"

namespace Ostra::SoapParse {

// Checks a successful SOAP response level by level and delivers its return value. The root accepts
// an Envelope, the envelope a Body, the body the response element of the called method, and that
// element its "returnval" children. A level remembers what it found by the child handler it holds,
// and its EndContext fails if a needed child did not come. The value is built by a typed handler,
// chosen from the result type worked out in the constructor of the return value handler, and is
// stored when the response element ends.
ResponseContextHandler::~ResponseContextHandler() = default;

ContextHandler* ResponseContextHandler::SelectContextHandler(const std::string& qualifiedName,
                                                             const std::string& ns,
                                                             const std::string& localName,
                                                             std::string& error) {
   // Name and namespace must both match; an Envelope of another namespace is left to the base
   // class like an unknown element.
   if (localName == "Envelope" && ns == kSoapEnvelopeNamespace) {
      envelope = std::make_unique<ResponseSOAPEnvelopeContextHandler>(state);
      return envelope.get();
   }
   return ContextHandler::SelectContextHandler(qualifiedName, ns, localName, error);
}

bool ResponseContextHandler::EndContext(std::string& error) {
   if (!envelope) {
      error.append("\nSOAP envelope not found");
      return false;
   }
   return true;
}

// Names the method and its declaring type, so the method in the state must not be null.
void ResponseContextHandler::AbortContext(std::string& error) {
   Pelion::FormatInto(error, "\nwhile parsing HTTP response for method %1\non object of type %2",
                      state.method->GetName(), state.method->GetDeclaringType()->GetName());
}

ResponseSOAPEnvelopeContextHandler::~ResponseSOAPEnvelopeContextHandler() = default;

ContextHandler* ResponseSOAPEnvelopeContextHandler::SelectContextHandler(
    const std::string& qualifiedName, const std::string& ns, const std::string& localName,
    std::string& error) {
   // Whatever is not the SOAP Body, a Header included, is left to the base class.
   if (localName == "Body" && ns == kSoapEnvelopeNamespace) {
      body = std::make_unique<ResponseSOAPBodyContextHandler>(state);
      return body.get();
   }
   return ContextHandler::SelectContextHandler(qualifiedName, ns, localName, error);
}

bool ResponseSOAPEnvelopeContextHandler::EndContext(std::string& error) {
   if (!body) {
      error.append("\nSOAP body not found");
      return false;
   }
   return true;
}

void ResponseSOAPEnvelopeContextHandler::AbortContext(std::string& error) {
   error.append("\nwhile parsing SOAP envelope");
}

ResponseSOAPBodyContextHandler::~ResponseSOAPBodyContextHandler() = default;

ContextHandler* ResponseSOAPBodyContextHandler::SelectContextHandler(
    const std::string& qualifiedName, const std::string& ns, const std::string& localName,
    std::string& error) {
   // The expected name depends on the form of the call as well as on the method, because a task
   // method can be called by its plain name. The namespace is not compared here.
   if (localName != GetResponseElementName(state.method, state.asPlainCall)) {
      return ContextHandler::SelectContextHandler(qualifiedName, ns, localName, error);
   }
   returnValue = std::make_unique<ReturnValueContextHandler>(state);
   return returnValue.get();
}

// An empty Body ends here without a return value handler, which is an error even for a void
// method: the response element itself is required.
bool ResponseSOAPBodyContextHandler::EndContext(std::string& error) {
   if (!returnValue) {
      Pelion::FormatInto(error, "\nExpected tag %1Response not found", state.method->GetWireName());
      return false;
   }
   return true;
}

void ResponseSOAPBodyContextHandler::AbortContext(std::string& error) {
   error.append("\nwhile parsing SOAP body");
}

// Works out up front which type may come back. A task method called in its task form answers with
// a task and not with its own result; other calls answer with the declared result. resultType
// stays null for a void method. resultField is the method's own result in both cases.
ReturnValueContextHandler::ReturnValueContextHandler(const ResponseParseState& state)
    : state(state), resultField(state.method->GetResult()),
      fetch(state.method->GetProperty() != nullptr), resultType(nullptr) {
   if (state.method->IsTask() && !state.asPlainCall) {
      // The task type of the version is preferred; that of the method stands in when there is no
      // version or the version has none.
      resultType = state.version != nullptr ? state.version->GetTaskType() : nullptr;
      if (resultType == nullptr) {
         resultType = state.method->GetTaskType();
      }
   } else if (resultField != nullptr) {
      resultType = resultField->GetType();
   }
}

ReturnValueContextHandler::~ReturnValueContextHandler() = default;

ContextHandler* ReturnValueContextHandler::SelectContextHandler(const std::string& qualifiedName,
                                                                const std::string& ns,
                                                                const std::string& localName,
                                                                std::string& error) {
   if (localName != "returnval") {
      return ContextHandler::SelectContextHandler(qualifiedName, ns, localName, error);
   }
   // A null type leaves nothing to decode into, so a return value is refused before the factory is
   // asked.
   if (resultType == nullptr) {
      error.append("\nA return value was seen for a non-task method with a void result");
      return nullptr;
   }
   // The first element creates the handler; for an array, later elements find it here and go on
   // filling it.
   if (!valueHandler) {
      valueHandler =
          factory.CreateHandler(state.version, resultType, false, fetch, state.unsetFields);
      if (!valueHandler) {
         Pelion::FormatInto(error, "\nNo handler found to parse return value of type %1, kind %2",
                            resultType->GetName(), resultType->GetKind());
         return nullptr;
      }
      return valueHandler.get();
   }
   // An array result of a method arrives as repeated elements, but a property value has to come as
   // one. Two <returnval> elements are therefore fine for a method returning an array and an error
   // for a property read of the same type.
   if (resultType->GetKind() == Kind::kArray && !fetch) {
      return valueHandler.get();
   }
   Pelion::FormatInto(error, "\nArray result returned - expected one value of type %1",
                      resultType->GetName());
   return nullptr;
}

bool ReturnValueContextHandler::EndContext(std::string& error) {
   // The value is fetched here and not after the single element, since another array element could
   // still have followed.
   if (valueHandler) {
      valueHandler->GetResult(*state.result);
      return true;
   }
   // No return value was sent. That is accepted if none was declared or the declared one is
   // optional, and the caller's result is then left as it was.
   if (resultType == nullptr || resultField == nullptr || resultField->IsOptional()) {
      return true;
   }
   Pelion::FormatInto(error, "\nThe return value was empty but a non-optional %1 was expected.",
                      resultType->GetName());
   return false;
}

// The type is tested first because the other two messages read its name. The version may be null
// and is named just when there is one.
void ReturnValueContextHandler::AbortContext(std::string& error) {
   if (resultType == nullptr) {
      error.append("\nwhile parsing result of void function");
   } else if (state.version != nullptr) {
      Pelion::FormatInto(error, "\nwhile parsing return value of type %1, version %2",
                         resultType->GetName(), state.version->GetName());
   } else {
      Pelion::FormatInto(error, "\nwhile parsing return value of type %1", resultType->GetName());
   }
}

} // namespace Ostra::SoapParse
