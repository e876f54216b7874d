// The handlers below the request root: envelope, header and its children, body and method.
#pragma once

#include "ostra/soapParse/RequestContextHandler.h"
#include "ostra/soapParse/TypedContextHandlerFactory.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Ostra {
// Takes a SOAP request apart through a tree of handlers, from the envelope down to the arguments
// of the method. A handler answers a child element with the handler for it, which it keeps in a
// unique_ptr, and results go straight into RequestParseSlots. Apart from the WS-Security walker,
// which gets just the flag pointer, the handlers hold the slots by reference, so the slots must
// outlive the tree. The body handler has to resolve the version before it builds the method
// handler, whose constructor reads it.
class DataField;
}

namespace Ostra::SoapParse {

class RequestSOAPHeaderContextHandler;
class RequestSOAPBodyContextHandler;

// Whether a namespace is one of the OASIS WS-Security namespaces.
bool IsWsSecurityNamespace(const std::string& ns);

class RequestSOAPEnvelopeContextHandler final : public ContextHandler {
public:
   explicit RequestSOAPEnvelopeContextHandler(const RequestParseSlots& slots);
   ~RequestSOAPEnvelopeContextHandler() override;

   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;

private:
   const RequestParseSlots& slots;
   std::unique_ptr<RequestSOAPHeaderContextHandler> header;
   std::unique_ptr<RequestSOAPBodyContextHandler> body;
};

// Walks everything below a header child, noting WS-Security content; never fails.
class WSSCheckerContextHandler final : public ContextHandler {
public:
   explicit WSSCheckerContextHandler(bool* securitySeen) : securitySeen(securitySeen) {}
   ~WSSCheckerContextHandler() override;

   // Attributes are asked for because one in a WS-Security namespace counts as security content
   // even on an element outside those namespaces.
   bool AcceptsAttributes() override { return true; }
   bool SetAttribute(const std::string& qualifiedName, const std::string& ns,
                     const std::string& localName, const std::string& value,
                     std::string& error) override;
   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;

private:
   void ReleaseOwned(OwnedHandlers& out) override;

   // May be null, in which case the walk goes on but nothing is noted.
   bool* securitySeen;
   // Made at the first child element and used again for its siblings, which works because a
   // checker keeps nothing about a single element. The chain grows by one link per nesting level:
   // elements nested five deep below a header child leave five checkers.
   std::unique_ptr<WSSCheckerContextHandler> child;
};

// One header element: its text becomes a request-context value (and a version URI for
// "versionURI") unless a non-string xsi:type makes it ignored.
class RequestSOAPHeaderChildContextHandler final : public ContextHandler {
public:
   RequestSOAPHeaderChildContextHandler(const RequestParseSlots& slots, const std::string& ns,
                                        const std::string& localName);
   ~RequestSOAPHeaderChildContextHandler() override;

   bool AcceptsXsiType() override { return true; }
   bool SetXsiType(const std::string& value, std::string& error) override;
   bool AcceptsAttributes() override { return true; }
   bool SetAttribute(const std::string& qualifiedName, const std::string& ns,
                     const std::string& localName, const std::string& value,
                     std::string& error) override;
   bool StartContext(std::string& error) override;
   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;
   bool OnCharacters(const char* text, int32_t length, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;

private:
   // True for xsi:type="xsd:int"; false for "xsd:string" and for an element without xsi:type,
   // which counts as text. The answer holds once the attributes have been set.
   bool Ignored() const { return xsiTypeSeen && !stringTyped; }

   const RequestParseSlots& slots;
   // Namespace of the header element itself, the key under which EndContext files the text of a
   // versionURI.
   std::string ns;
   std::string localName;
   std::string text;
   std::unique_ptr<WSSCheckerContextHandler> checker;
   bool xsiTypeSeen = false;
   bool stringTyped = false;
   // The SOAP mustUnderstand is held apart from the plain one until StartContext, so the order of
   // the two attributes does not matter.
   bool soapMustUnderstandSeen = false;
   bool soapMustUnderstand = false;
   // Until StartContext this is the value of the attribute outside the SOAP envelope namespace;
   // after it, the value that counts.
   bool mustUnderstand = false;
};

class RequestSOAPHeaderContextHandler final : public ContextHandler {
public:
   explicit RequestSOAPHeaderContextHandler(const RequestParseSlots& slots) : slots(slots) {}
   ~RequestSOAPHeaderContextHandler() override;

   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;
   void AbortContext(std::string& error) override;

private:
   const RequestParseSlots& slots;
   // Handler of the latest header element. Replacing it loses nothing, since its EndContext has
   // put the values into the slots.
   std::unique_ptr<RequestSOAPHeaderChildContextHandler> child;
};

// `_this`, then the parameters in order; or `_this` and `prop` for a property read.
class RequestMethodContextHandler final : public ContextHandler {
public:
   // A null method is a property read.
   RequestMethodContextHandler(const RequestParseSlots& slots, ManagedMethod* method);
   ~RequestMethodContextHandler() override;

   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;

private:
   // Appends the pending parameter's value and moves past it.
   void CompletePending();
   // Takes the place of a parameter the request left out, and moves past it.
   void AppendDefault(const DataField* parameter);
   // Needs the target slot filled, because the property is looked up on the target's type.
   bool EndPropertyRead(std::string& error);

   const RequestParseSlots& slots;
   // Copied from the slot at construction, so the version must be resolved by then.
   const Version* version;
   ManagedMethod* method;
   std::unique_ptr<TypedContextHandler> thisHandler;
   std::unique_ptr<TypedContextHandler> propHandler;
   // Handler of the parameter at `index`. It stays here after its element has closed, because an
   // array parameter may go on with another element of the same name.
   std::unique_ptr<TypedContextHandler> parameterHandler;
   TypedContextHandlerFactory factory;
   // Moves in step with the argument list: one value appended, one step forward. While a parameter
   // is pending it still points at that parameter.
   size_t index = 0;
   // Passed by address to the typed handlers; nothing in this class reads it back.
   UnsetFieldList unsetFields;
};

class RequestSOAPBodyContextHandler final : public ContextHandler {
public:
   explicit RequestSOAPBodyContextHandler(const RequestParseSlots& slots) : slots(slots) {}
   ~RequestSOAPBodyContextHandler() override;

   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;

private:
   const RequestParseSlots& slots;
   // Doubles as the mark that a method element was accepted, for the duplicate test and for the
   // end of the body.
   std::unique_ptr<RequestMethodContextHandler> methodHandler;
};

} // namespace Ostra::SoapParse
