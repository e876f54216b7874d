// The refusing defaults of request handlers.
#include "pelion/http/RequestHandler.h"

#include "pelion/core/Log.h"
#include "pelion/http/HttpLogger.h"

namespace Pelion::Http {

void RequestHandlerMixin::Unimplemented(Request* request, Response* response) {
   Service::Logger* logger = GetHttpLogger();
   if (logger->level >= Service::kLogWarning) {
      Service::Log(logger, Service::kLogWarning,
                   "%1: HTTP method %2 not supported for URI %3. Request from %4.",
                   "UnimplementedRequestHandler", request->GetMethod(), request->GetUri(),
                   request->GetPeer());
   }
   response->SendError(400);
}

void RequestHandlerMixin::HandleDelete(Request* request, Response* response) {
   Unimplemented(request, response);
}
void RequestHandlerMixin::HandlePost(Request* request, Response* response) {
   Unimplemented(request, response);
}
void RequestHandlerMixin::HandleHead(Request* request, Response* response) {
   Unimplemented(request, response);
}
void RequestHandlerMixin::HandleGet(Request* request, Response* response) {
   Unimplemented(request, response);
}
void RequestHandlerMixin::HandlePut(Request* request, Response* response) {
   Unimplemented(request, response);
}

} // namespace Pelion::Http
