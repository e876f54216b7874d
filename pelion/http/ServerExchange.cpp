// The request and response of one server exchange.
#include "pelion/http/ServerExchange.h"

#include "pelion/core/Base64.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/http/HttpLogger.h"
#include "pelion/http/HttpStatus.h"
#include "pelion/http/SecurityHeaders.h"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>

#include <condition_variable>
#include <memory>

namespace Pelion::Http {
namespace http = boost::beast::http;
namespace {

template <typename Buffers> void AppendBuffers(const Buffers& buffers, std::string& out) {
   for (auto buffer : boost::beast::buffers_range_ref(buffers)) {
      out.append(static_cast<const char*>(buffer.data()), buffer.size());
   }
}

// Data must not be empty: a chunk of size 0 is what ends a chunked body, so both callers check
// first. "hello" becomes 5\r\nhello\r\n.
std::string Chunk(const std::string& data) {
   std::string out;
   AppendBuffers(http::make_chunk(boost::asio::buffer(data)), out);
   return out;
}

std::string LastChunk() {
   std::string out;
   AppendBuffers(http::make_chunk_last(), out);
   return out;
}

std::string Trim(const std::string& text) {
   size_t begin = text.find_first_not_of(" \t");
   if (begin == std::string::npos) {
      return "";
   }
   size_t end = text.find_last_not_of(" \t");
   return text.substr(begin, end - begin + 1);
}

} // namespace

RequestImpl::RequestImpl(ServerConnection* connection, std::string method,
                         const std::string& target,
                         std::vector<std::pair<std::string, std::string>> headers, unsigned version,
                         bool keepAlive)
    : connection(connection), method(std::move(method)), headers(std::move(headers)),
      version(version), keepAlive(keepAlive) {
   // The first question mark splits the target: "/a?b=1?c" gives path "/a" and query "b=1?c".
   // Without one, substr takes the whole target and the query stays empty.
   size_t mark = target.find('?');
   path = target.substr(0, mark);
   if (mark != std::string::npos) {
      query = target.substr(mark + 1);
   }
}

std::string RequestImpl::GetUri() const {
   return query.empty() ? path : path + "?" + query;
}

// Names compare without regard to case and the first match wins; `out` is left untouched when
// there is none.
bool RequestImpl::GetHeader(const std::string& name, std::string& out) const {
   for (const auto& [key, value] : headers) {
      if (boost::beast::iequals(key, name)) {
         out = value;
         return true;
      }
   }
   return false;
}

// Header names match in any case, cookie names exactly. Looking for "b" in "a=1; b=x=y" trims the
// second part and cuts it at its first equals sign, which gives "x=y".
bool RequestImpl::GetCookie(const std::string& name, std::string& out) const {
   for (const auto& [key, value] : headers) {
      if (!boost::beast::iequals(key, "Cookie")) {
         continue;
      }
      size_t start = 0;
      while (start <= value.size()) {
         size_t end = value.find(';', start);
         // For the last pair `end` is npos; the length is then larger than what is left, and
         // substr stops at the end of the value.
         std::string pair = Trim(value.substr(start, end - start));
         size_t equals = pair.find('=');
         if (equals != std::string::npos && pair.compare(0, equals, name) == 0 &&
             equals == name.size()) {
            out = pair.substr(equals + 1);
            return true;
         }
         if (end == std::string::npos) {
            break;
         }
         start = end + 1;
      }
   }
   return false;
}

// Decodes the credentials without judging them. Both outputs are written after the last check, so
// a false result leaves them as they were.
bool RequestImpl::GetBasicAuthCredentials(std::string& user, std::string& password) const {
   std::string value;
   if (!GetHeader("Authorization", value) || value.compare(0, 6, "Basic ") != 0) {
      return false;
   }
   std::string decoded;
   try {
      decoded = Base64Decode(value.substr(6));
   } catch (const Exception&) {
      return false;
   }
   // The first colon separates the two, so a password may contain colons: "ann:p:q" gives user
   // "ann" and password "p:q".
   size_t colon = decoded.find(':');
   if (colon == std::string::npos) {
      return false;
   }
   user = decoded.substr(0, colon);
   password = decoded.substr(colon + 1);
   return true;
}

// The connection keeps the bare pointer until `done` runs, so the buffer must live that long. A
// second read started meanwhile completes with InProgressException.
void RequestImpl::AsyncRead(void* buffer, int32_t length, const BodyCallback& done) {
   connection->ReadBody(buffer, length, done);
}

// Turns the connection's callback read into a blocking one. A count of 0 or an error sets
// `bodyEnded`, after which further calls return -1 without asking the connection.
int32_t RequestImpl::Read(void* buffer, int32_t length) {
   if (bodyEnded) {
      return -1;
   }
   struct Waiter {
      std::mutex mutex;
      std::condition_variable changed;
      bool done = false;
      bool failed = false;
      int32_t count = 0;
   };
   // Shared with the callback, which still has to release the mutex after this thread may have
   // woken and returned.
   auto waiter = std::make_shared<Waiter>();
   // The final `true` asks for an inline completion, and the wait depends on it: for a caller
   // inside one of the connection's callbacks, a normal completion would be put on that thread's
   // due list, which runs after the callback returns, and the callback would be waiting here.
   connection->ReadBody(
       buffer, length,
       [waiter](Exception* error, int32_t count) {
          std::lock_guard<std::mutex> hold(waiter->mutex);
          waiter->failed = error != nullptr;
          waiter->count = count;
          waiter->done = true;
          waiter->changed.notify_all();
       },
       true);
   std::unique_lock<std::mutex> hold(waiter->mutex);
   // The predicate also covers a read that completed before the wait began, for instance from
   // bytes already buffered.
   waiter->changed.wait(hold, [&] { return waiter->done; });
   if (waiter->failed || waiter->count == 0) {
      bodyEnded = true;
      return -1;
   }
   return waiter->count;
}

ResponseImpl::ResponseImpl(ServerConnection* connection, RequestImpl* request,
                           const HttpSvcOptions& options)
    : connection(connection), request(request), options(options) {}

void ResponseImpl::SetStatus(int32_t code) {
   std::lock_guard<std::mutex> hold(mutex);
   status = code;
}

int32_t ResponseImpl::GetStatus() const {
   std::lock_guard<std::mutex> hold(mutex);
   return status;
}

void ResponseImpl::SetHeader(const std::string& name, const std::string& value) {
   std::lock_guard<std::mutex> hold(mutex);
   fields.set(name, value);
}

// Unlike SetHeader, which replaces earlier fields of that name, this keeps them.
void ResponseImpl::AddHeader(const std::string& name, const std::string& value) {
   std::lock_guard<std::mutex> hold(mutex);
   fields.insert(name, value);
}

// Takes no lock itself: SetHeader does, and the mutex is not recursive.
void ResponseImpl::SetContentType(const std::string& type, const std::string& charset) {
   SetHeader("Content-Type", charset.empty() ? type : type + "; charset=" + charset);
}

// False is binding, true is a wish: DecideKeepAlive also asks the client and the state of the
// request body.
void ResponseImpl::SetKeepAlive(bool value) {
   std::lock_guard<std::mutex> hold(mutex);
   keepAlive = value;
}

// Goes through AddHeader so that a second cookie does not replace the first. Over TLS, "id" and
// "7" give "id=7; Path=/; HttpOnly; Secure".
void ResponseImpl::SetCookie(const std::string& name, const std::string& value) {
   std::string cookie = name + "=" + value + "; Path=/; HttpOnly";
   if (connection->IsSecure()) {
      cookie += "; Secure";
   }
   AddHeader("Set-Cookie", cookie);
}

// Needs the mutex held. Possible until the header has gone out. Of the header fields just the
// content type is dropped; others set so far, cookies included, stay for the next answer.
void ResponseImpl::ResetLocked() {
   if (bodySent) {
      throw IOException("Data already transmitted; cannot reset.");
   }
   if (headerSent) {
      throw IOException("Header already sent to client.");
   }
   body.clear();
   bodyBytes = 0;
   status = 200;
   reason.clear();
   fields.erase(http::field::content_type);
}

void ResponseImpl::Reset() {
   std::lock_guard<std::mutex> hold(mutex);
   ResetLocked();
}

// Discards what was written so far and answers with an empty body; throws once the header or body
// was sent.
void ResponseImpl::SendError(int32_t code) {
   std::unique_lock<std::mutex> hold(mutex);
   ResetLocked();
   status = code;
   fields.set(http::field::content_type, "text/plain");
   CompleteLocked(hold);
}

void ResponseImpl::Redirect(const std::string& location) {
   std::unique_lock<std::mutex> hold(mutex);
   status = 303;
   fields.set(http::field::location, location);
   CompleteLocked(hold);
}

void ResponseImpl::RequestBasicAuth(const std::string& realm) {
   std::unique_lock<std::mutex> hold(mutex);
   status = 401;
   fields.set(http::field::www_authenticate, FormatString("Basic realm=\"%1\"", realm));
   CompleteLocked(hold);
}

void ResponseImpl::Send(int32_t code, const std::string& text) {
   std::unique_lock<std::mutex> hold(mutex);
   status = code;
   // A content type the handler chose earlier is kept.
   if (fields.find(http::field::content_type) == fields.end()) {
      fields.set(http::field::content_type, "text/plain");
   }
   // Appended to what Write has collected, so earlier output precedes the text in the same answer.
   body += text;
   bodyBytes += static_cast<int64_t>(text.size());
   CompleteLocked(hold);
}

void ResponseImpl::SendWithReason(int32_t code, const std::string& text,
                                  const std::string& content) {
   for (const char c : text) {
      // A CR or LF would end the status line early. The cast matters where char is signed: bytes
      // from 0x80 up would be negative there and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
         throw InvalidArgumentException("reason");
      }
   }
   {
      // Released before Send, which locks the same mutex.
      std::lock_guard<std::mutex> hold(mutex);
      reason = text;
   }
   Send(code, content);
}

void ResponseImpl::Write(const void* data, int32_t length) {
   if (length <= 0) {
      return;
   }
   std::lock_guard<std::mutex> hold(mutex);
   if (complete) {
      throw IOException("Response already complete");
   }
   body.append(static_cast<const char*>(data), static_cast<size_t>(length));
   // Counts the whole body for the log line at completion; Flush empties `body` but leaves this
   // sum.
   bodyBytes += length;
}

bool ResponseImpl::DecideKeepAlive() {
   // The body must have been read to its end: bytes still unread would otherwise be parsed as the
   // head of the next request.
   return keepAlive && request->WantsKeepAlive() && connection->IsBodyDone();
}

std::string ResponseImpl::SerializeHeader(bool chunkedBody, bool keep) {
   http::response<http::empty_body> header;
   header.version(request->GetVersion());
   header.result(static_cast<unsigned>(status));
   header.reason(reason.empty() ? std::string(GetStatusText(status)) : reason);
   SetSecurityHeaders(options, connection->IsSecure(), header);
   for (const auto& field : fields) {
      // Inserted rather than set, so repeated names such as Set-Cookie survive.
      header.insert(field.name_string(), field.value());
   }
   if (chunkedBody) {
      header.chunked(true);
   } else {
      header.content_length(body.size());
   }
   // Depends on the version set above: HTTP/1.1 has to announce a close, HTTP/1.0 a connection
   // that stays open.
   header.keep_alive(keep);
   http::response_serializer<http::empty_body> serializer(header);
   std::string out;
   boost::beast::error_code error;
   serializer.split(true);
   while (!serializer.is_header_done() && !error) {
      serializer.next(error, [&](boost::beast::error_code&, const auto& buffers) {
         AppendBuffers(buffers, out);
         // The serializer moves on by what is consumed; without this the loop would get the same
         // buffers again.
         serializer.consume(boost::beast::buffer_bytes(buffers));
      });
   }
   return out;
}

// The first call that sends fixes the header, so later changes to status or fields no longer reach
// the client. HTTP/1.0 has no chunked coding and HEAD no body, so for them the data waits for
// completion.
void ResponseImpl::Flush() {
   std::unique_lock<std::mutex> hold(mutex);
   if (complete || body.empty() || request->GetVersion() < 11 || request->GetMethod() == "HEAD") {
      return;
   }
   std::string bytes;
   if (!headerSent) {
      chunked = true;
      bytes = SerializeHeader(true, keepAlive && request->WantsKeepAlive());
      headerSent = true;
   }
   bytes += Chunk(body);
   body.clear();
   bodySent = true;
   hold.unlock();
   connection->Send(std::move(bytes), false, false);
}

void ResponseImpl::Complete() {
   std::unique_lock<std::mutex> hold(mutex);
   CompleteLocked(hold);
}

// Expects the mutex held and releases it before the final send; callers must not touch guarded
// state afterwards. A repeated completion does nothing.
void ResponseImpl::CompleteLocked(std::unique_lock<std::mutex>& hold) {
   if (complete) {
      return;
   }
   // Checked before `complete` is set, so a response that throws here does not count as complete.
   if (connection->HasFailed()) {
      throw IOException("Cannot complete -- response is in error state");
   }
   complete = true;
   // Must come before the send below, which may start the next request with a new parser;
   // IsBodyDone would then speak of that one.
   bool keep = DecideKeepAlive();
   std::string bytes;
   // After Write "ab", Flush, Write "cd", this sends 2\r\ncd\r\n and the last chunk; the header
   // went out with the flush.
   if (chunked) {
      if (!body.empty()) {
         bytes += Chunk(body);
      }
      bytes += LastChunk();
   } else {
      // Runs before `body` is cleared because the content length comes from it. A HEAD answer
      // therefore states the length of the body it leaves out.
      bytes = SerializeHeader(false, keep);
      if (request->GetMethod() != "HEAD") {
         bytes += body;
      }
   }
   headerSent = true;
   bodySent = true;
   body.clear();
   int64_t processed = bodyBytes;
   hold.unlock();
   Service::Logger* logger = GetHttpLogger();
   if (logger->level >= Service::kLogTrivia) {
      Service::Log(logger, Service::kLogTrivia, "HTTP Response: Complete (processed %1 bytes)",
                   processed);
   }
   connection->Send(std::move(bytes), true, keep);
}

bool ResponseImpl::IsComplete() const {
   std::lock_guard<std::mutex> hold(mutex);
   return complete;
}

// True from the first flush that sent or from completion; from then on Reset and SendError throw.
bool ResponseImpl::IsCommitted() const {
   std::lock_guard<std::mutex> hold(mutex);
   return headerSent;
}

} // namespace Pelion::Http
