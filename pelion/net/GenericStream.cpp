// The generic stream: the stream operations over a transport object.
#include "pelion/net/GenericStream.h"

#include "pelion/core/Log.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/net/AsioErrorMapping.h"
#include "pelion/net/StreamHelpers.h"
#include "pelion/system/IoLogger.h"
#include "pelion/system/ThreadPoolWorkBinder.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>

namespace Pelion::System {

namespace {

WorkQueue* CurrentWorkQueue() {
   return CurrentPoolOrThrow()->GetCurrentWorkQueue();
}

bool IsInterrupted(const boost::system::error_code& error) {
   return error == boost::system::error_code(EINTR, boost::system::system_category());
}

} // namespace

// The other constructors delegate here. The queue is where the completions of asynchronous
// transfers run.
GenericStream::GenericStream(StreamIoObject* io, WorkQueue* queue)
    : ioObject(io), workQueue(queue), ioLogger(GetIoLogger()) {}

GenericStream::GenericStream(StreamIoObject* io) : GenericStream(io, CurrentWorkQueue()) {}

// Without a transport the stream refuses operations until SetIoObject supplies one.
GenericStream::GenericStream() : GenericStream(nullptr, CurrentWorkQueue()) {}

GenericStream::~GenericStream() {
   // Calls the non-virtual part directly: in a destructor a virtual CloseLocked would not reach a
   // derived class's override anyway.
   CloseTransport();
}

void GenericStream::SetIoObject(StreamIoObject* io) {
   ioObject = io;
}

// Replaces the former list rather than adding to it.
void GenericStream::SetIgnoredReadErrors(const boost::system::error_code* codes, size_t count) {
   ignoredReadErrors.assign(codes, codes + count);
}

void GenericStream::GetIgnoredReadErrors(std::vector<boost::system::error_code>& out) const {
   out = ignoredReadErrors;
}

// A read that ends with this code then reports success with the bytes it got, which is 0 at the
// end of the stream.
void GenericStream::IgnoreEndOfFile() {
   const boost::system::error_code endOfFile = boost::asio::error::eof;
   SetIgnoredReadErrors(&endOfFile, 1);
}

bool GenericStream::IsIgnoredReadError(const boost::system::error_code& error) const {
   for (const boost::system::error_code& ignored : ignoredReadErrors) {
      if (ignored == error) {
         return true;
      }
   }
   return false;
}

std::string GenericStream::ToString() const {
   return ioObject ? ioObject->ToString() : std::string("(null)");
}

int32_t GenericStream::GetNativeHandle() {
   return ioObject ? ioObject->GetNativeHandle() : -1;
}

void GenericStream::QueryBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                                     Ref<BindingInfo>& peer) {
   {
      // Under the lock Close takes: the ends are read from the descriptor it closes.
      MutexLocker hold(this);
      if (ioObject && ioObject->QueryBindingInfo(type, local, peer)) {
         return;
      }
   }
   // Reached without a transport, or when the transport does not answer for this type. The stream
   // lock is already released here.
   StreamBase::QueryBindingInfo(type, local, peer);
}

void GenericStream::Close() {
   MutexLocker hold(this);
   // Virtual and called with the lock held, so a derived stream can add its own close actions
   // under the same lock.
   CloseLocked();
}

void GenericStream::CloseLocked() {
   CloseTransport();
}

void GenericStream::CloseTransport() {
   if (Tracing(Service::kLogVerbose)) {
      Service::Log(ioLogger.Get(), Service::kLogVerbose, "Close; %1", ioObject);
   }
   // The check makes a repeated close harmless. The transport object stays set, so ToString still
   // describes it, and StartOperation recognises the closed state through IsOpen.
   if (ioObject && ioObject->IsOpen()) {
      ioObject->Close();
   }
}

// Call with the stream lock held. On true the direction is marked in progress, and the caller must
// see to it that it becomes idle again. Reads and writes have separate states, so one of each may
// run at once. The transport is checked first, so a closed stream refuses with TimeoutException
// even while an operation is pending.
bool GenericStream::StartOperation(bool isRead, std::shared_ptr<Exception>& refusal) {
   if (!ioObject || !ioObject->IsOpen()) {
      refusal = std::make_shared<TimeoutException>();
      return false;
   }
   OpState& op = isRead ? readOp : writeOp;
   if (!CheckNotInProgress(op, refusal)) {
      return false;
   }
   MarkInProgress(op);
   return true;
}

// Queued rather than called, because AcceptAsync comes here with the stream lock held. The clone
// outlives the caller's temporary, and `self` keeps the stream alive until the callback has run.
void GenericStream::ReportFailure(const Exception& error, const WriteCallback& callback) {
   Ref<GenericStream> self(this);
   CurrentPoolOrThrow()->QueueCompletion(
       error.Clone(), 0,
       [self, callback](Exception* failure, int) { callback(self.Get(), failure); });
}

void GenericStream::ReportFailure(const Exception& error, const ReadCallback& callback) {
   Ref<GenericStream> self(this);
   CurrentPoolOrThrow()->QueueCompletion(
       error.Clone(), 0,
       [self, callback](Exception* failure, int) { callback(self.Get(), failure, 0); });
}

// Check, mark and store happen under one lock hold, so two threads cannot both claim a direction.
// True obliges the caller to start the transfer; false means the callback has been queued with the
// refusal.
template <typename Callback>
bool GenericStream::AcceptAsync(bool isRead, int32_t length, const Callback& callback,
                                Callback& stored, const char* trace) {
   MutexLocker hold(this);
   std::shared_ptr<Exception> refusal;
   if (!StartOperation(isRead, refusal)) {
      ReportFailure(*refusal, callback);
      return false;
   }
   if (Tracing(Service::kLogTrivia)) {
      Service::Log(ioLogger.Get(), Service::kLogTrivia, trace, ioObject, length);
   }
   // Stored only after the checks, so a refused call does not overwrite the callback of the
   // operation in progress.
   stored = callback;
   return true;
}

void GenericStream::AsyncWrite(const char* buffer, int32_t length, const WriteCallback& callback) {
   // Length 0 is accepted here, unlike in the blocking Write, and becomes a wait until the
   // transport is writable. A negative length has to stop here, since the later cast to size_t
   // would make it huge.
   if (length < 0) {
      ReportFailure(InvalidArgumentException("Write buffer length must be positive"), callback);
   } else if (AcceptAsync(false, length, callback, writeFun, "AsyncWrite; %1, bytes: %2")) {
      // The cast only fits the parameter shared with reads; StartTransfer makes the pointer const
      // again before writing. The data is not copied here, so the buffer must stay valid until the
      // callback.
      StartTransfer(false, const_cast<char*>(buffer), length);
   }
}

void GenericStream::AsyncRead(char* buffer, int32_t size, const ReadCallback& callback) {
   if (size < 0) {
      ReportFailure(InvalidArgumentException("Read buffer size must be non-negative"), callback);
   } else if (AcceptAsync(true, size, callback, readFun, "AsyncRead; %1, bytes: %2")) {
      StartTransfer(true, buffer, size);
   }
}

// With the direction marked in progress and its callback stored, but without the stream lock,
// which the completion takes: a completion that comes at once need not wait for the starter.
// The transport orders the start with a concurrent close. A failure to start leaves the
// direction idle again.
void GenericStream::StartTransfer(bool isRead, char* buffer, int32_t length) {
   OpState& op = isRead ? readOp : writeOp;
   try {
      ThreadPoolWorkBinder* binder = GetCurrentWorkBinder();
      // Each handler takes its own reference to the stream rather than a copy of a local one:
      // an increment and a decrement fewer per transfer.
      if (length == 0) {
         // An empty transfer serves as a readiness wait and completes with 0 bytes.
         ThreadPoolWorkBinder::Handler ready = binder->Bind(
             kCompletionBindKind, workQueue.Get(),
             ThreadPoolWorkBinder::Handler(
                 [self = Ref<GenericStream>(this), isRead](const boost::system::error_code& error) {
                    self->OnTransferDone(isRead, error, 0, true);
                 }));
         try {
            if (isRead) {
               ioObject->AsyncWaitReadable(std::move(ready));
            } else {
               ioObject->AsyncWaitWritable(std::move(ready));
            }
            // The wait has been started and its handler will complete the operation, so the
            // transfer below must not start too.
            return;
         } catch (const NotSupportedException&) {
            // No readiness waits (TLS, pipes of commands): a transfer of nothing instead.
         }
      }
      // Also reached with length 0 when the transport has no readiness waits. The first handler
      // was given away by the move, so a new one is bound.
      StreamIoObject::TransferCompletion done =
          binder->Bind(kCompletionBindKind, workQueue.Get(),
                       ThreadPoolWorkBinder::TransferHandler(
                           [self = Ref<GenericStream>(this),
                            isRead](const boost::system::error_code& error, size_t bytes) {
                              self->OnTransferDone(isRead, error, bytes, false);
                           }));
      if (isRead) {
         ioObject->AsyncReadSome(boost::asio::buffer(buffer, static_cast<size_t>(length)),
                                 std::move(done));
      } else {
         ioObject->AsyncWrite(
             boost::asio::buffer(static_cast<const char*>(buffer), static_cast<size_t>(length)),
             std::move(done));
      }
   } catch (...) {
      MutexLocker hold(this);
      op.state = kIdle;
      if (isRead) {
         readFun = nullptr;
      } else {
         writeFun = nullptr;
      }
      throw;
   }
}

void GenericStream::OnTransferDone(bool isRead, const boost::system::error_code& error,
                                   size_t bytes, bool readyWait) {
   if (Tracing(Service::kLogTrivia)) {
      Service::Log(ioLogger.Get(), Service::kLogTrivia,
                   isRead ? "AsyncRead done; %1, e: %2(%3), bytes: %4, readReadyCb: %5"
                          : "AsyncWrite done; %1, e: %2(%3), bytes: %4, writeReadyCb: %5",
                   ioObject, error.message(), ErrorCodeText(error), static_cast<uint64_t>(bytes),
                   readyWait);
   }
   std::shared_ptr<Exception> failure;
   // The ignored codes apply to reads alone; the same code on a write is still a failure. An
   // ignored end of file gives a null failure and 0 bytes.
   if (error && !(isRead && IsIgnoredReadError(error))) {
      ErrorCodeToException(error, failure);
   }
   // The narrowing fits, because the requested length was itself an int32_t.
   CompleteOperation(isRead, static_cast<int32_t>(bytes), failure.get());
}

// Marks the direction under the lock but releases it before the transfer, so Close can take the
// lock while the caller blocks. Unlike the asynchronous path, a refusal is thrown here.
void GenericStream::BeginBlocking(bool isRead, int32_t length, const char* trace) {
   {
      MutexLocker hold(this);
      std::shared_ptr<Exception> refusal;
      if (!StartOperation(isRead, refusal)) {
         refusal->Throw();
      }
   }
   if (Tracing(Service::kLogTrivia)) {
      Service::Log(ioLogger.Get(), Service::kLogTrivia, trace, ioObject, length);
   }
}

// Turns the outcome into a code so that callers can restore their state before throwing; a default
// code means success. Only an interrupted call is repeated.
template <typename Transfer>
boost::system::error_code GenericStream::RetryInterrupted(const Transfer& transfer) {
   for (;;) {
      try {
         transfer();
         return boost::system::error_code();
      } catch (const boost::system::system_error& failure) {
         if (!IsInterrupted(failure.code())) {
            return failure.code();
         }
      }
   }
}

void GenericStream::Write(const char* buffer, int32_t length) {
   if (length <= 0) {
      throw InvalidArgumentException("Write buffer length must be positive");
   }
   BeginBlocking(false, length, "Write; %1, bytes: %2");
   boost::system::error_code error = RetryInterrupted(
       [&] { ioObject->Write(boost::asio::buffer(buffer, static_cast<size_t>(length))); });
   if (Tracing(Service::kLogTrivia)) {
      Service::Log(ioLogger.Get(), Service::kLogTrivia, "Write done; e: %1(%2)", error.message(),
                   ErrorCodeText(error));
   }
   MutexLocker hold(this);
   writeOp.state = kIdle;
   // Expiry is checked before the outcome, so an expired write reports TimeoutException whether
   // the transfer succeeded or failed.
   if (HasExpired(writeOp)) {
      throw TimeoutException();
   }
   // Re-armed also after a failure, so that a later write gets its whole time-out.
   Rearm(writeOp);
   ThrowIfError(error);
}

int32_t GenericStream::Read(char* buffer, int32_t size) {
   if (size < 0) {
      throw InvalidArgumentException("Read buffer size must be non-negative");
   }
   BeginBlocking(true, size, "Read; %1, bytes: %2");
   // Stays 0 when ReadSome throws, which is the count returned for an ignored end of file.
   int32_t count = 0;
   boost::system::error_code error = RetryInterrupted(
       [&] { count = ioObject->ReadSome(boost::asio::buffer(buffer, static_cast<size_t>(size))); });
   if (Tracing(Service::kLogTrivia)) {
      Service::Log(ioLogger.Get(), Service::kLogTrivia, "Read done; e: %1(%2), bytes: %3",
                   error.message(), ErrorCodeText(error), count);
   }
   MutexLocker hold(this);
   readOp.state = kIdle;
   // Here the outcome comes before the expiry check, the reverse of Write: bytes already read are
   // returned even if the time-out has passed meanwhile.
   if (!error || IsIgnoredReadError(error)) {
      Rearm(readOp);
      return count;
   }
   // An expired read reports the time-out in place of the error the transfer ended with.
   if (HasExpired(readOp)) {
      throw TimeoutException();
   }
   Rearm(readOp);
   ThrowIfError(error);
   return count;
}

} // namespace Pelion::System
