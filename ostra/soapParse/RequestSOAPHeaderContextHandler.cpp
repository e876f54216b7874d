// The SOAP header of a request: values for the request context, version URIs, and the note
// of WS-Security content.
#include "ostra/soapParse/RequestEnvelopeHandlers.h"

#include "ostra/Primitive.h"
#include "pelion/core/Formatter.h"

namespace Ostra::SoapParse {

namespace {

// The prefix every OASIS WS-Security namespace URI shares.
constexpr char kWsSecurityPrefix[] = "http://docs.oasis-open.org/wss";

// Sets the flag but does not clear it, so one hit is enough for the whole header. A null pointer
// turns the noting off.
void NoteSecurity(bool* securitySeen, const std::string& ns) {
   if (securitySeen != nullptr && IsWsSecurityNamespace(ns)) {
      *securitySeen = true;
   }
}

} // namespace

// Compares just the shared prefix, so the namespaces of the different WS-Security documents match
// alike. The size is reduced by one to leave out the terminating zero; a shorter or empty
// namespace simply compares as unequal.
bool IsWsSecurityNamespace(const std::string& ns) {
   return ns.compare(0, sizeof kWsSecurityPrefix - 1, kWsSecurityPrefix) == 0;
}

RequestSOAPHeaderContextHandler::~RequestSOAPHeaderContextHandler() = default;

// Takes an element of any name. Its own namespace has to be noted here, because the child handler
// notes just the namespaces of its attributes and child elements.
ContextHandler* RequestSOAPHeaderContextHandler::SelectContextHandler(const std::string&,
                                                                      const std::string& ns,
                                                                      const std::string& localName,
                                                                      std::string&) {
   NoteSecurity(slots.securitySeen, ns);
   child = std::make_unique<RequestSOAPHeaderChildContextHandler>(slots, ns, localName);
   return child.get();
}

void RequestSOAPHeaderContextHandler::AbortContext(std::string& error) {
   error.append("\nwhile parsing SOAP header");
}

RequestSOAPHeaderChildContextHandler::RequestSOAPHeaderChildContextHandler(
    const RequestParseSlots& slots, const std::string& ns, const std::string& localName)
    : slots(slots), ns(ns), localName(localName) {}

RequestSOAPHeaderChildContextHandler::~RequestSOAPHeaderChildContextHandler() = default;

// Judges the type by its text and does not resolve the prefix: "string", "xsd:string" and
// "x:string" count as strings, "xsd:int" and "mystring" do not.
bool RequestSOAPHeaderChildContextHandler::SetXsiType(const std::string& value, std::string&) {
   xsiTypeSeen = true;
   const std::string suffix = ":string";
   // The length test must come first. For a value shorter than the seven characters of ":string"
   // the subtraction would wrap around and compare would throw.
   stringTyped = value == "string" ||
                 (value.size() >= suffix.size() &&
                  value.compare(value.size() - suffix.size(), suffix.size(), suffix) == 0);
   return true;
}

bool RequestSOAPHeaderChildContextHandler::SetAttribute(const std::string&,
                                                        const std::string& attributeNs,
                                                        const std::string& attributeLocal,
                                                        const std::string& value, std::string&) {
   NoteSecurity(slots.securitySeen, attributeNs);
   // Just the text "1" counts as set; "0" and "true" both give false.
   if (attributeLocal == "mustUnderstand") {
      if (attributeNs == kSoapEnvelopeNamespace) {
         soapMustUnderstandSeen = true;
         soapMustUnderstand = value == "1";
      } else {
         mustUnderstand = value == "1";
      }
   }
   return true;
}

// Makes the checks that need xsi:type and mustUnderstand together, which is why they are not made
// while the single attributes come in.
bool RequestSOAPHeaderChildContextHandler::StartContext(std::string& error) {
   // The SOAP attribute wins whenever it is present, even with the value "0": a SOAP "0" beside a
   // plain "1" gives false.
   if (soapMustUnderstandSeen) {
      mustUnderstand = soapMustUnderstand;
   }
   if (!Ignored()) {
      return true;
   }
   // An element that must be understood cannot be ignored quietly, so the request fails instead.
   if (mustUnderstand) {
      error.append("xsi type, if present for tag with mustUnderstand=1, must be \"string\"");
      return false;
   }
   // Ignoring this element would silently drop the version the caller asked for.
   if (localName == "versionURI") {
      error.append("xsi type, if present for <versionURI> tag, must be \"string\"");
      return false;
   }
   return true;
}

ContextHandler* RequestSOAPHeaderChildContextHandler::SelectContextHandler(
    const std::string& qualifiedName, const std::string& childNs, const std::string& childLocal,
    std::string& error) {
   // Just an element declared as a string is barred from having the checker walk its children. One
   // without xsi:type may have child elements, which are searched for WS-Security namespaces.
   if (stringTyped) {
      return ContextHandler::SelectContextHandler(qualifiedName, childNs, childLocal, error);
   }
   NoteSecurity(slots.securitySeen, childNs);
   if (!checker) {
      checker = std::make_unique<WSSCheckerContextHandler>(slots.securitySeen);
   }
   return checker.get();
}

// Appends, because a parser may deliver one text in several pieces; the length is given, so no
// terminating zero is relied on.
bool RequestSOAPHeaderChildContextHandler::OnCharacters(const char* piece, int32_t length,
                                                        std::string&) {
   if (!Ignored()) {
      text.append(piece, static_cast<size_t>(length));
   }
   return true;
}

bool RequestSOAPHeaderChildContextHandler::EndContext(std::string&) {
   if (Ignored()) {
      return true;
   }
   // emplace keeps the first text if the same namespace comes twice.
   if (localName == "versionURI" && slots.versionUris != nullptr) {
      slots.versionUris->emplace(ns, text);
   }
   // The key is the local name alone, so two headers of the same name collide even if their
   // namespaces differ, and the callback throws. "Security" is held back by name, whatever its
   // namespace, and does not reach the request context.
   if (localName != "Security" && slots.addHeaderValue) {
      Pelion::Ref<Any> value = Primitive<std::string>::Create(text);
      slots.addHeaderValue(localName, value.Get());
   }
   return true;
}

void RequestSOAPHeaderChildContextHandler::AbortContext(std::string& error) {
   Pelion::FormatInto(error,
                      stringTyped
                          ? "\nwhile parsing string child of SOAP header with local name \"%1\""
                          : "\nwhile parsing child of SOAP header with local name \"%1\"",
                      localName);
}

// Done here and not left to the base destructor, where a virtual call would no longer reach this
// class's ReleaseOwned.
WSSCheckerContextHandler::~WSSCheckerContextHandler() {
   FreeOwnedHandlers();
}

// `child` is the sole handler a checker owns, so it is all there is to hand over.
void WSSCheckerContextHandler::ReleaseOwned(OwnedHandlers& out) {
   Release(child, out);
}

bool WSSCheckerContextHandler::SetAttribute(const std::string&, const std::string& ns,
                                            const std::string&, const std::string&, std::string&) {
   NoteSecurity(securitySeen, ns);
   return true;
}

ContextHandler* WSSCheckerContextHandler::SelectContextHandler(const std::string&,
                                                               const std::string& ns,
                                                               const std::string&, std::string&) {
   NoteSecurity(securitySeen, ns);
   // The same child serves the siblings one after another, so a wide header costs no more checkers
   // than its depth.
   if (!child) {
      child = std::make_unique<WSSCheckerContextHandler>(securitySeen);
   }
   return child.get();
}

} // namespace Ostra::SoapParse
