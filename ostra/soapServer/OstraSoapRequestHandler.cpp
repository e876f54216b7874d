// The SOAP service's request handler: size limits, the per-version body handlers and the
// version choice of every request.
#include "ostra/soapServer/OstraSoapRequestHandler.h"

#include "ostra/LogAt.h"
#include "ostra/soapServer/RequestDispatcher.h"
#include "pelion/core/Exception.h"
#include "pelion/main/App.h"

#include <typeinfo>

namespace Ostra {

namespace {

Pelion::Service::Config* GetAppConfig() {
   Pelion::Service::App* app = Pelion::Service::GetApp();
   return app != nullptr ? app->GetConfig() : nullptr;
}

EnvelopeHandlerImpl* AsEnvelopeHandler(Pelion::Soap::BodyHandler* handler) {
   auto* envelope = dynamic_cast<EnvelopeHandlerImpl*>(handler);
   if (envelope == nullptr) {
      Pelion::TypeMismatchException::Throw(typeid(EnvelopeHandlerImpl),
                                           handler ? typeid(*handler) : typeid(nullptr));
   }
   return envelope;
}

const char kUberAction[] = "\"urn:tovan25/uber\"";

} // namespace

OstraSoapRequestHandler::OstraSoapRequestHandler(Pelion::Service::Logger* logger)
    : OstraSoapRequestHandler(logger, nullptr) {}

OstraSoapRequestHandler::OstraSoapRequestHandler(Pelion::Service::Logger* logger,
                                                 Pelion::Service::Config* config)
    : logger(logger) {
   if (config == nullptr) {
      config = GetAppConfig();
   }
   if (config != nullptr) {
      ReadLimits(config);
   }
}

void OstraSoapRequestHandler::ReadLimits(Pelion::Service::Config* config) {
   Pelion::Ref<Pelion::Service::Config::View> view;
   if (config->GetView("ostra/soapRequest", view)) {
      view->GetInt64("maxDocSize", maxDocSize);
      view->GetInt("maxDepth", maxDepth);
      view->GetInt("maxElements", maxElements);
      view->GetInt64("maxUnauthenticatedDocSize", maxUnauthenticatedDocSize);
   } else if (config->GetView("pelion/xml/doc", view)) {
      view->GetInt64("maxChars", maxDocSize);
      view->GetInt("maxDepth", maxDepth);
      view->GetInt("maxNodes", maxElements);
   }
   if (!config->GetView("ostra/sso", view)) {
      return;
   }
   int64_t tolerance = 0;
   try {
      if (!view->GetInt64("clockTolerance", tolerance)) {
         return;
      }
   } catch (const Pelion::NumberFormatException&) {
      LogAt(logger.Get(), Pelion::Service::kLogWarning,
            "Invalid ostra/sso/clockTolerance (must be integer value)");
      return;
   }
   if (tolerance <= 0) {
      LogAt(logger.Get(), Pelion::Service::kLogWarning,
            "Invalid ostra/sso/clockTolerance (should be positive integer)");
      return;
   }
   clockTolerance = tolerance;
}

void OstraSoapRequestHandler::HandleRequest(Pelion::Soap::SoapRequest* request,
                                            Pelion::Soap::Reply* reply, Pelion::Session* session) {
   int64_t limit = maxDocSize;
   if (maxUnauthenticatedDocSize > 0 && !session->IsAuthenticated()) {
      limit = maxUnauthenticatedDocSize;
   }
   Pelion::Ref<RequestDispatcher> dispatcher(new RequestDispatcher(
       request, reply, session, logger.Get(), limit, maxDepth, maxElements, clockTolerance));
   Pelion::Ref<OstraSoapRequestHandler> self(this);
   dispatcher->Run([self](const std::string* headerVersion, const std::string& bodyNamespace,
                          Pelion::Soap::SoapRequest* request, Pelion::Ref<EnvelopeHandlerImpl>& out,
                          std::string& errorText, int32_t& unsupported) {
      return self->ResolveVersion(headerVersion, bodyNamespace, request, out, errorText,
                                  unsupported);
   });
}

void OstraSoapRequestHandler::Insert(HandlerMap& map, const std::string& key,
                                     EnvelopeHandlerImpl* handler) {
   if (!map.emplace(key, handler).second) {
      throw Pelion::AlreadyExistsException(key);
   }
}

void OstraSoapRequestHandler::AddBodyHandler(Pelion::Soap::BodyHandler* handler) {
   EnvelopeHandlerImpl* envelope = AsEnvelopeHandler(handler);
   std::string key;
   if (envelope->GetNamespace(key)) {
      Insert(namespaceHandlers, key, envelope);
   }
   if (envelope->GetVersionUri(key)) {
      Insert(versionHandlers, key, envelope);
   }
}

void OstraSoapRequestHandler::AddDefaultBodyHandler(Pelion::Soap::BodyHandler* handler) {
   EnvelopeHandlerImpl* envelope = AsEnvelopeHandler(handler);
   std::string key;
   envelope->GetNamespace(key);
   Insert(defaultHandlers, key, envelope);
}

bool OstraSoapRequestHandler::ResolveVersion(const std::string* headerVersion,
                                             const std::string& bodyNamespace,
                                             Pelion::Soap::SoapRequest* request,
                                             Pelion::Ref<EnvelopeHandlerImpl>& out,
                                             std::string& errorText, int32_t& unsupported) {
   std::string uri;
   bool fromSoapAction = false;
   if (headerVersion != nullptr) {
      uri = *headerVersion;
   } else if (request->GetSoapAction(uri)) {
      fromSoapAction = true;
      std::string userAgent;
      if (uri == kUberAction && request->GetUserAgent(userAgent) &&
          userAgent.find("libwww-perl") != std::string::npos) {
         uri.clear();
      } else if (uri.size() >= 2 && uri.front() == '"' && uri.back() == '"') {
         uri = uri.substr(1, uri.size() - 2);
      }
   }

   if (!uri.empty()) {
      auto found = versionHandlers.find(uri);
      if (found != versionHandlers.end()) {
         if (!found->second->IsDisabled()) {
            out = found->second;
            return true;
         }
         errorText = Pelion::FormatString("Disabled version URI \"%1\"", uri);
         LogAt(logger.Get(), Pelion::Service::kLogError, "%1", errorText);
         return false;
      }
      auto fallback = defaultHandlers.find(bodyNamespace);
      if (fromSoapAction && fallback != defaultHandlers.end()) {
         out = fallback->second;
         std::string defaultUri;
         if (out->GetVersionUri(defaultUri)) {
            LogAt(logger.Get(), Pelion::Service::kLogVerbose,
                  "Unrecognized version URI \"%1\"; using default handler for \"%2\"", uri,
                  defaultUri);
         } else {
            LogAt(logger.Get(), Pelion::Service::kLogVerbose,
                  "Unrecognized version URI \"%1\"; using default handler", uri);
         }
         return true;
      }
      unsupported = 1;
      errorText = Pelion::FormatString("Unsupported version URI \"%1\"", uri);
      LogAt(logger.Get(), Pelion::Service::kLogWarning, "%1", errorText);
      return false;
   }

   if (bodyNamespace.empty()) {
      errorText = "Unspecified namespace in content of SOAP Body";
      return false;
   }
   auto found = namespaceHandlers.find(bodyNamespace);
   if (found == namespaceHandlers.end()) {
      errorText = Pelion::FormatString("Unsupported namespace \"%1\" in content of SOAP body",
                                       bodyNamespace);
      return false;
   }
   out = found->second;
   return true;
}

} // namespace Ostra
