// The client stream that connects to what a resolver names.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/core/Ref.h"
#include "pelion/net/BindingInfo.h"
#include "pelion/net/GenericStream.h"
#include "pelion/net/SocketAddressResolver.h"
#include "pelion/net/StreamSocketObject.h"
#include "pelion/system/WorkQueue.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>

namespace Pelion::System {

// Resolves, then tries the endpoints in the resolver's order until one connects; the socket
// object of that endpoint becomes the stream's transport, and the end of the stream reads as
// 0 bytes. One connect per socket; options belong to the time before it. Close during the
// connect cancels it: the callback then gets CanceledException. Connect completions run on
// the completion side of the work queue current at construction, never on the caller's
// stack. The stream lock guards the state, the stored callback and the close action.
class GenericClientSocket : public GenericStream {
public:
   using ConnectCallback = Functor<void, GenericClientSocket*, Exception*>;

   enum State : int32_t { kNew = 0, kConnecting = 1, kConnected = 2, kClosed = 3 };

   // The stream's work queue: the calling thread's current one, or `queue`.
   GenericClientSocket();
   explicit GenericClientSocket(WorkQueue* queue);

   // Applied to every socket object a later connect opens. InvalidStateException once the
   // connect has started, InvalidArgumentException for a negative size.
   void SetReceiveBufferSize(int32_t size);
   void SetSendBufferSize(int32_t size);
   // The local end of every attempt; InvalidStateException once the connect has started.
   void Bind(BindingInfo* localBinding);
   // InProgressException while connecting, InvalidStateException after.
   void AsyncConnect(SocketAddressResolver* resolver, const ConnectCallback& callback);
   // Blocks; throws what the asynchronous form reports.
   void Connect(SocketAddressResolver* resolver);

   void CloseLocked() override;

   State GetState();

protected:
   ~GenericClientSocket() override;

private:
   void Refuse(const Exception& error, const ConnectCallback& callback);
   void OnResolveDone(const Ref<SocketAddressResolver>& resolver,
                      const boost::system::error_code& error);
   void ConnectNext(const Ref<SocketAddressResolver>& resolver, boost::system::error_code lastError,
                    const Ref<StreamSocketObject>& previous);
   void OnConnectDone(const Ref<SocketAddressResolver>& resolver,
                      const Ref<StreamSocketObject>& socket,
                      const boost::system::error_code& error);
   void FinishConnect(boost::system::error_code error, Ref<StreamSocketObject> socket);

   int32_t receiveBufferSize = -1;
   int32_t sendBufferSize = -1;
   ConnectCallback connectFun;
   std::function<void()> closeFun;
   Ref<BindingInfo> localBinding;
   Ref<WorkQueue> connectQueue;
   // Set by the close actions under the stream lock, read by the completions without it.
   std::atomic<bool> cancelled{false};
   State state = kNew;
};

} // namespace Pelion::System
