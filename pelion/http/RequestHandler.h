// What the HTTP service calls for each request, and the base that refuses what it lacks.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/http/Request.h"
#include "pelion/http/Response.h"

#include <cstdint>

namespace Pelion::Http {

class HttpSvc;

// The service calls one Handle operation per request, as pool work: on the thread that read the
// request when the handler says it only starts its answer there, else handed to another pool
// thread. A handler may return with the response open and complete it later from any thread.
class RequestHandler : public virtual Object {
public:
   virtual void HandleDelete(Request* request, Response* response) = 0;
   virtual void HandlePost(Request* request, Response* response) = 0;
   virtual void HandleHead(Request* request, Response* response) = 0;
   virtual void HandleGet(Request* request, Response* response) = 0;
   virtual void HandlePut(Request* request, Response* response) = 0;
   // The service tells its handlers when it starts and when it stops.
   virtual void OnServiceStart(HttpSvc* service) = 0;
   virtual void OnServiceStop(HttpSvc* service) = 0;
   // The largest request body the handler takes; false for no limit of its own.
   virtual bool GetMaxBodySize(const Request* request, int64_t& out) = 0;
   // True when the Handle operation for `request` neither waits nor computes for long (it
   // answers from memory or only starts reading the body), so that it may run where the
   // request was read instead of costing a hand-off to another thread.
   virtual bool HandlesWhereRead(const Request* request) = 0;
};

// Every method it does not override logs "%1: HTTP method %2 not supported for URI %3.
// Request from %4." at warning level and answers 400.
class RequestHandlerMixin : public virtual RequestHandler {
public:
   void HandleDelete(Request* request, Response* response) override;
   void HandlePost(Request* request, Response* response) override;
   void HandleHead(Request* request, Response* response) override;
   void HandleGet(Request* request, Response* response) override;
   void HandlePut(Request* request, Response* response) override;
   void OnServiceStart(HttpSvc*) override {}
   void OnServiceStop(HttpSvc*) override {}
   bool GetMaxBodySize(const Request*, int64_t&) override { return false; }
   bool HandlesWhereRead(const Request*) override { return false; }

protected:
   void Unimplemented(Request* request, Response* response);
};

} // namespace Pelion::Http
