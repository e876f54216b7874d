// The listening socket of one AF_UNIX path.
#include "pelion/net/LocalAcceptorObjectAsio.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/net/LocalBindingInfoAsio.h"
#include "pelion/system/IoLogger.h"

#include <boost/system/system_error.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace Pelion::System {

LocalAcceptorObjectAsio::LocalAcceptorObjectAsio(boost::asio::io_context& io,
                                                 const Endpoint& endpoint, bool worldAccessible)
    : SocketAcceptorObjectImpl(io, endpoint), worldAccessible(worldAccessible) {}

void LocalAcceptorObjectAsio::BindAndListen() {
   SocketAcceptorObjectImpl::BindAndListen();
   if (!worldAccessible) {
      return;
   }
   Ref<Service::Logger> logger = GetIoLogger();
   if (IoLogging(logger, Service::kLogVerbose)) {
      Service::Log(logger.Get(), Service::kLogVerbose,
                   "chmod file; %1, access: S_IRWXU | S_IRWXG | S_IRWXO", ToString());
   }
   if (chmod(endpoint.path().c_str(), S_IRWXU | S_IRWXG | S_IRWXO) != 0) {
      throw SystemException(errno);
   }
}

void LocalAcceptorObjectAsio::Close() {
   std::string path;
   try {
      path = acceptor.local_endpoint().path();
   } catch (const boost::system::system_error&) {
      // Closed already: nothing to remove.
   }
   SocketAcceptorObjectImpl::Close();
   if (path.empty()) {
      return;
   }
   Ref<Service::Logger> logger = GetIoLogger();
   if (IoLogging(logger, Service::kLogVerbose)) {
      Service::Log(logger.Get(), Service::kLogVerbose, "unlink file; %1", ToString());
   }
   unlink(path.c_str());
}

void LocalAcceptorObjectAsio::GetBindingInfo(Ref<BindingInfo>& out) {
   out = new LocalBindingInfoAsio(endpoint, -1);
}

} // namespace Pelion::System
