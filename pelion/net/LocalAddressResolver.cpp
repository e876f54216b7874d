// The resolver of an AF_UNIX socket path.
#include "pelion/net/LocalAddressResolver.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/net/LocalAcceptorObjectAsio.h"
#include "pelion/net/LocalSocketObjectAsio.h"
#include "pelion/net/StreamHelpers.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "pelion/system/ThreadPoolWorkBinder.h"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>

#include <utility>

namespace Pelion::System {

namespace {

using Endpoint = boost::asio::local::stream_protocol::endpoint;

} // namespace

LocalAddressResolver::LocalAddressResolver(const std::string& path)
    : LocalAddressResolver(path, false) {}

LocalAddressResolver::LocalAddressResolver(const std::string& path, bool worldAccessible)
    : ioService(GetCurrentWorkBinder()->GetIoService()), path(path),
      worldAccessible(worldAccessible) {}

void LocalAddressResolver::Resolve() {
   used = false;
}

void LocalAddressResolver::AsyncResolve(const ResolveCallback& callback) {
   MutexLocker hold(this);
   resolveFun = callback;
   Ref<LocalAddressResolver> self(this);
   CurrentPoolOrThrow()->QueueCompletion(nullptr, 0,
                                         [self](Exception*, int) { self->OnResolved(); });
}

void LocalAddressResolver::OnResolved() {
   ResolveCallback callback;
   {
      MutexLocker hold(this);
      callback = std::move(resolveFun);
      resolveFun = nullptr;
   }
   if (callback) {
      callback(boost::system::error_code());
   }
}

bool LocalAddressResolver::NextSocket(BindingInfo*, Ref<StreamSocketObject>& out) {
   if (used) {
      return false;
   }
   out = new LocalSocketObjectAsio(ioService, Endpoint(path));
   used = true;
   return true;
}

bool LocalAddressResolver::NextAcceptor(Ref<SocketAcceptorObject>& acceptor,
                                        SocketFactory& socketFactory, int32_t& priority) {
   if (used) {
      return false;
   }
   acceptor = new LocalAcceptorObjectAsio(ioService, Endpoint(path), worldAccessible);
   boost::asio::io_context& io = ioService;
   socketFactory = [&io](Ref<StreamSocketObject>& socket) {
      socket = new LocalSocketObjectAsio(io);
   };
   priority = 1;
   used = true;
   return true;
}

std::string LocalAddressResolver::ToString() const {
   return FormatString("<resolver p:0x%1, '%2'>", static_cast<const void*>(this), path);
}

} // namespace Pelion::System
