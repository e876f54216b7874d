// One accepted connection of the HTTP service: reads requests one at a time, feeds their
// bodies to the handler on demand and writes the responses in order.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/http/HttpSvc.h"
#include "pelion/http/Request.h"
#include "pelion/net/Stream.h"
#include "pelion/system/AsioRequired.h"
#include "pelion/system/ThreadPool.h"

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Pelion::Http {

class HttpSvcImpl;

// The parser and the read buffer belong to the connection lock; every callback handed to a
// caller runs as pool work after the lock is released (a body part that a read completion
// brings runs on that completion's thread). A connection holds its service until
// it closes; the service holds it in its live set until then.
class ServerConnection : public ObjectImpl {
public:
   ServerConnection(HttpSvcImpl* service, System::Stream* stream, System::ThreadPool* pool);

   // Waits for the first request.
   void Start();
   // Closes the stream; pending body reads fail and responses not yet written are lost.
   void Close();

   // The next body bytes of the current request (count 0 at its end), as pool work (on the
   // thread of the read completion that brought them, once it released the lock); with
   // `runInline` on the completing thread once the lock is released (for a callback that only
   // wakes a waiter). A read started inside one of the connection's callbacks (below) that
   // completes at once completes after that callback returned, on the same thread.
   void ReadBody(void* buffer, int32_t length, const Request::BodyCallback& done,
                 bool runInline = false);
   // Runs `first` as a callback of the connection on the calling pool thread, then in order
   // the body completions that became due meanwhile on this thread, each of them a callback
   // too: a part already read reaches its reader without waking another thread. When one
   // throws, those still due run as work of their own and the exception goes on.
   void RunCallbacks(const Functor<void>& first);
   // Before the first body read of the current request.
   void SetBodyLimit(int64_t limit);
   // True once the whole body of the current request was read.
   bool IsBodyDone();
   // Queues response bytes; `last` ends the exchange, after which the connection reads the
   // next request or, without keep-alive, closes. `failed` runs as pool work if the bytes
   // cannot be written.
   void Send(std::string bytes, bool last, bool keepAlive);
   // True once a write failed or the connection closed.
   bool HasFailed();

   const std::string& GetPeer() const { return peer; }
   bool IsSecure() const { return secure; }

private:
   using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

   ~ServerConnection() override;

   void BeginRequest();
   void ReadMore(bool forHeader);
   void OnRead(int32_t count, Exception* error, bool forHeader);
   void OnReadLocked(int32_t count, Exception* error, bool forHeader);
   // Under the lock: parses the header from the buffer; true when it is done or failed.
   void ParseHeader(std::unique_lock<std::mutex>& hold);
   void OnHeader(std::unique_lock<std::mutex>& hold);
   // Under the lock: closes the connection unless the request head is complete by then (the
   // stream's own time-outs count in coarse ticks).
   void ArmDeadline(int64_t timeoutUs);
   void ScheduleDeadlineCheck(int64_t delayUs);
   void OnDeadlineCheck(System::ScheduledItem* fired);
   void Refuse(std::unique_lock<std::mutex>& hold, int32_t status, const std::string& body);
   // Under the lock: moves parsed body bytes into the pending read; false when more input is
   // needed.
   bool FeedBody(std::unique_lock<std::mutex>& hold);
   void FinishBodyRead(std::unique_lock<std::mutex>& hold, Exception* error, int32_t count);
   void RunInOrder(const Functor<void>* first, std::vector<Functor<void>> queued);
   // On a pool thread, under the lock: starts the next write and, after a kept-alive answer,
   // the reading of the next request.
   void Kick(std::unique_lock<std::mutex>& hold);
   void WriteNext(std::unique_lock<std::mutex>& hold);
   void OnWritten(Exception* error);
   void CloseLocked(std::unique_lock<std::mutex>& hold);

   const Ref<HttpSvcImpl> service;
   const Ref<System::Stream> stream;
   System::ThreadPool* const pool;
   std::string peer;
   bool secure = false;

   std::mutex mutex;
   std::optional<Parser> parser;
   std::string input;
   std::vector<char> readBuffer;
   bool reading = false;
   uint64_t requestStartUs = 0;
   bool requestStarted = false;
   bool expectContinue = false;
   // The head must be complete by `deadlineUs` (0: no deadline); `deadline` is the pending
   // check, due at `checkUs`.
   Ref<System::ScheduledItem> deadline;
   uint64_t deadlineUs = 0;
   uint64_t checkUs = 0;

   // The pending body read.
   char* bodyBuffer = nullptr;
   int32_t bodyLength = 0;
   Request::BodyCallback bodyDone;
   bool bodyPending = false;
   bool bodyInline = false;

   struct Output {
      std::string bytes;
      bool last = false;
      bool keepAlive = false;
   };
   std::deque<Output> output;
   bool writing = false;
   bool nextRequestDue = false;
   bool closed = false;
   bool failed = false;
};

} // namespace Pelion::Http
