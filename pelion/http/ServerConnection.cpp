// Reading requests, feeding bodies and writing responses on one server connection.
#include "pelion/http/ServerConnection.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Log.h"
#include "pelion/http/HttpStatus.h"
#include "pelion/http/HttpSvcImpl.h"
#include "pelion/http/SecurityHeaders.h"
#include "pelion/http/ServerExchange.h"
#include "pelion/net/TCPBindingInfo.h"
#include "pelion/ssl/SSLStream.h"
#include "pelion/system/IsValidUtf8.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <iterator>
#include <limits>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Pelion::Http {
namespace http = boost::beast::http;
namespace {

std::string PeerText(System::Stream* stream) {
   try {
      Ref<System::BindingInfo> local;
      Ref<System::BindingInfo> remote;
      stream->QueryBindingInfo(typeid(System::TCPBindingInfo), local, remote);
      if (auto* tcp = dynamic_cast<System::TCPBindingInfo*>(remote.Get())) {
         return tcp->GetAddress() + ":" + std::to_string(tcp->GetPort());
      }
   } catch (const Exception&) {
   }
   return stream->ToString();
}

// The connection whose callbacks the calling thread runs, and the body completions due
// after the running one.
struct CallbackRun {
   const ServerConnection* connection;
   std::vector<Functor<void>> due;
};
thread_local CallbackRun* currentRun = nullptr;

constexpr size_t kHeadReadBytes = 16 * 1024;
constexpr size_t kBodyReadBytes = 64 * 1024;

// A plain answer the connection gives itself before any handler saw the request.
std::string PlainAnswer(int32_t status, const std::string& body, const HttpSvcOptions& options,
                        bool secure) {
   http::fields security;
   SetSecurityHeaders(options, secure, security);
   std::string out = "HTTP/1.1 " + std::to_string(status) + " " + GetStatusText(status) + "\r\n";
   for (const auto& field : security) {
      out.append(field.name_string().data(), field.name_string().size()).append(": ");
      out.append(field.value().data(), field.value().size()).append("\r\n");
   }
   return out + "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
}

// A request with a transfer coding must end with chunked: without it the body has no known
// end, and its bytes would pass for the next request.
bool EndsChunked(const http::fields& fields, bool parsedChunked) {
   std::optional<boost::beast::string_view> codings;
   for (const auto& field : fields) {
      if (field.name() == http::field::transfer_encoding) {
         codings = field.value();
      }
   }
   if (!codings) {
      return true;
   }
   // The final coding is the last item of the last field.
   size_t end = codings->find_last_not_of(" \t,");
   if (end == boost::beast::string_view::npos) {
      return false;
   }
   size_t begin = codings->find_last_of(" \t,", end);
   begin = begin == boost::beast::string_view::npos ? 0 : begin + 1;
   return parsedChunked &&
          boost::beast::iequals(codings->substr(begin, end + 1 - begin), "chunked");
}

} // namespace

ServerConnection::ServerConnection(HttpSvcImpl* service, System::Stream* stream,
                                   System::ThreadPool* pool)
    : service(service), stream(stream), pool(pool), peer(PeerText(stream)),
      secure(dynamic_cast<Ssl::SSLStream*>(stream) != nullptr), readBuffer(kHeadReadBytes) {}

ServerConnection::~ServerConnection() = default;

void ServerConnection::Start() {
   const HttpSvcOptions& options = service->GetOptions();
   stream->SetWriteTimeout(options.idleTimeoutUs, Service::kLogVerbose, "HTTP response");
   auto* tls = dynamic_cast<Ssl::SSLStream*>(stream.Get());
   if (tls == nullptr) {
      std::unique_lock<std::mutex> hold(mutex);
      BeginRequest();
      return;
   }
   // The listener hands out TLS streams before their handshake, which belongs to the
   // connection, under the header time-out.
   stream->SetReadTimeout(options.headerTimeoutUs, Service::kLogVerbose, "TLS handshake");
   Ref<ServerConnection> self(this);
   tls->AsyncHandshake(
       Ssl::SSLStream::kServerHandshake, "", "", [self](Ssl::SSLStream*, Exception* error) {
          std::unique_lock<std::mutex> hold(self->mutex);
          if (error != nullptr || self->closed) {
             Service::Logger* logger = self->service->GetLogger();
             if (error != nullptr && logger->level >= Service::kLogVerbose) {
                Service::Log(logger, Service::kLogVerbose, "TLS handshake with %1 failed: %2",
                             self->peer, error->what());
             }
             self->CloseLocked(hold);
             return;
          }
          self->BeginRequest();
       });
}

void ServerConnection::BeginRequest() {
   parser.emplace();
   parser->header_limit(static_cast<std::uint32_t>(service->GetOptions().maxHeaderBytes));
   // No limit of its own: the handler reads the body at its pace and may set one.
   parser->body_limit(std::numeric_limits<std::uint64_t>::max());
   requestStarted = !input.empty();
   requestStartUs = System::GetMonotonicTime();
   expectContinue = false;
   const HttpSvcOptions& options = service->GetOptions();
   ArmDeadline(requestStarted ? options.headerTimeoutUs : options.idleTimeoutUs);
   if (!input.empty()) {
      // Pipelined bytes: parse them before reading more.
      pool->QueueWork([self = Ref<ServerConnection>(this)] {
         std::unique_lock<std::mutex> hold(self->mutex);
         if (!self->closed) {
            self->ParseHeader(hold);
         }
      });
      return;
   }
   ReadMore(true);
}

void ServerConnection::ReadMore(bool forHeader) {
   if (closed || reading) {
      return;
   }
   // The idle wait and the head are timed by the connection's deadline alone: the stream
   // counts its time-out in ticks of 5 s, and would close up to a tick early or late.
   stream->SetReadTimeout(forHeader ? -1 : service->GetOptions().headerTimeoutUs,
                          Service::kLogVerbose, "HTTP request");
   reading = true;
   Ref<ServerConnection> self(this);
   try {
      // Heads fit in little; a body is read in bigger parts, so that a request of some tens
      // of KiB arrives in one read.
      if (!forHeader && readBuffer.size() < kBodyReadBytes) {
         readBuffer.resize(kBodyReadBytes);
      }
      stream->AsyncRead(readBuffer.data(), static_cast<int32_t>(readBuffer.size()),
                        [self, forHeader](System::Stream*, Exception* error, int count) {
                           self->OnRead(count, error, forHeader);
                        });
   } catch (const Exception&) {
      reading = false;
      failed = true;
      pool->QueueWork([self] { self->Close(); });
   }
}

void ServerConnection::OnRead(int32_t count, Exception* error, bool forHeader) {
   // Inside a run of the connection's callbacks: a body read this completes is due on this
   // thread once the lock is released, rather than handed to another pool thread.
   RunCallbacks([&] { OnReadLocked(count, error, forHeader); });
}

void ServerConnection::OnReadLocked(int32_t count, Exception* error, bool forHeader) {
   std::unique_lock<std::mutex> hold(mutex);
   reading = false;
   if (closed) {
      return;
   }
   if (error != nullptr || count <= 0) {
      if (bodyPending) {
         IOException failure(error != nullptr ? error->what() : "Connection closed by peer");
         FinishBodyRead(hold, &failure, 0);
         hold.lock();
      }
      CloseLocked(hold);
      return;
   }
   if (!requestStarted) {
      requestStarted = true;
      requestStartUs = System::GetMonotonicTime();
      ArmDeadline(service->GetOptions().headerTimeoutUs);
   }
   input.append(readBuffer.data(), static_cast<size_t>(count));
   if (forHeader) {
      ParseHeader(hold);
   } else if (bodyPending) {
      if (!FeedBody(hold)) {
         ReadMore(false);
      }
   }
}

void ServerConnection::ParseHeader(std::unique_lock<std::mutex>& hold) {
   boost::beast::error_code error;
   size_t used = parser->put(boost::asio::buffer(input), error);
   input.erase(0, used);
   if (error == http::error::need_more) {
      const HttpSvcOptions& options = service->GetOptions();
      if (input.size() > static_cast<size_t>(options.maxHeaderBytes)) {
         Refuse(hold, 431, "");
         return;
      }
      if (requestStarted && static_cast<int64_t>(System::GetMonotonicTime() - requestStartUs) >
                                options.headerTimeoutUs) {
         CloseLocked(hold);
         return;
      }
      ReadMore(true);
      return;
   }
   if (error == http::error::header_limit) {
      Refuse(hold, 431, "");
      return;
   }
   if (error || !parser->is_header_done()) {
      Refuse(hold, 400, "");
      return;
   }
   OnHeader(hold);
}

void ServerConnection::ArmDeadline(int64_t timeoutUs) {
   if (timeoutUs < 0) {
      deadlineUs = 0;
      return;
   }
   deadlineUs = System::GetMonotonicTime() + static_cast<uint64_t>(timeoutUs);
   // One timer per connection that re-arms itself for a later deadline: timers are not made
   // and cancelled for every request of a kept connection. An earlier deadline (the head's,
   // at the first byte after an idle wait) replaces the pending check.
   if (deadline && checkUs <= deadlineUs) {
      return;
   }
   if (deadline) {
      deadline->Cancel();
   }
   ScheduleDeadlineCheck(timeoutUs);
}

void ServerConnection::ScheduleDeadlineCheck(int64_t delayUs) {
   checkUs = System::GetMonotonicTime() + static_cast<uint64_t>(delayUs);
   Ref<ServerConnection> self(this);
   pool->ScheduleIoWork([self](System::ScheduledItem* fired) { self->OnDeadlineCheck(fired); },
                        delayUs, deadline);
}

void ServerConnection::OnDeadlineCheck(System::ScheduledItem* fired) {
   std::unique_lock<std::mutex> hold(mutex);
   // A replaced check that had already started when it was cancelled.
   if (fired != deadline.Get()) {
      return;
   }
   deadline = nullptr;
   if (closed || deadlineUs == 0) {
      return;
   }
   uint64_t now = System::GetMonotonicTime();
   if (now < deadlineUs) {
      ScheduleDeadlineCheck(static_cast<int64_t>(deadlineUs - now));
      return;
   }
   Service::Logger* logger = service->GetLogger();
   if (logger->level >= Service::kLogVerbose) {
      Service::Log(logger, Service::kLogVerbose, "No complete request from %1 in time; closing",
                   peer);
   }
   CloseLocked(hold);
}

void ServerConnection::OnHeader(std::unique_lock<std::mutex>& hold) {
   deadlineUs = 0;
   auto& message = parser->get();
   if (!EndsChunked(message, parser->chunked())) {
      Refuse(hold, 400, "");
      return;
   }
   std::string method(message.method_string());
   std::string target(message.target());
   std::vector<std::pair<std::string, std::string>> headers;
   bool valid = System::IsValidUtf8(method) && System::IsValidUtf8(target);
   for (const auto& field : message) {
      headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      valid = valid && System::IsValidUtf8(headers.back().first) &&
              System::IsValidUtf8(headers.back().second);
   }
   if (!valid) {
      Refuse(hold, 400, "Invalid UTF-8");
      return;
   }
   auto expect = message.find(http::field::expect);
   expectContinue = message.version() >= 11 && expect != message.end() &&
                    boost::beast::iequals(expect->value(), "100-continue") && !parser->is_done();
   parser->eager(true);
   Ref<RequestImpl> request = new RequestImpl(this, std::move(method), target, std::move(headers),
                                              message.version(), message.keep_alive());
   Ref<ResponseImpl> response = new ResponseImpl(this, request.Get(), service->GetOptions());
   hold.unlock();
   service->Dispatch(this, request.Get(), response.Get());
   hold.lock();
}

void ServerConnection::Refuse(std::unique_lock<std::mutex>& hold, int32_t status,
                              const std::string& body) {
   Service::Logger* logger = service->GetLogger();
   if (logger->level >= Service::kLogVerbose) {
      Service::Log(logger, Service::kLogVerbose, "Refused request from %1 with status %2", peer,
                   status);
   }
   output.push_back(Output{PlainAnswer(status, body, service->GetOptions(), secure), true, false});
   WriteNext(hold);
}

void ServerConnection::ReadBody(void* buffer, int32_t length, const Request::BodyCallback& done,
                                bool runInline) {
   if (System::GetCurrentThreadPool() == nullptr) {
      // Streams start reads on pool threads only.
      Ref<ServerConnection> self(this);
      pool->QueueWork([self, buffer, length, done, runInline] {
         self->ReadBody(buffer, length, done, runInline);
      });
      return;
   }
   std::unique_lock<std::mutex> hold(mutex);
   if (bodyPending) {
      hold.unlock();
      pool->QueueWork([done] {
         InProgressException busy;
         done(&busy, 0);
      });
      return;
   }
   bodyBuffer = static_cast<char*>(buffer);
   bodyLength = length;
   bodyDone = done;
   bodyInline = runInline;
   bodyPending = true;
   if (closed || failed) {
      IOException failure("Connection closed");
      FinishBodyRead(hold, &failure, 0);
      return;
   }
   if (expectContinue) {
      expectContinue = false;
      output.push_back(Output{"HTTP/1.1 100 Continue\r\n\r\n", false, true});
      WriteNext(hold);
   }
   if (!FeedBody(hold)) {
      ReadMore(false);
   }
}

bool ServerConnection::FeedBody(std::unique_lock<std::mutex>& hold) {
   auto& body = parser->get().body();
   while (true) {
      if (parser->is_done()) {
         FinishBodyRead(hold, nullptr, 0);
         return true;
      }
      if (input.empty() || bodyLength <= 0) {
         if (bodyLength <= 0) {
            FinishBodyRead(hold, nullptr, 0);
            return true;
         }
         return false;
      }
      body.data = bodyBuffer;
      body.size = static_cast<size_t>(bodyLength);
      body.more = true;
      boost::beast::error_code error;
      size_t used = parser->put(boost::asio::buffer(input), error);
      input.erase(0, used);
      int32_t produced = bodyLength - static_cast<int32_t>(body.size);
      body.data = nullptr;
      body.size = 0;
      if (produced > 0) {
         FinishBodyRead(hold, nullptr, produced);
         return true;
      }
      if (error == http::error::need_more || (!error && used == 0)) {
         return false;
      }
      if (error && error != http::error::need_buffer) {
         // The refusal is queued and the connection marked failed before the reader hears
         // of the error, so the handler's own answer after it is refused.
         output.push_back(Output{PlainAnswer(400, "", service->GetOptions(), secure), true, false});
         failed = true;
         WriteNext(hold);
         IOException failure("Invalid request body: " + error.message());
         FinishBodyRead(hold, &failure, 0);
         return true;
      }
   }
}

void ServerConnection::SetBodyLimit(int64_t limit) {
   std::lock_guard<std::mutex> hold(mutex);
   if (parser && !parser->is_done()) {
      parser->body_limit(static_cast<std::uint64_t>(std::max<int64_t>(limit, 0)));
   }
}

bool ServerConnection::IsBodyDone() {
   std::lock_guard<std::mutex> hold(mutex);
   return parser && parser->is_done();
}

void ServerConnection::FinishBodyRead(std::unique_lock<std::mutex>& hold, Exception* error,
                                      int32_t count) {
   Request::BodyCallback done = std::move(bodyDone);
   bodyDone = nullptr;
   bodyPending = false;
   bodyBuffer = nullptr;
   bool runInline = bodyInline;
   std::shared_ptr<Exception> copy(error != nullptr ? error->Clone() : nullptr);
   hold.unlock();
   if (runInline) {
      done(copy.get(), count);
      return;
   }
   Functor<void> completion = [done, copy, count] { done(copy.get(), count); };
   if (currentRun != nullptr && currentRun->connection == this) {
      currentRun->due.push_back(std::move(completion));
      return;
   }
   Ref<ServerConnection> self(this);
   pool->QueueWork([self, completion] { self->RunCallbacks(completion); });
}

void ServerConnection::RunCallbacks(const Functor<void>& first) {
   RunInOrder(&first, {});
}

void ServerConnection::RunInOrder(const Functor<void>* first, std::vector<Functor<void>> queued) {
   CallbackRun run{this, std::move(queued)};
   CallbackRun* const outer = std::exchange(currentRun, &run);
   size_t started = 0;
   try {
      if (first != nullptr) {
         (*first)();
      }
      while (started < run.due.size()) {
         // Moved out first: a read it starts may add to the list.
         Functor<void> next = std::move(run.due[started++]);
         next();
      }
   } catch (...) {
      currentRun = outer;
      if (started < run.due.size()) {
         std::vector<Functor<void>> rest(std::make_move_iterator(run.due.begin() + started),
                                         std::make_move_iterator(run.due.end()));
         Ref<ServerConnection> self(this);
         pool->QueueWork([self, rest] { self->RunInOrder(nullptr, rest); });
      }
      throw;
   }
   currentRun = outer;
}

void ServerConnection::Send(std::string bytes, bool last, bool keepAlive) {
   std::unique_lock<std::mutex> hold(mutex);
   if (closed) {
      return;
   }
   output.push_back(Output{std::move(bytes), last, keepAlive});
   // The next request is read while this answer is written: its bytes never wait for the
   // write's completion.
   nextRequestDue = nextRequestDue || (last && keepAlive);
   if (System::GetCurrentThreadPool() == nullptr) {
      // Streams and timers start on pool threads only; the output keeps its order meanwhile.
      Ref<ServerConnection> self(this);
      pool->QueueWork([self] {
         std::unique_lock<std::mutex> again(self->mutex);
         self->Kick(again);
      });
      return;
   }
   Kick(hold);
}

void ServerConnection::Kick(std::unique_lock<std::mutex>& hold) {
   if (closed) {
      return;
   }
   WriteNext(hold);
   if (nextRequestDue && !failed && service->IsRunning()) {
      nextRequestDue = false;
      bodyPending = false;
      BeginRequest();
   }
}

bool ServerConnection::HasFailed() {
   std::lock_guard<std::mutex> hold(mutex);
   return failed || closed;
}

void ServerConnection::WriteNext(std::unique_lock<std::mutex>&) {
   if (writing || output.empty() || closed) {
      return;
   }
   writing = true;
   Ref<ServerConnection> self(this);
   const std::string& bytes = output.front().bytes;
   try {
      stream->AsyncWrite(bytes.data(), static_cast<int32_t>(bytes.size()),
                         [self](System::Stream*, Exception* error) { self->OnWritten(error); });
   } catch (const Exception& e) {
      std::shared_ptr<Exception> copy(e.Clone());
      pool->QueueWork([self, copy] { self->OnWritten(copy.get()); });
   }
}

void ServerConnection::OnWritten(Exception* error) {
   std::unique_lock<std::mutex> hold(mutex);
   writing = false;
   if (closed) {
      output.clear();
      return;
   }
   if (error != nullptr || output.empty()) {
      failed = true;
      CloseLocked(hold);
      return;
   }
   Output done = std::move(output.front());
   output.pop_front();
   if (!done.last) {
      WriteNext(hold);
      return;
   }
   // A refusal queued behind a kept-alive answer still goes out; it closes the connection
   // itself.
   if (!done.keepAlive || (failed && output.empty()) || !service->IsRunning()) {
      CloseLocked(hold);
      return;
   }
   WriteNext(hold);
}

void ServerConnection::Close() {
   std::unique_lock<std::mutex> hold(mutex);
   CloseLocked(hold);
}

void ServerConnection::CloseLocked(std::unique_lock<std::mutex>& hold) {
   if (closed) {
      return;
   }
   closed = true;
   // The write under way reads the front answer until its completion, which lets go of it.
   output.erase(writing && !output.empty() ? std::next(output.begin()) : output.begin(),
                output.end());
   if (deadline) {
      deadline->Cancel();
      deadline = nullptr;
   }
   hold.unlock();
   stream->Close();
   service->Forget(this);
   hold.lock();
}

} // namespace Pelion::Http
