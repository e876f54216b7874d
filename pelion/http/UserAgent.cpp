// The HTTP client: one request at a time per connection, run as pool work over pooled
// connections, with the message parser reading the response.
#include "pelion/http/UserAgent.h"

#include "pelion/http/ClientMessagesImpl.h"
#include "pelion/http/ConnectionPool.h"
#include "pelion/main/App.h"
#include "pelion/main/LogLevel.h"
#include "pelion/main/ObjectImpl.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Pelion::Http {
namespace http = boost::beast::http;
namespace {

constexpr uint64_t kMaxResponseBody = 256ull * 1024 * 1024;
constexpr uint32_t kMaxResponseHeader = 64 * 1024;

System::ThreadPool* PoolForRequests() {
   System::ThreadPool* pool = System::GetCurrentThreadPool();
   if (pool == nullptr && Service::GetApp() != nullptr) {
      pool = Service::GetApp()->GetThreadPool();
   }
   if (pool == nullptr) {
      throw WrongThreadException();
   }
   return pool;
}

std::string SerializeRequest(ClientRequest* request, ConnectionSpec* spec,
                             const std::string& cookies) {
   http::request<http::string_body> message;
   message.method_string(request->GetMethod());
   message.target(request->GetPath());
   message.version(11);
   message.set(http::field::host, spec->GetHostHeader());
   for (const auto& [name, value] : request->GetHeaders()) {
      message.set(name, value);
   }
   if (!cookies.empty()) {
      message.set(http::field::cookie, cookies);
   }
   message.body() = request->GetBody();
   message.prepare_payload();
   message.keep_alive(true);
   http::request_serializer<http::string_body> serializer(message);
   std::string out;
   boost::beast::error_code error;
   while (!serializer.is_done() && !error) {
      serializer.next(error, [&](boost::beast::error_code&, const auto& buffers) {
         for (auto buffer : boost::beast::buffers_range_ref(buffers)) {
            out.append(static_cast<const char*>(buffer.data()), buffer.size());
         }
         serializer.consume(boost::beast::buffer_bytes(buffers));
      });
   }
   return out;
}

// The outcome of one attempt on one connection.
struct Attempt {
   std::unique_ptr<Exception> error;
   bool anyResponseByte = false;
   bool keepAlive = false;
   Ref<ClientResponse> response;
};

class PendingRequestImpl;

class UserAgentImpl : public UserAgent, public ObjectImpl {
public:
   UserAgentImpl(ConnectionSpec* spec, CookieStore* cookies, ConnectionPool* pool)
       : spec(spec), cookies(cookies), pool(pool) {}

   void StartRequest(ClientRequest* request, const Completion& done,
                     Ref<PendingRequestItem>& out) override;
   void WaitForResponse(PendingRequestItem* item, int64_t timeoutUs,
                        Ref<ClientResponse>& out) override;
   void CloseIdleConnections() override { pool->CloseIdle(spec.Get()); }
   void CreateSibling(CookieStore* other, Ref<UserAgent>& out) override {
      Ref<UserAgentImpl> sibling = new UserAgentImpl(spec.Get(), other, pool.Get());
      sibling->ioTimeoutUs = ioTimeoutUs.load();
      out = sibling;
   }
   CookieStore* GetCookieStore() override { return cookies.Get(); }
   ConnectionSpec* GetConnectionSpec() override { return spec.Get(); }
   void SetConnectionOptions(int32_t maxIdle, int64_t idleTimeoutUs,
                             int64_t newIoTimeoutUs) override {
      pool->SetLimits(maxIdle, idleTimeoutUs);
      ioTimeoutUs = newIoTimeoutUs;
   }
   std::string ToString() const override { return "<UserAgent " + spec->ToString() + ">"; }

   void Run(PendingRequestImpl* item, ClientRequest* request);

private:
   void Exchange(PendingRequestImpl* item, System::Stream* stream, const std::string& bytes,
                 Attempt& attempt);

   const Ref<ConnectionSpec> spec;
   const Ref<CookieStore> cookies;
   const Ref<ConnectionPool> pool;
   std::atomic<int64_t> ioTimeoutUs{-1};
};

class PendingRequestImpl : public PendingRequestItem, public ObjectImpl {
public:
   PendingRequestImpl(const UserAgent::Completion& done, System::ThreadPool* pool)
       : done(done), pool(pool) {}

   void Terminate(Exception* reason) override {
      std::unique_ptr<Exception> copy(reason != nullptr ? reason->Clone()
                                                        : new CanceledException());
      Finish(std::move(copy), nullptr);
   }

   // The first outcome wins; the completion runs on a pool thread, and a connection still
   // attached is closed so that its blocked read ends. False when it had ended.
   bool Finish(std::unique_ptr<Exception> error, ClientResponse* response) {
      Ref<System::Stream> open;
      {
         std::lock_guard<std::mutex> hold(mutex);
         if (ended) {
            return false;
         }
         ended = true;
         outcome = std::shared_ptr<Exception>(std::move(error));
         result = response;
         open = std::move(stream);
         changed.notify_all();
      }
      if (open) {
         open->Close();
      }
      if (done) {
         Ref<PendingRequestImpl> self(this);
         pool->QueueWork(
             [self] { self->done(self->outcome.get(), self->result.Get(), self.Get()); });
      }
      return true;
   }

   // The connection in use, closed by a termination; false once the request ended.
   bool Attach(System::Stream* current) {
      std::lock_guard<std::mutex> hold(mutex);
      if (ended) {
         return false;
      }
      stream = current;
      return true;
   }
   bool HasEnded() {
      std::lock_guard<std::mutex> hold(mutex);
      return ended;
   }

   void Wait(int64_t timeoutUs, Ref<ClientResponse>& out) {
      std::shared_ptr<Exception> error;
      {
         std::unique_lock<std::mutex> hold(mutex);
         auto isEnded = [this] { return ended; };
         if (timeoutUs < 0) {
            changed.wait(hold, isEnded);
         } else if (!changed.wait_for(hold, std::chrono::microseconds(timeoutUs), isEnded)) {
            hold.unlock();
            TimeoutException timeout;
            Terminate(&timeout);
            hold.lock();
         }
         error = outcome;
         out = result;
      }
      if (error) {
         error->Throw();
      }
   }

private:
   const UserAgent::Completion done;
   System::ThreadPool* const pool;
   std::mutex mutex;
   std::condition_variable changed;
   bool ended = false;
   std::shared_ptr<Exception> outcome;
   Ref<ClientResponse> result;
   Ref<System::Stream> stream;
};

void UserAgentImpl::StartRequest(ClientRequest* request, const Completion& done,
                                 Ref<PendingRequestItem>& out) {
   System::ThreadPool* threads = PoolForRequests();
   Ref<PendingRequestImpl> item = new PendingRequestImpl(done, threads);
   Ref<UserAgentImpl> self(this);
   Ref<ClientRequest> held(request);
   threads->QueueWork([self, item, held] { self->Run(item.Get(), held.Get()); });
   out = item;
}

void UserAgentImpl::WaitForResponse(PendingRequestItem* item, int64_t timeoutUs,
                                    Ref<ClientResponse>& out) {
   auto* pending = dynamic_cast<PendingRequestImpl*>(item);
   if (pending == nullptr) {
      throw InvalidArgumentException("not a request of this client");
   }
   pending->Wait(timeoutUs, out);
}

void UserAgentImpl::Run(PendingRequestImpl* item, ClientRequest* request) {
   const std::string bytes = SerializeRequest(request, spec.Get(), cookies->GetCookieHeader());
   for (int round = 0; round < 2 && !item->HasEnded(); ++round) {
      Ref<System::Stream> stream;
      bool reused = false;
      Attempt attempt;
      try {
         pool->Take(spec.Get(), stream, reused);
      } catch (const Exception& e) {
         item->Finish(std::unique_ptr<Exception>(e.Clone()), nullptr);
         return;
      }
      if (!item->Attach(stream.Get())) {
         stream->Close();
         return;
      }
      Exchange(item, stream.Get(), bytes, attempt);
      if (!item->Attach(nullptr)) {
         // Terminated meanwhile: the termination closed the connection.
         return;
      }
      if (!attempt.error) {
         if (attempt.keepAlive) {
            pool->Give(spec.Get(), stream.Get());
         } else {
            stream->Close();
         }
         item->Finish(nullptr, attempt.response.Get());
         return;
      }
      stream->Close();
      // A kept connection the server closed meanwhile fails before any answer: once more on
      // a new one.
      if (!reused || attempt.anyResponseByte) {
         item->Finish(std::move(attempt.error), nullptr);
         return;
      }
   }
}

void UserAgentImpl::Exchange(PendingRequestImpl*, System::Stream* stream, const std::string& bytes,
                             Attempt& attempt) {
   try {
      int64_t timeout = ioTimeoutUs.load();
      stream->SetReadTimeout(timeout, Service::kLogVerbose, "HTTP client");
      stream->SetWriteTimeout(timeout, Service::kLogVerbose, "HTTP client");
      stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
      http::response_parser<http::string_body> parser;
      parser.header_limit(kMaxResponseHeader);
      parser.body_limit(kMaxResponseBody);
      std::string input;
      char buffer[16 * 1024];
      while (!parser.is_done()) {
         int32_t count = stream->Read(buffer, sizeof buffer);
         boost::beast::error_code error;
         if (count <= 0) {
            // An end before any byte would otherwise read as an empty "200 OK".
            if (parser.got_some()) {
               parser.put_eof(error);
            }
            if (!parser.got_some() || error || !parser.is_done()) {
               throw IOException(attempt.anyResponseByte ? "Connection closed in the response"
                                                         : "Connection closed before a response");
            }
            break;
         }
         attempt.anyResponseByte = true;
         input.append(buffer, static_cast<size_t>(count));
         while (!input.empty() && !parser.is_done()) {
            size_t used = parser.put(boost::asio::buffer(input), error);
            input.erase(0, used);
            if (error == http::error::need_more) {
               break;
            }
            if (error == http::error::body_limit) {
               throw IOException("Response body over 256 MiB refused");
            }
            if (error) {
               throw IOException("Invalid HTTP response: " + error.message());
            }
         }
      }
      auto message = parser.release();
      std::vector<std::pair<std::string, std::string>> headers;
      for (const auto& field : message) {
         headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
         if (field.name() == http::field::set_cookie) {
            StoreSetCookie(cookies.Get(), headers.back().second);
         }
      }
      attempt.keepAlive = message.keep_alive() && input.empty();
      attempt.response = new ClientResponseImpl(static_cast<int32_t>(message.result_int()),
                                                std::string(message.reason()), std::move(headers),
                                                std::move(message.body()));
   } catch (const Exception& e) {
      attempt.error.reset(e.Clone());
   }
}

} // namespace

void CreateUserAgent(ConnectionSpec* spec, Ref<UserAgent>& out) {
   Ref<CookieStore> cookies;
   CreateCookieStore(cookies);
   out = new UserAgentImpl(spec, cookies.Get(), GetDefaultConnectionPool());
}

} // namespace Pelion::Http
