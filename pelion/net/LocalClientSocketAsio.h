// The AF_UNIX client socket.
#pragma once

#include "pelion/net/GenericClientSocket.h"
#include "pelion/net/NamedPipeClientStream.h"
#include "pelion/system/WorkQueue.h"

#include <string>

namespace Pelion::System {

// A generic client socket over a new path resolver per connect. Made on a pool thread; its
// completions run on the calling thread's current work queue or on the queue given.
class LocalClientSocketAsio : public virtual NamedPipeClientStream, public GenericClientSocket {
public:
   explicit LocalClientSocketAsio(const std::string& path);
   LocalClientSocketAsio(const std::string& path, WorkQueue* queue);

   void Connect() override;
   void AsyncConnect(const NamedPipeClientStream::ConnectCallback& callback) override;

protected:
   ~LocalClientSocketAsio() override = default;

private:
   const std::string path;
};

} // namespace Pelion::System
