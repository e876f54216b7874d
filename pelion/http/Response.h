// The answer to one HTTP request.
#pragma once

#include "pelion/core/Writer.h"

#include <cstdint>
#include <string>

namespace Pelion::Http {

// The body written through the Writer operations is buffered until Complete, or until Flush
// sends what is buffered as the first chunks of a chunked body. Complete may be called from
// any thread, also after the handler returned. Thread safe.
class Response : public virtual Writer {
public:
   virtual void SetStatus(int32_t code) = 0;
   virtual int32_t GetStatus() const = 0;
   // Replaces an earlier header of that name; AddHeader keeps it (Set-Cookie).
   virtual void SetHeader(const std::string& name, const std::string& value) = 0;
   virtual void AddHeader(const std::string& name, const std::string& value) = 0;
   // "type" or "type; charset=<charset>"; replaces an earlier value.
   virtual void SetContentType(const std::string& type, const std::string& charset) = 0;
   // False closes the connection after this response.
   virtual void SetKeepAlive(bool keepAlive) = 0;
   // "name=value; Path=/; HttpOnly", with "; Secure" over TLS.
   virtual void SetCookie(const std::string& name, const std::string& value) = 0;
   // Drops the buffered body, the status and the content type. IOException "Header already
   // sent to client." once the header went out, "Data already transmitted; cannot reset." once
   // body bytes did.
   virtual void Reset() = 0;
   // Reset, then the status with an empty text/plain body, completed.
   virtual void SendError(int32_t status) = 0;
   // 303 with "Location", completed.
   virtual void Redirect(const std::string& location) = 0;
   // 401 with `WWW-Authenticate: Basic realm="<realm>"`, completed.
   virtual void RequestBasicAuth(const std::string& realm) = 0;
   // The status and the body, with the content type set before or else text/plain, completed.
   virtual void Send(int32_t status, const std::string& body) = 0;
   // As Send, with `reason` in the status line in place of the table's text (a fixed text of
   // the caller's); InvalidArgumentException for a reason holding a control byte.
   virtual void SendWithReason(int32_t status, const std::string& reason,
                               const std::string& body) = 0;
   // Sends what is buffered and ends the response; a second call does nothing. IOException
   // "Cannot complete -- response is in error state" when the connection failed.
   virtual void Complete() = 0;
   virtual bool IsComplete() const = 0;
   // True once any byte of the response went out.
   virtual bool IsCommitted() const = 0;
};

} // namespace Pelion::Http
