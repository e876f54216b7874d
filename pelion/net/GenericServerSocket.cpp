// The server socket that listens on every endpoint a resolver yields.
#include "pelion/net/GenericServerSocket.h"

#include "pelion/core/Log.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/net/AsioErrorMapping.h"
#include "pelion/net/CompletionWaiter.h"
#include "pelion/net/GenericStream.h"
#include "pelion/net/StreamHelpers.h"
#include "pelion/system/IoLogger.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "pelion/system/ThreadPoolWorkBinder.h"

#include <boost/system/system_error.hpp>

#include <cerrno>
#include <functional>
#include <memory>
#include <utility>

namespace Pelion::System {

namespace {

// Checks the logger and its level first, so `what` is formatted only when verbose I/O logging is
// on.
void TraceVerbose(const char* format, const Object* what) {
   Ref<Service::Logger> logger = GetIoLogger();
   if (IoLogging(logger, Service::kLogVerbose)) {
      Service::Log(logger.Get(), Service::kLogVerbose, format, what);
   }
}

// Compares the category besides the number, because the same number in another category means a
// different error.
bool IsSystemError(const boost::system::system_error& failure, int value) {
   return failure.code().category() == boost::system::system_category() &&
          failure.code().value() == value;
}

// Accept keeps the stream of the connection besides the outcome.
class AcceptWaiter : public CompletionWaiter {
public:
   // Stores the stream and completes under one hold of the lock, so a thread that wakes from the
   // wait finds the stream already there.
   void Complete(const Exception* error, Stream* accepted) {
      MutexLocker hold(this);
      stream = accepted;
      CompleteLocked(error);
   }
   Ref<Stream> TakeStream() {
      MutexLocker hold(this);
      return std::move(stream);
   }

private:
   Ref<Stream> stream;
};

} // namespace

// One listening socket: at most one accept in progress; its lock guards the accept state.
class GenericServerSocket::Acceptor : public LockableObjectImpl {
public:
   using Done = std::function<void(const boost::system::error_code&, const Ref<StreamSocketObject>&,
                                   Acceptor*)>;

   // Completions of this acceptor go to the work queue current where it is constructed, which is
   // in Bind. The accepted streams use the server's queue instead, taken when the server was
   // constructed, so the two may differ.
   Acceptor(SocketAcceptorObject* acceptorObject, SocketAddressResolver::SocketFactory factory,
            int32_t priority)
       : acceptorObject(acceptorObject), socketFactory(std::move(factory)), priority(priority),
         workQueue(CurrentPoolOrThrow()->GetCurrentWorkQueue()) {}

   // A system_error from either step passes through to Bind, which decides whether the endpoint is
   // skipped or the whole bind fails.
   void Open() {
      acceptorObject->Open();
      TraceVerbose("Opened; %1", acceptorObject.Get());
      TraceVerbose("BindAndListen; %1", acceptorObject.Get());
      acceptorObject->BindAndListen();
   }

   // False while an accept is in progress.
   bool AsyncAccept(const Done& handler) {
      MutexLocker hold(this);
      if (accepting) {
         return false;
      }
      Ref<StreamSocketObject> socket;
      // Each accept gets a fresh socket object, since the one before it went to the stream of its
      // connection.
      socketFactory(socket);
      TraceVerbose("AsyncAccept;  %1", acceptorObject.Get());
      // The completion, not the acceptor, carries `handler` (which holds the server): a
      // completion the pool drops unrun at its end then lets the server and its acceptors go.
      Ref<Acceptor> self(this);
      acceptorObject->AsyncAccept(
          socket.Get(),
          GetCurrentWorkBinder()->Bind(kCompletionBindKind, workQueue.Get(),
                                       ThreadPoolWorkBinder::Handler(
                                           [self, handler](const boost::system::error_code& error) {
                                              self->OnAccepted(error, handler);
                                           })));
      // Set only after the start has succeeded, so a start that throws leaves the acceptor idle.
      // The lock is still held, so a completion on another thread waits in OnAccepted and cannot
      // clear the flag before it is set.
      accepting = true;
      // Keeps a reference to the socket object while the accept is in progress; OnAccepted takes
      // it back.
      pendingSocket = socket;
      return true;
   }

   std::string ToString() const override { return acceptorObject->ToString(); }

   // These three are const and set at construction, so the server reads them without taking the
   // acceptor's lock.
   const Ref<SocketAcceptorObject> acceptorObject;
   const SocketAddressResolver::SocketFactory socketFactory;
   const int32_t priority;

private:
   // Returns the acceptor to idle and drops its lock before calling the handler, so an accept that
   // the handler leads to can start on this acceptor again. The socket object is passed on after a
   // failure too.
   void OnAccepted(const boost::system::error_code& error, const Done& handler) {
      Ref<StreamSocketObject> socket;
      {
         MutexLocker hold(this);
         socket = std::move(pendingSocket);
         accepting = false;
      }
      Ref<Service::Logger> logger = GetIoLogger();
      if (IoLogging(logger, Service::kLogTrivia)) {
         Service::Log(logger.Get(), Service::kLogTrivia, "AsyncAccept done; %1, e: %2(%3), %4",
                      socket, error.message(), ErrorCodeText(error), acceptorObject);
      }
      if (error) {
         Service::Logger* warning = Service::GetDefaultLogger();
         if (warning->level >= Service::kLogWarning) {
            Service::Log(warning, Service::kLogWarning,
                         "Failed to accept connection; %1, e: %2(%3)", acceptorObject,
                         error.message(), ErrorCodeText(error));
         }
      }
      if (handler) {
         handler(error, socket, this);
      }
   }

   bool accepting = false;
   Ref<StreamSocketObject> pendingSocket;
   // Where the accept completion is bound to run.
   const Ref<WorkQueue> workQueue;
};

GenericServerSocket::GenericServerSocket()
    : workQueue(CurrentPoolOrThrow()->GetCurrentWorkQueue()) {}

GenericServerSocket::~GenericServerSocket() = default;

// Collects the listening sockets in a local list and hands it to the server only at the end, so an
// exception on the way leaves `acceptors` empty and Bind can be called again. Close does not empty
// the list, so a bound server stays bound for this check even after it.
void GenericServerSocket::Bind(SocketAddressResolver* resolver) {
   MutexLocker hold(this);
   if (!acceptors.empty()) {
      throw AlreadyInitializedException();
   }
   TraceVerbose("Resolve; %1", resolver);
   try {
      resolver->Resolve();
   } catch (const boost::system::system_error& failure) {
      RethrowSystemError(failure);
   }
   std::vector<Ref<Acceptor>> opened;
   std::shared_ptr<Exception> skipped;
   Ref<SocketAcceptorObject> acceptorObject;
   SocketAddressResolver::SocketFactory factory;
   int32_t priority = 0;
   while (resolver->NextAcceptor(acceptorObject, factory, priority)) {
      Ref<Acceptor> acceptor = new Acceptor(acceptorObject.Get(), factory, priority);
      try {
         acceptor->Open();
      } catch (const boost::system::system_error& failure) {
         // An address in use fails the whole bind, even if earlier endpoints are already
         // listening; they go with the local list.
         if (IsSystemError(failure, EADDRINUSE)) {
            throw ResourceInUseException(acceptorObject->ToString());
         }
         if (IsSystemError(failure, EAFNOSUPPORT) || IsSystemError(failure, EADDRNOTAVAIL)) {
            // The host lacks this family or address: the other endpoints may do.
            skipped.reset();
            // Only the latest skipped error is kept. With two endpoints, one skipped and one
            // opened, it is dropped; with both skipped, the second one's error is thrown.
            SystemErrorToException(failure, skipped);
            continue;
         }
         RethrowSystemError(failure);
      }
      opened.push_back(acceptor);
   }
   if (opened.empty()) {
      if (skipped) {
         skipped->Throw();
      }
      throw InvalidArgumentException("No endpoints found; " + resolver->ToString());
   }
   acceptors = std::move(opened);
}

// Posts the refusal instead of calling back directly: AsyncAccept calls this with the server lock
// held, and callbacks must run without it. The error is cloned because the caller's object is a
// temporary, and `self` keeps the server alive until the work has run.
void GenericServerSocket::Refuse(const Exception& error, const AcceptCallback& callback) {
   Ref<GenericServerSocket> self(this);
   CurrentPoolOrThrow()->QueueCompletion(
       error.Clone(), 0,
       [self, callback](Exception* failure, int) { callback(self.Get(), failure, nullptr); });
}

void GenericServerSocket::AsyncAccept(const AcceptCallback& callback) {
   MutexLocker hold(this);
   // A stored callback is what marks an accept as pending. It is cleared before the callback is
   // invoked, so a callback may start the next accept itself.
   if (acceptFun) {
      Refuse(InProgressException(), callback);
      return;
   }
   if (closed) {
      Refuse(InvalidStateException(), callback);
      return;
   }
   if (ready.empty()) {
      Ref<GenericServerSocket> self(this);
      Acceptor::Done handler = [self](const boost::system::error_code& error,
                                      const Ref<StreamSocketObject>& socket, Acceptor* acceptor) {
         self->OnAcceptorDone(error, socket, acceptor);
      };
      for (const Ref<Acceptor>& acceptor : acceptors) {
         // The result is ignored on purpose of the design: false means an earlier round is still
         // waiting on this socket, and its completion serves whichever callback is pending then.
         // With sockets A and B, a first accept starts both; if A answers it, the second accept
         // restarts A and finds B still in progress.
         acceptor->AsyncAccept(handler);
      }
   } else {
      // A waiting connection is enough for this accept, so no listening socket is started.
      Accepted entry = std::move(ready.front());
      ready.pop_front();
      Ref<GenericServerSocket> self(this);
      CurrentPoolOrThrow()->QueueCompletion(
          nullptr, 0, [self, entry](Exception*, int) { self->DeliverReady(entry); });
   }
   // Stored last, so an exception from a start leaves no callback pending. The lock has been held
   // since the checks, so a completion on another thread cannot look for the callback before it is
   // here.
   acceptFun = callback;
}

void GenericServerSocket::OnAcceptorDone(const boost::system::error_code& error,
                                         const Ref<StreamSocketObject>& socket,
                                         Acceptor* acceptor) {
   Ref<Stream> stream;
   if (socket) {
      // Called before the lock is taken, so an override of this virtual method runs without the
      // server lock.
      CreateAcceptedStream(socket.Get(), workQueue.Get(), stream);
   }
   AcceptCallback callback;
   Ref<Stream> unclaimed;
   {
      MutexLocker hold(this);
      bool ours = false;
      for (const Ref<Acceptor>& candidate : acceptors) {
         ours = ours || candidate.Get() == acceptor;
      }
      if (!ours) {
         unclaimed = stream;
      } else if (!acceptFun) {
         // Another listening socket has already served the accept, or Close has taken the
         // callback. Failures are kept as well and reach a later accept as its error. If A and B
         // both complete for one accept, the first takes the callback and the second is queued
         // here.
         unclaimed = Keep(Accepted(error, stream), false);
      } else {
         // Taking and clearing the callback under one lock hold ensures that one completion alone
         // gets it.
         callback = std::move(acceptFun);
         acceptFun = nullptr;
      }
   }
   if (unclaimed) {
      unclaimed->Close();
   }
   if (callback) {
      Deliver(callback, Accepted(error, stream));
   }
}

// Runs later than the AsyncAccept that took the entry from the queue, so the callback may be gone
// by now: Close may have canceled it, or a socket still listening may have answered it. The entry
// then returns to the front. With c1 and c2 waiting, if c3 takes the callback meant for c1, the
// queue is c1, c2 again.
void GenericServerSocket::DeliverReady(Accepted entry) {
   AcceptCallback callback;
   Ref<Stream> unclaimed;
   {
      MutexLocker hold(this);
      if (!acceptFun) {
         unclaimed = Keep(entry, true);
      } else {
         callback = std::move(acceptFun);
         acceptFun = nullptr;
      }
   }
   if (unclaimed) {
      unclaimed->Close();
   }
   if (callback) {
      Deliver(callback, entry);
   }
}

Ref<Stream> GenericServerSocket::Keep(Accepted entry, bool first) {
   // Close has already closed what was waiting; nothing would ever take this one.
   if (closed) {
      return entry.second;
   }
   if (first) {
      ready.push_front(std::move(entry));
   } else {
      ready.push_back(std::move(entry));
   }
   return nullptr;
}

// Expects the server lock to be released. The exception is null on success and is owned here, so
// the pointer given to the callback is good only during the call. The stream is passed even with a
// failure.
void GenericServerSocket::Deliver(const AcceptCallback& callback, const Accepted& entry) {
   std::shared_ptr<Exception> failure;
   if (entry.first) {
      ErrorCodeToException(entry.first, failure);
   }
   callback(this, failure.get(), entry.second.Get());
}

void GenericServerSocket::Accept(Ref<Stream>& out) {
   Ref<AcceptWaiter> waiter = new AcceptWaiter();
   // The callback shares ownership of the waiter, so the waiter outlives this frame if the wait
   // ends with an exception. Refusals arrive through the same callback and so also end the wait.
   AsyncAccept([waiter](GenericServerSocket*, Exception* error, Stream* stream) {
      waiter->Complete(error, stream);
   });
   waiter->Wait();
   out = waiter->TakeStream();
}

// Takes everything over under the lock and acts on it after release, so neither callbacks nor
// closes run with the lock held.
void GenericServerSocket::Close() {
   AcceptCallback callback;
   std::deque<Accepted> unclaimed;
   std::vector<Ref<Acceptor>> listening;
   {
      MutexLocker hold(this);
      callback = std::move(acceptFun);
      acceptFun = nullptr;
      unclaimed.swap(ready);
      listening = acceptors;
      // Set in the same lock hold that empties the queue. An accept that completes later finds no
      // callback, and Keep returns its stream to be closed, so the canceled callback is not called
      // a second time.
      closed = true;
   }
   if (callback) {
      Ref<GenericServerSocket> self(this);
      try {
         CurrentPoolOrThrow()->QueueCompletion(
             new CanceledException(), 0,
             [self, callback](Exception* failure, int) { callback(self.Get(), failure, nullptr); });
      } catch (const Exception& failure) {
         Service::Logger* logger = Service::GetDefaultLogger();
         if (logger->level >= Service::kLogWarning) {
            Service::Log(logger, Service::kLogWarning,
                         "Failed to post canceled accept while closing; %1, e: %2", this,
                         failure.what());
         }
      }
   }
   for (Accepted& entry : unclaimed) {
      if (entry.second) {
         entry.second->Close();
      }
   }
   for (const Ref<Acceptor>& acceptor : listening) {
      TraceVerbose("Close; %1", acceptor->acceptorObject.Get());
      acceptor->acceptorObject->Close();
   }
}

void GenericServerSocket::GetBindingInfo(Ref<BindingInfo>& out) {
   MutexLocker hold(this);
   const Acceptor* best = nullptr;
   for (const Ref<Acceptor>& acceptor : acceptors) {
      // The strict comparison keeps the first of equals: with priorities 1, 5, 5 the second socket
      // is chosen.
      if (best == nullptr || acceptor->priority > best->priority) {
         best = acceptor.Get();
      }
   }
   if (best != nullptr) {
      best->acceptorObject->GetBindingInfo(out);
   }
}

void GenericServerSocket::SetReceiveBufferSize(int32_t size) {
   SetBufferSize(true, size);
}

void GenericServerSocket::SetSendBufferSize(int32_t size) {
   SetBufferSize(false, size);
}

void GenericServerSocket::SetBufferSize(bool receive, int32_t size) {
   MutexLocker hold(this);
   if (acceptors.empty()) {
      throw InvalidStateException("TCP server socket not bound");
   }
   try {
      // The first failure ends the loop; sockets before it already have the new size.
      for (const Ref<Acceptor>& acceptor : acceptors) {
         if (receive) {
            acceptor->acceptorObject->SetReceiveBufferSize(size);
         } else {
            acceptor->acceptorObject->SetSendBufferSize(size);
         }
      }
   } catch (const boost::system::system_error& failure) {
      RethrowSystemError(failure);
   }
}

int32_t GenericServerSocket::SetNativeOption(int32_t level, int32_t name, const void* value,
                                             uint32_t length) {
   std::vector<Ref<Acceptor>> listening;
   {
      MutexLocker hold(this);
      // Works on a copy, so the option calls run without the server lock.
      listening = acceptors;
   }
   int32_t result = 0;
   for (const Ref<Acceptor>& acceptor : listening) {
      result = acceptor->acceptorObject->SetNativeOption(level, name, value, length);
   }
   return result;
}

// Two sockets give "<server a, b, >", an unbound server "<server >".
std::string GenericServerSocket::ToString() const {
   MutexLocker hold(this);
   std::string text = "<server ";
   for (const Ref<Acceptor>& acceptor : acceptors) {
      text += acceptor->ToString() + ", ";
   }
   return text + ">";
}

void GenericServerSocket::CreateAcceptedStream(StreamSocketObject* socket, WorkQueue* queue,
                                               Ref<Stream>& out) {
   Ref<GenericStream> stream = new GenericStream(socket, queue);
   // Set before the stream is handed out, so the first read already sees the end of the stream as
   // 0 bytes.
   stream->IgnoreEndOfFile();
   out = stream;
}

} // namespace Pelion::System
