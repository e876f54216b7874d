// The HTTP client of one server: requests with completions, waits with time-outs, pooled
// connections and the server's cookies.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/http/ClientMessages.h"
#include "pelion/http/ConnectionSpec.h"
#include "pelion/http/CookieStore.h"

#include <cstdint>

namespace Pelion::Http {

// A started request. Thread safe.
class PendingRequestItem : public virtual Object {
public:
   // Ends the request unless it already ended: its waiter and completion get a copy of
   // `reason`, or CanceledException when it is null.
   virtual void Terminate(Exception* reason) = 0;
};

// Thread safe. A request runs as pool work that holds no pool thread while it waits on the
// network, so a server on the same pool can answer it; it completes only with the whole
// response body (at most 256 MiB) or with an exception. A reused connection that fails before
// the first response byte is replaced once. Exceptions reach the caller as their own class.
class UserAgent : public virtual Object {
public:
   // Receives exactly one of (exception) or (response), and the pending item; runs on a
   // pool thread.
   using Completion = Functor<void, Exception*, ClientResponse*, PendingRequestItem*>;

   // `done` may be empty when the caller waits instead.
   virtual void StartRequest(ClientRequest* request, const Completion& done,
                             Ref<PendingRequestItem>& out) = 0;
   // Waits at most `timeoutUs` (negative: no limit), in a blocking region on the request's
   // pool. TimeoutException, which also terminates the request, when it has not ended by then;
   // the request's exception when it failed. A wait the pool refuses (BlockingRegion) throws
   // BlockingCallRefusedException at once and terminates the request with it.
   virtual void WaitForResponse(PendingRequestItem* item, int64_t timeoutUs,
                                Ref<ClientResponse>& out) = 0;
   virtual void CloseIdleConnections() = 0;
   // The same server and pool with another cookie store.
   virtual void CreateSibling(CookieStore* cookies, Ref<UserAgent>& out) = 0;
   virtual CookieStore* GetCookieStore() = 0;
   virtual ConnectionSpec* GetConnectionSpec() = 0;
   // Idle connections kept, their idle time-out, and the time-out of each read and write.
   virtual void SetConnectionOptions(int32_t maxIdle, int64_t idleTimeoutUs,
                                     int64_t ioTimeoutUs) = 0;
};

// A client of the default connection pool with a new cookie store.
void CreateUserAgent(ConnectionSpec* spec, Ref<UserAgent>& out);

} // namespace Pelion::Http
