// The HTTP client: one request at a time per connection over pooled connections; each
// request moves on from connect, write and read completions, so none holds a pool thread
// while it waits on the network.
#include "pelion/http/UserAgent.h"

#include "pelion/core/ObjectImpl.h"
#include "pelion/http/ClientExchange.h"
#include "pelion/http/ConnectionPool.h"
#include "pelion/main/App.h"
#include "pelion/system/BlockingRegion.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace Pelion::Http {
namespace http = boost::beast::http;
namespace {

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

   const Ref<ConnectionSpec> spec;
   const Ref<CookieStore> cookies;
   const Ref<ConnectionPool> pool;
   std::atomic<int64_t> ioTimeoutUs{-1};
};

// A request and its attempts: an idle connection or a new one, the exchange on it, and once
// more on another connection when a reused one failed before any answer.
class PendingRequestImpl : public PendingRequestItem, public ObjectImpl {
public:
   PendingRequestImpl(UserAgentImpl* agent, const UserAgent::Completion& done,
                      System::ThreadPool* pool, std::string bytes)
       : agent(agent), done(done), pool(pool),
         bytes(std::make_shared<const std::string>(std::move(bytes))) {}

   void Terminate(Exception* reason) override {
      std::unique_ptr<Exception> copy(reason != nullptr ? reason->Clone()
                                                        : new CanceledException());
      Finish(std::move(copy), nullptr);
   }

   // Starts the next attempt; call on a pool thread.
   void Begin() {
      Ref<System::Stream> idle;
      reused = agent->pool->TakeIdle(agent->spec.Get(), idle);
      if (reused) {
         if (Attach(idle.Get())) {
            Exchange(idle.Get());
         }
         return;
      }
      Ref<PendingRequestImpl> self(this);
      try {
         agent->spec->AsyncConnect([self](System::Stream* opened) { self->Attach(opened); },
                                   [self](Exception* error, System::Stream* connected) {
                                      self->Connected(error, connected);
                                   });
      } catch (const Exception& e) {
         Finish(std::unique_ptr<Exception>(e.Clone()), nullptr);
      }
   }

   void Wait(int64_t timeoutUs, Ref<ClientResponse>& out) {
      std::optional<System::BlockingRegion> blocking;
      if (!HasEnded()) {
         try {
            blocking.emplace("waiting for the response of " + agent->spec->ToString(), pool);
         } catch (System::BlockingCallRefusedException& refused) {
            // Nobody would take the answer.
            Terminate(&refused);
            throw;
         }
      }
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
   bool HasEnded() {
      std::lock_guard<std::mutex> hold(mutex);
      return ended;
   }

   // The first outcome wins; the completion runs as pool work, and a connection still
   // attached is closed so that its pending operation ends. False when it had ended.
   bool Finish(std::unique_ptr<Exception> error, ClientResponse* response) {
      Ref<System::Stream> open;
      // Given up with its run: a completion that holds its caller, which holds this request,
      // would otherwise keep both alive.
      UserAgent::Completion callback;
      {
         std::lock_guard<std::mutex> hold(mutex);
         if (ended) {
            return false;
         }
         ended = true;
         outcome = std::shared_ptr<Exception>(std::move(error));
         result = response;
         open = std::move(stream);
         callback.swap(done);
         changed.notify_all();
      }
      if (open) {
         open->Close();
      }
      if (callback) {
         Ref<PendingRequestImpl> self(this);
         pool->QueueWork(
             [self, callback] { callback(self->outcome.get(), self->result.Get(), self.Get()); });
      }
      return true;
   }

   // The connection in use, which a termination closes; a request that ended closes it at
   // once and answers false.
   bool Attach(System::Stream* current) {
      {
         std::lock_guard<std::mutex> hold(mutex);
         if (!ended) {
            stream = current;
            return true;
         }
      }
      current->Close();
      return false;
   }
   // Takes the connection back from the request; false when a termination closed it.
   bool Detach() {
      std::lock_guard<std::mutex> hold(mutex);
      stream = nullptr;
      return !ended;
   }

   void Connected(Exception* error, System::Stream* connected) {
      if (error != nullptr) {
         // A new connection that cannot be made is not tried again.
         Finish(std::unique_ptr<Exception>(error->Clone()), nullptr);
         return;
      }
      agent->pool->CountCreated();
      if (Attach(connected)) {
         Exchange(connected);
      }
   }

   void Exchange(System::Stream* current) {
      Ref<PendingRequestImpl> self(this);
      Ref<ClientExchange> exchange =
          new ClientExchange(current, bytes, agent->cookies.Get(),
                             [self](ClientExchange* ended) { self->Exchanged(ended); });
      exchange->Start(agent->ioTimeoutUs.load());
   }

   void Exchanged(ClientExchange* exchange) {
      Ref<System::Stream> current(exchange->GetStream());
      if (!Detach()) {
         return;
      }
      if (exchange->GetError() == nullptr) {
         if (exchange->CanKeepAlive()) {
            agent->pool->Give(agent->spec.Get(), current.Get());
         } else {
            current->Close();
         }
         Finish(nullptr, exchange->GetResponse());
         return;
      }
      current->Close();
      // A kept connection the server closed meanwhile fails before any answer: once more on
      // another. Whatever fails then ends the request.
      if (reused && !exchange->GotResponseBytes() && !retried) {
         retried = true;
         Begin();
         return;
      }
      Finish(std::unique_ptr<Exception>(exchange->GetError()->Clone()), nullptr);
   }

   const Ref<UserAgentImpl> agent;
   // Until the request ends.
   UserAgent::Completion done;
   System::ThreadPool* const pool;
   const std::shared_ptr<const std::string> bytes;
   // Only the attempt in progress uses these: one step runs at a time.
   bool reused = false;
   bool retried = false;

   std::mutex mutex;
   std::condition_variable changed;
   bool ended = false;
   std::shared_ptr<Exception> outcome;
   Ref<ClientResponse> result;
   Ref<System::Stream> stream;
};

void UserAgentImpl::StartRequest(ClientRequest* request, const Completion& done,
                                 Ref<PendingRequestItem>& out) {
   System::ThreadPool* threads = Service::GetWorkPool();
   Ref<PendingRequestImpl> item = new PendingRequestImpl(
       this, done, threads, SerializeRequest(request, spec.Get(), cookies->GetCookieHeader()));
   out = item;
   // Starting only queues operations, so a thread of the pool starts at once; another thread
   // cannot make the pool's streams.
   if (System::GetCurrentThreadPool() == threads) {
      item->Begin();
   } else {
      threads->QueueWork([item] { item->Begin(); });
   }
}

void UserAgentImpl::WaitForResponse(PendingRequestItem* item, int64_t timeoutUs,
                                    Ref<ClientResponse>& out) {
   auto* pending = dynamic_cast<PendingRequestImpl*>(item);
   if (pending == nullptr) {
      throw InvalidArgumentException("not a request of this client");
   }
   pending->Wait(timeoutUs, out);
}

} // namespace

void CreateUserAgent(ConnectionSpec* spec, Ref<UserAgent>& out) {
   Ref<CookieStore> cookies;
   CreateCookieStore(cookies);
   out = new UserAgentImpl(spec, cookies.Get(), GetDefaultConnectionPool());
}

} // namespace Pelion::Http
