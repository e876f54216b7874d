// Writing a request and parsing its response from stream completions.
#include "pelion/http/ClientExchange.h"

#include "pelion/core/LogLevel.h"
#include "pelion/http/ClientMessagesImpl.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <utility>

namespace Pelion::Http {
namespace http = boost::beast::http;
namespace {

// Sends one prepared request and parses the response that arrives meanwhile, each step started
// from a stream completion. Start launches the write and the first read; each read feeds the
// parser and asks for the next until the message is done, the stream ends or something fails.
// Succeed or Fail then marks the read as ended, and OnWritten marks the write. Both marks are made
// under one mutex, so whichever side ends last calls Complete, which settles the outcome and
// reports it.
constexpr uint64_t kMaxResponseBody = 256ull * 1024 * 1024;
constexpr uint32_t kMaxResponseHeader = 64 * 1024;
constexpr size_t kReadBytes = 16 * 1024;

} // namespace

ClientExchange::ClientExchange(System::Stream* stream, std::shared_ptr<const std::string> bytes,
                               CookieStore* cookies, const Done& done)
    : stream(stream), bytes(std::move(bytes)), cookies(cookies), done(done),
      readBuffer(kReadBytes) {
   parser.header_limit(kMaxResponseHeader);
   parser.body_limit(kMaxResponseBody);
}

ClientExchange::~ClientExchange() = default;

void ClientExchange::Start(int64_t ioTimeoutUs) {
   // Both completions capture a reference of their own, so the exchange lives until the last of
   // them has run.
   Ref<ClientExchange> self(this);
   try {
      stream->SetReadTimeout(ioTimeoutUs, Service::kLogVerbose, "HTTP client");
      stream->SetWriteTimeout(ioTimeoutUs, Service::kLogVerbose, "HTTP client");
      // Set before the call, since a completion that ran at once would clear it and a later store
      // would leave the exchange waiting forever.
      writing = true;
      stream->AsyncWrite(bytes->data(), static_cast<int32_t>(bytes->size()),
                         [self](System::Stream*, Exception* failure) { self->OnWritten(failure); });
   } catch (const Exception& e) {
      // No write completion will come after a throw, so the flag is cleared to let Fail complete
      // right here.
      writing = false;
      Fail(e);
      return;
   }
   ReadMore();
}

void ClientExchange::OnWritten(Exception* failure) {
   bool readDone;
   {
      std::lock_guard<std::mutex> hold(mutex);
      writing = false;
      if (failure != nullptr) {
         writeError.reset(failure->Clone());
      }
      readDone = readEnded;
   }
   if (readDone) {
      Complete();
   } else if (failure != nullptr) {
      stream->Close();
   }
}

void ClientExchange::ReadMore() {
   Ref<ClientExchange> self(this);
   try {
      stream->AsyncRead(
          readBuffer.data(), static_cast<int32_t>(readBuffer.size()),
          [self](System::Stream*, Exception* failure, int count) { self->OnRead(failure, count); });
   } catch (const Exception& e) {
      Fail(e);
   }
}

void ClientExchange::OnRead(Exception* failure, int count) {
   if (failure != nullptr) {
      Fail(*failure);
      return;
   }
   if (count <= 0) {
      OnEnd();
      return;
   }
   anyResponseByte = true;
   input.append(readBuffer.data(), static_cast<size_t>(count));
   boost::beast::error_code parseError;
   while (!input.empty() && !parser.is_done()) {
      size_t used = parser.put(boost::asio::buffer(input), parseError);
      // Parsed bytes leave the buffer; a header cut between two reads stays, and the next read is
      // appended to it.
      input.erase(0, used);
      if (parseError == http::error::need_more) {
         break;
      }
      if (parseError == http::error::body_limit) {
         Fail(IOException("Response body over 256 MiB refused"));
         return;
      }
      if (parseError) {
         Fail(IOException("Invalid HTTP response: " + parseError.message()));
         return;
      }
   }
   if (parser.is_done()) {
      Succeed();
   } else {
      ReadMore();
   }
}

void ClientExchange::OnEnd() {
   // An end before any byte would otherwise read as an empty "200 OK".
   boost::beast::error_code endError;
   // A response without a length ends with the connection, so put_eof can make it done; one cut
   // short of its Content-Length gets an error instead.
   if (parser.got_some()) {
      parser.put_eof(endError);
   }
   if (!parser.got_some() || endError || !parser.is_done()) {
      Fail(IOException(anyResponseByte ? "Connection closed in the response"
                                       : "Connection closed before a response"));
      return;
   }
   Succeed();
}

void ClientExchange::Succeed() {
   auto message = parser.release();
   std::vector<std::pair<std::string, std::string>> headers;
   for (const auto& field : message) {
      headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      if (field.name() == http::field::set_cookie) {
         StoreSetCookie(cookies.Get(), headers.back().second);
      }
   }
   response = new ClientResponseImpl(static_cast<int32_t>(message.result_int()),
                                     std::string(message.reason()), std::move(headers),
                                     std::move(message.body()));
   // Leftover bytes would be taken for the start of the next response on this connection, so they
   // rule out its reuse.
   keepAlive = message.keep_alive() && input.empty();
   bool writeDone;
   {
      std::lock_guard<std::mutex> hold(mutex);
      // The response and keepAlive are set before this store under the lock, so a Complete on the
      // write's thread sees them.
      readEnded = true;
      writeDone = !writing;
   }
   if (writeDone) {
      Complete();
   }
}

void ClientExchange::Fail(const Exception& failure) {
   bool writeDone;
   {
      std::lock_guard<std::mutex> hold(mutex);
      readEnded = true;
      readError.reset(failure.Clone());
      writeDone = !writing;
   }
   if (writeDone) {
      Complete();
   }
}

void ClientExchange::Complete() {
   {
      std::lock_guard<std::mutex> hold(mutex);
      // A whole answer stands even when the rest of the request could not go out; a failed
      // write closed the stream, which is why the read failed.
      if (!response) {
         error = std::move(writeError ? writeError : readError);
      }
      // Only Succeed sets keepAlive, so without a response it is already false, and moving
      // writeError out above changes nothing.
      keepAlive = keepAlive && !writeError;
   }
   done(this);
}

} // namespace Pelion::Http
