// The AF_UNIX server socket.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/net/GenericServerSocket.h"
#include "pelion/net/NamedPipeServer.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

// Binds and listens in the constructor, which throws what failed: ResourceInUseException
// when the path exists, a socket file left behind by a server that is gone included (callers
// that expect one remove it first; nothing at the path is removed here),
// boost::system::system_error name_too_long for a path of more than 107 bytes, SystemException when
// the mode cannot be set. Destroying it without Close leaves the socket file. Made on a pool
// thread.
class LocalServerSocketAsio : public virtual NamedPipeServer, public GenericServerSocket {
public:
   // Flag 8: the socket file is accessible to all (mode 0777); other bits are not used.
   static constexpr int32_t kWorldAccessible = 8;

   LocalServerSocketAsio(const std::string& path, int32_t flags);

   void Accept(Ref<Stream>& out) override;
   void AsyncAccept(const ServerSocket::AcceptCallback& callback) override;
   void AsyncAccept(const SocketCallback& socketCallback,
                    const StreamCallback& streamCallback) override;
   void Close() override;

protected:
   ~LocalServerSocketAsio() override = default;

private:
   const std::string path;
};

} // namespace Pelion::System
