// One SOAP request from its first body byte to its dispatch: incremental parse, version
// choice and the error replies before dispatch.
#include "ostra/soapServer/RequestDispatcher.h"

#include "ostra/Activation.h"
#include "ostra/Any.h"
#include "ostra/FaultThrow.h"
#include "ostra/LogAt.h"
#include "ostra/MethodFault.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/soapParse/ParseDocument.h"
#include "ostra/soapParse/RequestContextHandler.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"

namespace Ostra {

using Pelion::System::MutexLocker;

// Reads a request body asynchronously in parts, feeds each part to an incremental parser and hands
// the finished call to an adapter server from a queued pool item. Run points the parser's slots at
// this object's fields; ReadNextPart and OnReadComplete then alternate until a read of zero bytes
// marks the end. On the way the parser calls OnBodyStart, which picks the body handler and creates
// the response. Failures before the hand-over go through SendRequestError, later ones become
// faults on the response. Run and the read completions hold the object's lock.
RequestDispatcher::RequestDispatcher(Pelion::Soap::SoapRequest* request, Pelion::Soap::Reply* reply,
                                     Pelion::Session* session, Pelion::Service::Logger* logger,
                                     int64_t documentLimit, int32_t maxDepth, int32_t maxElements,
                                     int64_t clockTolerance)
    : request(request), reply(reply), session(session), logger(logger),
      documentLimit(documentLimit),
      driver(std::make_unique<SoapParse::ParseDocument>(kPartSize, maxDepth, maxElements)),
      requestText(std::make_shared<std::string>()), clockTolerance(clockTolerance) {
   CreateRequestContext(requestContext);
   std::string text;
   request->GetUserAgent(text);
   requestContext->SetUserAgent(text);
   // A getter may return false and leave its argument untouched; without the clear, the user agent
   // would then be recorded as the client header too.
   text.clear();
   request->GetClientHeader(text);
   requestContext->SetClientHeader(text);
}

RequestDispatcher::~RequestDispatcher() = default;

void RequestDispatcher::Run(const Resolver& versionResolver) {
   MutexLocker hold(*this);
   resolver = versionResolver;
   bytesRead.Reset();
   securitySeen = false;
   bodyNamespace.clear();
   bodyNamespaceSet = false;
   plainForm = false;

   SoapParse::RequestParseSlots slots;
   slots.versionUris = &headerVersions;
   RequestContext* context = requestContext.Get();
   slots.addHeaderValue = [context](const std::string& key, Any* value) {
      context->SetValue(key, value);
   };
   slots.securitySeen = &securitySeen;
   slots.methodNamespace = &bodyNamespace;
   // A plain pointer is enough, since rootHandler belongs to this object; a counted one would make
   // the object own itself.
   slots.resolveVersion = [this] { return OnBodyStart(); };
   slots.version = &version;
   slots.method = &method;
   slots.plainForm = &plainForm;
   slots.target = &target;
   slots.arguments = &arguments;
   rootHandler = std::make_unique<SoapParse::RequestContextHandler>(slots);
   driver->PushHandler(rootHandler.get());
   ReadNextPart();
}

void RequestDispatcher::ReadNextPart() {
   try {
      inputBuffer = driver->GetBuffer();
      if (inputBuffer == nullptr) {
         throw Pelion::FullException("no parse buffer");
      }
      // The callback's reference keeps this object alive until the read completes, even when the
      // caller of Run has let go of it.
      Pelion::Ref<RequestDispatcher> self(this);
      request->AsyncRead(inputBuffer, kPartSize, [self](Pelion::Exception* error, int32_t count) {
         self->OnReadComplete(error, count);
      });
   } catch (const Pelion::Exception& e) {
      errorText = Pelion::FormatString("Failed to read next part of request: %1", e.what());
      driver->Cancel(errorText);
      SendRequestError();
   }
}

void RequestDispatcher::OnReadComplete(Pelion::Exception* error, int32_t count) {
   MutexLocker hold(*this);
   // A completion that arrives after the outcome is settled must not parse or answer again.
   if (finished) {
      return;
   }
   if (error != nullptr) {
      errorText = Pelion::FormatString("Unexpected error reading SOAP request: %1", error->what());
      driver->Cancel(errorText);
      SendRequestError();
      return;
   }
   if (count > 0) {
      bytesRead.Add(count);
      // Checked before the feed, so the part that crosses the limit is never parsed. With a limit
      // of 20000000, 2447 full parts (19996884 bytes) pass and the 2448th is refused. A limit of 0
      // is never exceeded.
      if (bytesRead.Exceeds(documentLimit)) {
         errorText = Pelion::FormatString(
             "length of HTTP request body exceeds configured maximum %1", documentLimit);
         SendRequestError();
         return;
      }
      // The part must be copied before the feed: the feed may reach the body and decide.
      std::string part;
      if (KeepsRequestText()) {
         part.assign(static_cast<const char*>(inputBuffer), static_cast<size_t>(count));
      }
      if (!driver->ParseBuffer(count, false, errorText)) {
         SendRequestError();
         return;
      }
      // Asked again because the feed may have started the body: without a security header
      // OnBodyStart has just emptied the text, and appending this part would bring a fragment
      // back.
      if (KeepsRequestText()) {
         requestText->append(part);
      }
      ReadNextPart();
      return;
   }
   if (!driver->ParseBuffer(0, true, errorText)) {
      SendRequestError();
      return;
   }
   finished = true;
   Pelion::Ref<RequestDispatcher> self(this);
   // The call runs in its own work item, so a long dispatch holds neither this lock nor the read
   // completion.
   Pelion::System::GetCurrentThreadPool()->QueueWork([self] { self->OnParsed(); });
   // Freed once the call is handed on, which never touches the driver: the dispatch does not
   // wait for it.
   driver.reset();
}

bool RequestDispatcher::OnBodyStart() {
   bodyNamespaceSet = true;
   // The header map is keyed by namespace: with "urn:sst" mapped to "urn:sst/2.0", a body in
   // "urn:sst" yields that URI. Without an entry the resolver gets null and has the request to
   // decide from.
   auto found = headerVersions.find(bodyNamespace);
   const std::string* headerVersion = found == headerVersions.end() ? nullptr : &found->second;
   std::string resolverError;
   if (!resolver(headerVersion, bodyNamespace, request.Get(), bodyHandler, resolverError,
                 unsupported)) {
      errorText += resolverError;
      return false;
   }
   version = bodyHandler->GetVersion();
   // From here on SendRequestError answers through this response instead of the bare reply.
   response = new SoapActivationResponseImpl(version, reply.Get(), logger.Get(), session.Get(),
                                             requestContext.Get(), bodyHandler->GetServerGuid());
   if (!securitySeen) {
      requestText->clear();
   }
   return true;
}

void RequestDispatcher::OnParsed() {
   request = nullptr;
   rootHandler.reset();
   Pelion::Ref<MethodFault> fault;
   try {
      response->SetMethod(method.Get(), plainForm);
      Pelion::Ref<Activation> activation(
          new Activation(target.Get(), method.Get(), arguments, session.Get(), requestContext.Get(),
                         response.Get(), version, requestText, clockTolerance));
      AdapterServer* server = bodyHandler->GetAdapterServer();
      if (server == nullptr) {
         throw Pelion::NotInitializedException("No adapter server");
      }
      if (method->IsTask() && plainForm) {
         server->DispatchPlainTaskCall(activation.Get());
      } else {
         server->Dispatch(activation.Get());
      }
   } catch (const MethodFault::Exception& e) {
      // A method fault is passed on as thrown; other Pelion exceptions are wrapped as an internal
      // error carrying their text.
      fault = e.GetFault();
   } catch (const Pelion::Exception& e) {
      fault = CreateInternalError(e.what());
   }
   if (!fault) {
      return;
   }
   try {
      response->SetFault(fault.Get());
   } catch (const Pelion::Exception& e) {
      LogAt(logger.Get(), Pelion::Service::kLogWarning,
            "Exception '%1' is thrown while setting error '%2'", e.what(), fault->GetMessage());
   }
}

// Callers set errorText first. Before a version is chosen there is no response, so the reply gets
// a bare fault code: a mismatch if the resolver set unsupported to 1, else a client fault.
void RequestDispatcher::SendRequestError() {
   finished = true;
   LogAt(logger.Get(), Pelion::Service::kLogError, "%1", errorText);
   try {
      if (response) {
         Pelion::Ref<Fault::InvalidRequest> fault(new Fault::InvalidRequest());
         fault->SetMessage(errorText);
         response->SetRequestFault(fault.Get());
      } else {
         reply->SendFault(unsupported == 1 ? "VersionMismatchFaultCode" : "ClientFaultCode",
                          errorText, "");
      }
   } catch (const Pelion::Exception&) {
      // The reply could not be written; the connection ends with it.
   }
   request = nullptr;
}

} // namespace Ostra
