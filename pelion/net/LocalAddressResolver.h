// The resolver of an AF_UNIX socket path: one endpoint, nothing to look up.
#pragma once

#include "pelion/core/LockableObjectImpl.h"
#include "pelion/net/SocketAddressResolver.h"
#include "pelion/system/AsioRequired.h"

#include <boost/asio/io_context.hpp>

#include <string>

namespace Pelion::System {

// Made on a pool thread (WrongThreadException elsewhere), whose I/O service runs the objects
// it makes. The path becomes an endpoint only when a socket is made: more than 107 bytes
// throw boost::system::system_error with name_too_long then. The one endpoint is handed out
// once, until Resolve starts over. The lock orders AsyncResolve and its completion.
class LocalAddressResolver : public virtual SocketAddressResolver, public LockableObjectImpl {
public:
   explicit LocalAddressResolver(const std::string& path);
   // `worldAccessible`: the listening socket's file gets mode 0777.
   LocalAddressResolver(const std::string& path, bool worldAccessible);

   void Resolve() override;
   // Succeeds as I/O-side work of the calling thread's pool.
   void AsyncResolve(const ResolveCallback& callback) override;
   // `localBinding` is ignored: a client binds nothing.
   bool NextSocket(BindingInfo* localBinding, Ref<StreamSocketObject>& out) override;
   bool NextAcceptor(Ref<SocketAcceptorObject>& acceptor, SocketFactory& socketFactory,
                     int32_t& priority) override;
   void Cancel() override {}
   // "<resolver p:0x<address>, '<path>'>".
   std::string ToString() const override;

protected:
   ~LocalAddressResolver() override = default;

private:
   void OnResolved();

   boost::asio::io_context& ioService;
   const std::string path;
   const bool worldAccessible;
   ResolveCallback resolveFun;
   bool used = false;
};

} // namespace Pelion::System
