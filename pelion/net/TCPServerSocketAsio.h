// The TCP server socket.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/net/GenericServerSocket.h"
#include "pelion/net/StreamSocketObject.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/system/WorkQueue.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

// A generic server socket over a passive TCP resolver. Made on a pool thread; callbacks run
// as pool work and hold the socket until they have run.
class TCPServerSocketAsio : public virtual TCPServerSocket, public GenericServerSocket {
public:
   TCPServerSocketAsio() = default;

   void Bind(const std::string& host, int32_t port) override;
   void GetBindingInfo(Ref<TCPBindingInfo>& out) override;
   void SetReceiveBufferSize(int32_t bytes) override;
   void SetSendBufferSize(int32_t bytes) override;
   int32_t SetNativeOption(int32_t level, int32_t name, const void* value,
                           uint32_t length) override;
   void Accept(Ref<Stream>& out) override;
   void AsyncAccept(const ServerSocket::AcceptCallback& callback) override;
   void AsyncAccept(const SocketCallback& socketCallback,
                    const StreamCallback& streamCallback) override;
   void Close() override;

protected:
   ~TCPServerSocketAsio() override = default;

   // A stream with the keep-alive options and the server keep-alive settings.
   void CreateAcceptedStream(StreamSocketObject* socket, WorkQueue* queue,
                             Ref<Stream>& out) override;
};

} // namespace Pelion::System
