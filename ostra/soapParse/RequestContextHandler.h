// The root handler of a SOAP request body, and the places it fills for the dispatcher.
#pragma once

#include "ostra/soapParse/ContextHandler.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ostra {
class ManagedMethod;
class MoRef;
} // namespace Ostra

namespace Ostra::SoapParse {

class RequestSOAPEnvelopeContextHandler;

// Owned by the dispatcher; the handlers only fill them. After a failed parse they may be
// partly filled and must not be used.
struct RequestParseSlots {
   // Header "versionURI" texts by the header element's namespace.
   std::map<std::string, std::string>* versionUris = nullptr;
   // Adds a header value to the request's context under the element's local name; throws
   // for a key that is present already.
   std::function<void(const std::string& key, Any* value)> addHeaderValue;
   // Set when an element or attribute of a WS-Security namespace was seen in the header.
   bool* securitySeen = nullptr;
   std::string* methodNamespace = nullptr;
   // Called once, after the method namespace is stored; when it answers true `version` holds
   // the version of the request. A false answer stops the parse; the callback reports its
   // own failure.
   std::function<bool()> resolveVersion;
   const Version** version = nullptr;
   // The method called; for a property read ("Fetch") the property's accessor, set at the
   // end of the method element.
   Pelion::Ref<ManagedMethod>* method = nullptr;
   // The call names the method itself, not its "_Task" form.
   bool* plainForm = nullptr;
   Pelion::Ref<MoRef>* target = nullptr;
   // One entry per declared parameter in declaration order, defaults included.
   std::vector<Pelion::Ref<Any>>* arguments = nullptr;
};

// Accepts one SOAP 1.1 Envelope: at most one Header before exactly one Body, one method
// element in the Body, in it `_this` and then the parameters in declaration order (or `_this`
// and `prop` for a property read).
class RequestContextHandler final : public ContextHandler {
public:
   explicit RequestContextHandler(const RequestParseSlots& slots);
   ~RequestContextHandler() override;

   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;

private:
   RequestParseSlots slots;
   std::unique_ptr<RequestSOAPEnvelopeContextHandler> envelope;
};

} // namespace Ostra::SoapParse
