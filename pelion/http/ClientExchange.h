// One request written and its response read on one client connection, driven by the
// stream's completions so that no thread waits on the network.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/http/ClientMessages.h"
#include "pelion/http/CookieStore.h"
#include "pelion/net/Stream.h"

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Pelion::Http {

// The response is read while the request is written, so that the read completes as soon as
// the answer arrives; the exchange ends once both have ended (a failed write closes the stream,
// which ends the read). A server that answers before it read the whole request gets its answer
// through. The response body is capped at 256 MiB; the response's Set-Cookie headers go to the
// cookie store. One exchange per object; its outcome is fixed once `done` runs.
class ClientExchange : public ObjectImpl {
public:
   // Runs once, as pool work, or on the caller's stack when the first write cannot start.
   using Done = Functor<void, ClientExchange*>;

   ClientExchange(System::Stream* stream, std::shared_ptr<const std::string> bytes,
                  CookieStore* cookies, const Done& done);
   // Writes the request and reads until the response is whole; each read and write gives up
   // after `ioTimeoutUs` (negative: never).
   void Start(int64_t ioTimeoutUs);

   System::Stream* GetStream() { return stream.Get(); }
   // Null on success.
   Exception* GetError() { return error.get(); }
   // Whether any response byte arrived (a failure before one may be retried).
   bool GotResponseBytes() const { return anyResponseByte; }
   // The server keeps the connection, sent nothing beyond the response, and the request was
   // written whole.
   bool CanKeepAlive() const { return keepAlive; }
   ClientResponse* GetResponse() { return response.Get(); }

private:
   ~ClientExchange() override;

   void OnWritten(Exception* failure);
   void ReadMore();
   void OnRead(Exception* failure, int count);
   void OnEnd();
   void Succeed();
   void Fail(const Exception& failure);
   // Once the write and the read have both ended.
   void Complete();

   const Ref<System::Stream> stream;
   const std::shared_ptr<const std::string> bytes;
   const Ref<CookieStore> cookies;
   const Done done;
   boost::beast::http::response_parser<boost::beast::http::string_body> parser;
   std::string input;
   std::vector<char> readBuffer;
   // Shared by the write's and the read's completions.
   std::mutex mutex;
   bool writing = false;
   bool readEnded = false;
   std::unique_ptr<Exception> writeError;
   std::unique_ptr<Exception> readError;

   std::unique_ptr<Exception> error;
   bool anyResponseByte = false;
   bool keepAlive = false;
   Ref<ClientResponse> response;
};

} // namespace Pelion::Http
