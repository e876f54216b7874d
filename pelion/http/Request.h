// One HTTP request as the server hands it to a request handler.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/core/Reader.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Pelion::Http {

// The request line and headers are fixed when the handler gets the request (thread safe to
// read). The body is read either through Read, which blocks until bytes arrive (-1 at its
// end), or through AsyncRead; one body read at a time.
class Request : public virtual Reader {
public:
   // Receives (error or null, count); a count of 0 without error means the body ended. Runs
   // as pool work, never on the caller's stack; when the handler or a completion starts a
   // read that can complete at once, it runs after that one returned, which therefore must
   // not wait for it.
   using BodyCallback = Functor<void, Exception*, int32_t>;

   virtual const std::string& GetMethod() const = 0;
   // The decoded-nothing path of the target, without the query.
   virtual const std::string& GetPath() const = 0;
   virtual const std::string& GetQuery() const = 0;
   // The path, followed by "?" and the query when the query is not empty.
   virtual std::string GetUri() const = 0;
   // The first header of that name (any case); false when there is none.
   virtual bool GetHeader(const std::string& name, std::string& out) const = 0;
   virtual const std::vector<std::pair<std::string, std::string>>& GetHeaders() const = 0;
   // The value of the cookie `name` of the "Cookie" headers.
   virtual bool GetCookie(const std::string& name, std::string& out) const = 0;
   // The "Authorization" header: "Basic ", base64 of "user:password", split at the first ":".
   virtual bool GetBasicAuthCredentials(std::string& user, std::string& password) const = 0;
   // "address:port" of the peer, or the stream's text when it has no TCP end.
   virtual const std::string& GetPeer() const = 0;
   // True over TLS.
   virtual bool IsSecure() const = 0;
   virtual void AsyncRead(void* buffer, int32_t length, const BodyCallback& done) = 0;
};

} // namespace Pelion::Http
