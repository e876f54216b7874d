// The transport object of an AF_UNIX stream connection.
#include "pelion/net/LocalSocketObjectAsio.h"

#include "pelion/net/LocalBindingInfoAsio.h"
#include "pelion/net/NamedPipeBindingInfo.h"

#include <boost/system/system_error.hpp>

#include <sys/socket.h>

#include <cstddef>
#include <stdexcept>

namespace Pelion::System {

namespace {

// SO_PEERCRED as an asio socket option: the {pid, uid, gid} record of the peer process.
class PeerCredentials {
public:
   template <typename Protocol> int level(const Protocol&) const { return SOL_SOCKET; }
   template <typename Protocol> int name(const Protocol&) const { return SO_PEERCRED; }
   template <typename Protocol> void* data(const Protocol&) { return &credentials; }
   template <typename Protocol> size_t size(const Protocol&) const { return sizeof credentials; }
   template <typename Protocol> void resize(const Protocol&, size_t length) {
      if (length != sizeof credentials) {
         throw std::length_error("SO_PEERCRED socket option resize");
      }
   }

   int32_t Uid() const { return static_cast<int32_t>(credentials.uid); }

private:
   struct ucred credentials {};
};

} // namespace

LocalSocketObjectAsio::LocalSocketObjectAsio(boost::asio::io_context& io)
    : StreamSocketObjectImpl(io, boost::asio::local::stream_protocol()) {}

LocalSocketObjectAsio::LocalSocketObjectAsio(boost::asio::io_context& io,
                                             const Endpoint& remoteEndpoint)
    : StreamSocketObjectImpl(io, boost::asio::local::stream_protocol(), Endpoint(),
                             remoteEndpoint) {}

void LocalSocketObjectAsio::Close() {
   Shutdown();
   StreamSocketObjectImpl::Close();
}

void LocalSocketObjectAsio::GetBindingInfo(const std::type_info*& type, Ref<BindingInfo>& local,
                                           Ref<BindingInfo>& peer) {
   Endpoint localPath;
   Endpoint peerPath;
   ReadEndpoints(localPath, peerPath);
   int32_t peerUid = -1;
   try {
      PeerCredentials credentials;
      stream.get_option(credentials);
      peerUid = credentials.Uid();
   } catch (const boost::system::system_error&) {
      // Not connected or closed: the peer's user is not known.
   }
   type = &typeid(NamedPipeBindingInfo);
   local = new LocalBindingInfoAsio(localPath, -1);
   peer = new LocalBindingInfoAsio(peerPath, peerUid);
}

} // namespace Pelion::System
