// The client stream that connects to what a resolver names.
#include "pelion/net/GenericClientSocket.h"

#include "pelion/core/Log.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/net/AsioErrorMapping.h"
#include "pelion/net/CompletionWaiter.h"
#include "pelion/net/StreamHelpers.h"
#include "pelion/system/IoLogger.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "pelion/system/ThreadPoolWorkBinder.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <string>
#include <utility>

namespace Pelion::System {

namespace {

// Runs a connect as a chain of callbacks: AsyncConnect starts the resolver, OnResolveDone moves on
// to ConnectNext, which tries one socket per call, and OnConnectDone either finishes or returns to
// ConnectNext with the failed socket. The chain ends in FinishConnect, which sets the final state
// and calls the callback. `closeFun` holds what closing means at the current stage: nothing,
// cancelling the resolver, closing the socket being connected, or the generic stream's close.
// `cancelled` carries a close over to the later steps, which check it before going on.
Service::Logger* WarningLogger() {
   Service::Logger* logger = Service::GetDefaultLogger();
   return logger->level >= Service::kLogWarning ? logger : nullptr;
}

void LogCancelled() {
   if (Service::Logger* logger = WarningLogger()) {
      Service::Log(logger, Service::kLogWarning, "Operation cancelled");
   }
}

} // namespace

// `closeFun` starts as an empty function so that CloseLocked can call it before any connect. The
// constructor throws when the calling thread has no current pool.
GenericClientSocket::GenericClientSocket()
    : closeFun([] {}), connectQueue(CurrentPoolOrThrow()->GetCurrentWorkQueue()) {}

// `queue` goes to the generic stream alone; a socket's connect completion runs on the constructing
// thread's current work queue.
GenericClientSocket::GenericClientSocket(WorkQueue* queue)
    : GenericStream(nullptr, queue), closeFun([] {}),
      connectQueue(CurrentPoolOrThrow()->GetCurrentWorkQueue()) {}

GenericClientSocket::~GenericClientSocket() = default;

GenericClientSocket::State GenericClientSocket::GetState() {
   MutexLocker hold(this);
   return state;
}

void GenericClientSocket::SetReceiveBufferSize(int32_t size) {
   MutexLocker hold(this);
   if (state != kNew) {
      throw InvalidStateException();
   }
   if (size < 0) {
      throw InvalidArgumentException("Buffer size must be non-negative");
   }
   // Stored here and applied by ConnectNext to each socket it opens. ConnectNext reads a negative
   // size as "not set", so none may be stored; 0 is passed on to the socket.
   receiveBufferSize = size;
}

void GenericClientSocket::SetSendBufferSize(int32_t size) {
   MutexLocker hold(this);
   if (state != kNew) {
      throw InvalidStateException();
   }
   if (size < 0) {
      throw InvalidArgumentException("Buffer size must be non-negative");
   }
   sendBufferSize = size;
}

void GenericClientSocket::Bind(BindingInfo* binding) {
   MutexLocker hold(this);
   if (state != kNew) {
      throw InvalidStateException();
   }
   // Nothing is bound yet: ConnectNext hands the binding to the resolver for each socket it asks
   // for. A second call before the connect replaces the first.
   localBinding = binding;
   Ref<Service::Logger> logger = GetIoLogger();
   if (IoLogging(logger, Service::kLogVerbose)) {
      Service::Log(logger.Get(), Service::kLogVerbose, "Bind; %1", localBinding);
   }
}

// The callback is queued on the pool, not called from AsyncConnect, which holds the lock while it
// refuses. The error is cloned because the callers pass temporaries. State and `connectFun` are
// left alone, so refusing a second connect does not disturb the running one.
void GenericClientSocket::Refuse(const Exception& error, const ConnectCallback& callback) {
   Ref<GenericClientSocket> self(this);
   CurrentPoolOrThrow()->QueueCompletion(
       error.Clone(), 0,
       [self, callback](Exception* failure, int) { callback(self.Get(), failure); });
}

void GenericClientSocket::AsyncConnect(SocketAddressResolver* resolver,
                                       const ConnectCallback& callback) {
   MutexLocker hold(this);
   if (state == kConnecting) {
      Refuse(InProgressException(), callback);
      return;
   }
   if (state != kNew) {
      Refuse(InvalidStateException(), callback);
      return;
   }
   connectFun = callback;
   state = kConnecting;
   // Resolving starts under the same hold of the lock, so that a Close can only come
   // before (refusing the connect) or after (cancelling the resolution).
   Ref<Service::Logger> logger = GetIoLogger();
   if (IoLogging(logger, Service::kLogVerbose)) {
      Service::Log(logger.Get(), Service::kLogVerbose, "AsyncResolve; %1", resolver);
   }
   Ref<SocketAddressResolver> pending(resolver);
   // Captures plain `this`, since a counted reference stored in the object's own member would keep
   // the object alive. The resolver's handler below holds a counted one, so the object lasts until
   // the resolution completes.
   closeFun = [this, pending] {
      cancelled = true;
      pending->Cancel();
   };
   Ref<GenericClientSocket> self(this);
   resolver->AsyncResolve([self, pending](const boost::system::error_code& error) {
      self->OnResolveDone(pending, error);
   });
}

void GenericClientSocket::Connect(SocketAddressResolver* resolver) {
   // The callback holds its own reference, so the waiter stays valid whichever side finishes last.
   // A refusal arrives through the same callback and is thrown by Wait.
   Ref<CompletionWaiter> waiter = new CompletionWaiter();
   AsyncConnect(resolver,
                [waiter](GenericClientSocket*, Exception* error) { waiter->Complete(error); });
   waiter->Wait();
}

// Sets kClosed at once, even during a connect; the pending step then finds `cancelled` set and
// ends with the aborted error. Before any connect, this merely makes a later AsyncConnect fail
// with InvalidStateException.
void GenericClientSocket::CloseLocked() {
   closeFun();
   state = kClosed;
}

void GenericClientSocket::OnResolveDone(const Ref<SocketAddressResolver>& resolver,
                                        const boost::system::error_code& error) {
   // Tested before `error`, so a close is reported as aborted whatever the resolver answered, even
   // success.
   if (cancelled) {
      LogCancelled();
      FinishConnect(boost::asio::error::operation_aborted, nullptr);
      return;
   }
   Ref<Service::Logger> logger = GetIoLogger();
   if (IoLogging(logger, Service::kLogTrivia)) {
      Service::Log(logger.Get(), Service::kLogTrivia, "AsyncResolve done; %1, e: %2(%3)", resolver,
                   error.message(), ErrorCodeText(error));
   }
   if (error) {
      if (Service::Logger* warning = WarningLogger()) {
         Service::Log(warning, Service::kLogWarning, "Failed to resolve address; %1, e: %2(%3)",
                      resolver, error.message(), ErrorCodeText(error));
      }
      FinishConnect(error, nullptr);
      return;
   }
   ConnectNext(resolver, boost::system::error_code(), nullptr);
}

// Makes one attempt, after closing the socket of the attempt before. `lastError` is what the
// caller gets once the resolver has no more sockets. A failed connect replaces it, while a failed
// open keeps an earlier one: if two endpoints fail to connect, the second error is reported; if
// both fail to open, the first is.
void GenericClientSocket::ConnectNext(const Ref<SocketAddressResolver>& resolver,
                                      boost::system::error_code lastError,
                                      const Ref<StreamSocketObject>& previous) {
   Ref<Service::Logger> logger = GetIoLogger();
   if (previous) {
      if (IoLogging(logger, Service::kLogVerbose)) {
         Service::Log(logger.Get(), Service::kLogVerbose, "Close; %1", previous);
      }
      previous->Close();
   }
   if (cancelled) {
      LogCancelled();
      FinishConnect(boost::asio::error::operation_aborted, nullptr);
      return;
   }
   Ref<StreamSocketObject> socket;
   try {
      if (!resolver->NextSocket(localBinding.Get(), socket)) {
         FinishConnect(lastError, nullptr);
         return;
      }
   } catch (const boost::system::system_error& failure) {
      if (Service::Logger* warning = WarningLogger()) {
         Service::Log(warning, Service::kLogWarning, "Failed to create socket; e: %1(%2)",
                      failure.code().message(), failure.code().value());
      }
      // A failure to create a socket ends the whole connect, unlike a failure to open one, after
      // which the next endpoint is tried.
      FinishConnect(failure.code(), nullptr);
      return;
   }
   try {
      socket->Open();
      if (IoLogging(logger, Service::kLogVerbose)) {
         Service::Log(logger.Get(), Service::kLogVerbose, "Opened; %1", socket);
      }
      // The sizes are set between opening and connecting, because TCP settles its window scaling
      // during the handshake.
      if (receiveBufferSize >= 0) {
         socket->SetReceiveBufferSize(receiveBufferSize);
      }
      if (sendBufferSize >= 0) {
         socket->SetSendBufferSize(sendBufferSize);
      }
      if (IoLogging(logger, Service::kLogVerbose)) {
         Service::Log(logger.Get(), Service::kLogVerbose, "AsyncConnect; %1, %2", resolver, socket);
      }
      {
         // Testing `cancelled`, replacing `closeFun` and starting the connect happen under one
         // hold of the lock. A close therefore comes either before, and is seen here, or after,
         // and closes this socket; in between it would cancel the finished resolution and leave
         // the connect running.
         MutexLocker hold(this);
         if (!cancelled) {
            closeFun = [this, socket] {
               cancelled = true;
               socket->Close();
            };
            Ref<GenericClientSocket> self(this);
            socket->AsyncConnect(GetCurrentWorkBinder()->Bind(
                kCompletionBindKind, connectQueue.Get(),
                ThreadPoolWorkBinder::Handler(
                    [self, resolver, socket](const boost::system::error_code& error) {
                       self->OnConnectDone(resolver, socket, error);
                    })));
            return;
         }
      }
      LogCancelled();
      // Reached when a close came while the socket was being opened. The socket is passed along so
      // that FinishConnect closes it.
      FinishConnect(boost::asio::error::operation_aborted, socket);
   } catch (const boost::system::system_error& failure) {
      const boost::system::error_code& error = failure.code();
      if (Service::Logger* warning = WarningLogger()) {
         Service::Log(warning, Service::kLogWarning, "Failed to open socket; %1, e: %2(%3)", socket,
                      error.message(), ErrorCodeText(error));
      }
      // The first error met is the one reported when every endpoint fails this way.
      const boost::system::error_code next = lastError ? lastError : error;
      Ref<GenericClientSocket> self(this);
      // The next attempt is queued, not called, so a row of endpoints that fail to open does not
      // nest one call in another. The failed socket goes along as `previous` and is closed there.
      CurrentPoolOrThrow()->QueueCompletion(nullptr, 0,
                                            [self, resolver, next, socket](Exception*, int) {
                                               self->ConnectNext(resolver, next, socket);
                                            });
   }
}

void GenericClientSocket::OnConnectDone(const Ref<SocketAddressResolver>& resolver,
                                        const Ref<StreamSocketObject>& socket,
                                        const boost::system::error_code& error) {
   Ref<Service::Logger> logger = GetIoLogger();
   if (IoLogging(logger, Service::kLogTrivia)) {
      Service::Log(logger.Get(), Service::kLogTrivia, "AsyncConnect done; %1, e: %2(%3)", socket,
                   error.message(), ErrorCodeText(error));
   }
   if (error) {
      if (Service::Logger* warning = WarningLogger()) {
         Service::Log(warning, Service::kLogWarning, "Failed to connect socket; %1, e: %2(%3)",
                      socket, error.message(), ErrorCodeText(error));
      }
      ConnectNext(resolver, error, socket);
      return;
   }
   FinishConnect(error, socket);
}

// Both parameters are copies because they change here: after a close, a success becomes the
// aborted error and its socket is closed and dropped. From then on a non-null socket means
// connected.
void GenericClientSocket::FinishConnect(boost::system::error_code error,
                                        Ref<StreamSocketObject> socket) {
   ConnectCallback callback;
   std::shared_ptr<Exception> failure;
   {
      MutexLocker hold(this);
      // A Close that came after the connect succeeded but before this point wins.
      if (!error && cancelled) {
         error = boost::asio::error::operation_aborted;
      }
      if (error && socket) {
         Ref<Service::Logger> logger = GetIoLogger();
         if (IoLogging(logger, Service::kLogVerbose)) {
            Service::Log(logger.Get(), Service::kLogVerbose, "Close; %1", socket);
         }
         socket->Close();
         socket = nullptr;
      }
   }
   if (error) {
      ErrorCodeToException(error, failure);
   }
   {
      MutexLocker hold(this);
      // The qualified call runs the base version. An unqualified one would reach this class's
      // CloseLocked, which calls `closeFun` again and would never end.
      closeFun = [this] { GenericStream::CloseLocked(); };
      callback = std::move(connectFun);
      // A moved-from function has an unspecified content, so the member is cleared explicitly;
      // this also lets go of what the callback captured.
      connectFun = nullptr;
      if (socket) {
         SetIoObject(socket.Get());
         IgnoreEndOfFile();
         state = kConnected;
      } else {
         state = kClosed;
      }
   }
   // Called after the lock is released. `failure` belongs to this call, so a callback that needs
   // the exception later has to clone it, as CompletionWaiter does; the pointer is null on
   // success.
   if (callback) {
      callback(this, failure.get());
   }
}

} // namespace Pelion::System
