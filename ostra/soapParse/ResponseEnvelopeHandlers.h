// The handlers of a SOAP response: root, envelope, body and return value.
#pragma once

#include "ostra/soapParse/ContextHandler.h"
#include "ostra/soapParse/TypedContextHandlerFactory.h"

#include <memory>
#include <string>

namespace Ostra {
// Decodes a SOAP response with a chain of handlers: root, envelope, body and return value, where
// each one owns the next. The root keeps its own copy of the parse state and the handlers below
// refer to that copy, so they must not outlive the root. The state carries the call's description
// downwards and the place for the result, which the return value handler fills at the end of its
// element.
class DataField;
class ManagedMethod;
} // namespace Ostra

namespace Ostra::SoapParse {

// What every handler of the tree shares; owned by the root.
struct ResponseParseState {
   // May be null; the task type then comes from the method, and error messages leave the version
   // out.
   const Version* version;
   ManagedMethod* method;
   // Belongs to the caller. It is written when the response element ends, and just if a return
   // value was seen.
   Pelion::Ref<Any>* result;
   UnsetFieldList* unsetFields;
   // A task method called by its plain name answers under that name with its own result.
   bool asPlainCall;
};

class ReturnValueContextHandler final : public ContextHandler {
public:
   explicit ReturnValueContextHandler(const ResponseParseState& state);
   ~ReturnValueContextHandler() override;

   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;

private:
   const ResponseParseState& state;
   // Null for a method without a declared result, which makes a missing return value acceptable.
   const DataField* resultField;
   // Set when the method is the accessor of a property; an array must then arrive in a single
   // element.
   bool fetch;
   // Null means that a return value is not allowed at all.
   Type* resultType;
   // Null until the first "returnval" element, which makes it the test for whether a value was
   // seen.
   std::unique_ptr<TypedContextHandler> valueHandler;
   TypedContextHandlerFactory factory;
};

class ResponseSOAPBodyContextHandler final : public ContextHandler {
public:
   explicit ResponseSOAPBodyContextHandler(const ResponseParseState& state) : state(state) {}
   ~ResponseSOAPBodyContextHandler() override;

   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;

private:
   const ResponseParseState& state;
   std::unique_ptr<ReturnValueContextHandler> returnValue;
};

class ResponseSOAPEnvelopeContextHandler final : public ContextHandler {
public:
   explicit ResponseSOAPEnvelopeContextHandler(const ResponseParseState& state) : state(state) {}
   ~ResponseSOAPEnvelopeContextHandler() override;

   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;

private:
   const ResponseParseState& state;
   std::unique_ptr<ResponseSOAPBodyContextHandler> body;
};

class ResponseContextHandler final : public ContextHandler {
public:
   explicit ResponseContextHandler(const ResponseParseState& state) : state(state) {}
   ~ResponseContextHandler() override;

   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;

private:
   // A copy, so the object passed to the constructor need not live on, though what its pointers
   // refer to must. It is declared before `envelope` and so destroyed after the handlers that
   // refer to it.
   ResponseParseState state;
   std::unique_ptr<ResponseSOAPEnvelopeContextHandler> envelope;
};

} // namespace Ostra::SoapParse
