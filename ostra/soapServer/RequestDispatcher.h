// One SOAP request from its first body byte to its dispatch: incremental parse, version
// choice and the error replies before dispatch.
#pragma once

#include "ostra/EnvelopeHandlerImpl.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/RequestContext.h"
#include "ostra/SoapActivationResponseImpl.h"
#include "ostra/soapServer/BodyByteCount.h"
#include "pelion/core/Exception.h"
#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Ref.h"
#include "pelion/main/Session.h"
#include "pelion/soap/Reply.h"
#include "pelion/soap/SoapRequest.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ostra {

namespace SoapParse {
class ParseDocument;
class RequestContextHandler;
} // namespace SoapParse

class RequestDispatcher : public Pelion::System::LockableObjectImpl {
public:
   // Body bytes are read and fed in parts of this size.
   static constexpr int32_t kPartSize = 8172;

   // (header version URI or null, body namespace, request, out handler, out error text, out
   // unsupported flag) → whether a handler was chosen.
   using Resolver = std::function<bool(
       const std::string* headerVersion, const std::string& bodyNamespace,
       Pelion::Soap::SoapRequest* request, Pelion::Ref<EnvelopeHandlerImpl>& handler,
       std::string& errorText, int32_t& unsupported)>;

   RequestDispatcher(Pelion::Soap::SoapRequest* request, Pelion::Soap::Reply* reply,
                     Pelion::Session* session, Pelion::Service::Logger* logger,
                     int64_t documentLimit, int32_t maxDepth, int32_t maxElements,
                     int64_t clockTolerance);
   ~RequestDispatcher() override;

   // Starts reading; returns once the first read is started (or the error reply sent).
   void Run(const Resolver& resolver);

private:
   void ReadNextPart();
   void OnReadComplete(Pelion::Exception* error, int32_t count);
   // The first element inside the SOAP body was read: choose the version.
   bool OnBodyStart();
   // On a pool thread of its own, once the document is complete.
   void OnParsed();
   void SendRequestError();
   bool KeepsRequestText() const { return !bodyNamespaceSet || securitySeen; }

   Pelion::Ref<Pelion::Soap::SoapRequest> request;
   const Pelion::Ref<Pelion::Soap::Reply> reply;
   const Pelion::Ref<Pelion::Session> session;
   const Pelion::Ref<Pelion::Service::Logger> logger;
   const int64_t documentLimit;
   std::unique_ptr<SoapParse::ParseDocument> driver;
   std::map<std::string, std::string> headerVersions;
   Pelion::Ref<RequestContext> requestContext;
   bool securitySeen = false;
   std::string bodyNamespace;
   bool bodyNamespaceSet = false;
   Pelion::Ref<EnvelopeHandlerImpl> bodyHandler;
   const Version* version = nullptr;
   Pelion::Ref<SoapActivationResponseImpl> response;
   Pelion::Ref<ManagedMethod> method;
   bool plainForm = false;
   Pelion::Ref<MoRef> target;
   std::vector<Pelion::Ref<Any>> arguments;
   BodyByteCount bytesRead;
   void* inputBuffer = nullptr;
   Resolver resolver;
   std::string errorText;
   int32_t unsupported = 0;
   std::shared_ptr<std::string> requestText;
   const int64_t clockTolerance;
   std::unique_ptr<SoapParse::RequestContextHandler> rootHandler;
   // Set once a reply went out or the document was handed on; nothing is read after it.
   bool finished = false;
};

} // namespace Ostra
