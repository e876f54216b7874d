// The TCP client socket.
#pragma once

#include "pelion/net/GenericClientSocket.h"
#include "pelion/net/TCPClientSocket.h"
#include "pelion/net/TCPNativeOptionsImpl.h"
#include "pelion/system/WorkQueue.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

// A generic client socket over a new TCP resolver per connect, with the keep-alive options.
// Made on a pool thread; its completions run on the calling thread's current work queue or
// on the queue given.
class TCPClientSocketAsio : public virtual TCPClientSocket,
                            public TCPNativeOptionsImpl<GenericClientSocket> {
public:
   TCPClientSocketAsio();
   explicit TCPClientSocketAsio(WorkQueue* queue);

   void Connect(const std::string& host, int32_t port) override;
   void AsyncConnect(const std::string& host, int32_t port,
                     const TCPClientSocket::ConnectCallback& callback) override;
   void SetReceiveBufferSize(int32_t bytes) override;
   void SetSendBufferSize(int32_t bytes) override;
   void Bind(const std::string& address, int32_t port) override;

protected:
   ~TCPClientSocketAsio() override;
};

} // namespace Pelion::System
