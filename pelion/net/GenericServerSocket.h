// The server socket that listens on every endpoint a resolver yields.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/net/BindingInfo.h"
#include "pelion/net/SocketAddressResolver.h"
#include "pelion/net/Stream.h"
#include "pelion/net/StreamSocketObject.h"
#include "pelion/system/WorkQueue.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace Pelion::System {

// One listening socket per endpoint. An accept listens on all of them at once: the first
// connection reaches the callback, those that arrive on the others meanwhile wait and are
// handed out, in arrival order, by the next accepts. Callbacks run as pool work without any
// lock; streams of accepted connections complete on the work queue current at construction.
// The server lock (the lockable base) guards the listening sockets, the pending callback, the
// waiting connections and the closed flag.
class GenericServerSocket : public LockableObjectImpl {
public:
   using AcceptCallback = Functor<void, GenericServerSocket*, Exception*, Stream*>;

   class Acceptor;

   GenericServerSocket();

   // Opens, binds and listens on every endpoint, once: AlreadyInitializedException the
   // second time. The address in use: ResourceInUseException naming the listening socket;
   // an endpoint whose family or address the host lacks is skipped; no endpoint left: the
   // error of a skipped one, else InvalidArgumentException "No endpoints found; ...". A
   // failure leaves the server unbound.
   void Bind(SocketAddressResolver* resolver);
   // InProgressException while one is pending, InvalidStateException after Close.
   void AsyncAccept(const AcceptCallback& callback);
   // Blocks; throws what the asynchronous form reports.
   void Accept(Ref<Stream>& out);
   // Closes the listening sockets and the connections no accept took; a pending accept gets
   // CanceledException.
   void Close();
   // The description of the listening socket with the highest priority (the first of
   // equals); `out` unchanged when unbound.
   void GetBindingInfo(Ref<BindingInfo>& out);
   // Applied to every listening socket; InvalidStateException "TCP server socket not
   // bound" before Bind.
   void SetReceiveBufferSize(int32_t size);
   void SetSendBufferSize(int32_t size);
   // setsockopt on every listening socket: the result of the last one, 0 when unbound.
   int32_t SetNativeOption(int32_t level, int32_t name, const void* value, uint32_t length);
   // "<server <listening socket>, ...>", every one followed by ", ".
   std::string ToString() const override;

protected:
   ~GenericServerSocket() override;

   // The stream of an accepted connection (also of a failed accept, over a socket object
   // that is not connected): a generic stream that reads the end of the stream as 0 bytes.
   virtual void CreateAcceptedStream(StreamSocketObject* socket, WorkQueue* queue,
                                     Ref<Stream>& out);

private:
   using Accepted = std::pair<boost::system::error_code, Ref<Stream>>;

   void Refuse(const Exception& error, const AcceptCallback& callback);
   void OnAcceptorDone(const boost::system::error_code& error,
                       const Ref<StreamSocketObject>& socket, Acceptor* acceptor);
   void DeliverReady(Accepted entry);
   // Under the server lock: keeps the connection for the next accept, or, once closed,
   // answers the stream to close.
   Ref<Stream> Keep(Accepted entry, bool first);
   void Deliver(const AcceptCallback& callback, const Accepted& entry);
   void SetBufferSize(bool receive, int32_t size);

   std::vector<Ref<Acceptor>> acceptors;
   AcceptCallback acceptFun;
   std::deque<Accepted> ready;
   const Ref<WorkQueue> workQueue;
   bool closed = false;
};

} // namespace Pelion::System
