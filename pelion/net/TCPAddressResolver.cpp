// The resolver of a host name and a port for TCP sockets.
#include "pelion/net/TCPAddressResolver.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/net/StreamHelpers.h"
#include "pelion/net/TCPAcceptorObjectAsio.h"
#include "pelion/net/TCPBindingInfoAsio.h"
#include "pelion/net/TCPSocketObjectAsio.h"
#include "pelion/system/IoLogger.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "pelion/system/ThreadPoolWorkBinder.h"

#include <boost/system/system_error.hpp>

#include <strings.h>

#include <typeinfo>
#include <utility>

namespace Pelion::System {

namespace {

using boost::asio::ip::resolver_base;
using boost::asio::ip::tcp;

// Turns a host and port into a list of endpoints and hands them out one by one as client sockets
// or listening sockets. Resolve fills the list on the calling thread, while AsyncResolve does it
// through a completion bound to the queue taken at construction and ends in OnResolved. Both leave
// their answer in `position`, which NextSocket and NextAcceptor then advance, so a resolution has
// to finish before either yields anything. A failed resolution leaves the list empty.
bool IsLocalhostName(const std::string& host) {
   return strcasecmp(host.c_str(), "localhost") == 0;
}

// An active query passes no flags at all, which also replaces asio's default of asking only for
// address families the host has configured. The numeric service flag spares a service name lookup,
// as the port is already text made from a number.
resolver_base::flags QueryFlags(const std::string& host, bool passive) {
   if (!passive) {
      return static_cast<resolver_base::flags>(0);
   }
   if (IsLocalhostName(host)) {
      return resolver_base::passive;
   }
   return resolver_base::passive | resolver_base::numeric_service;
}

WorkQueue* CurrentWorkQueue() {
   ThreadPool* pool = GetCurrentThreadPool();
   if (pool == nullptr) {
      throw WrongThreadException();
   }
   return pool->GetCurrentWorkQueue();
}

tcp ProtocolOf(const tcp::endpoint& endpoint) {
   return endpoint.address().is_v4() ? tcp::v4() : tcp::v6();
}

bool IsLoopbackText(const std::string& address) {
   return address == "::1" || address.rfind("127.", 0) == 0;
}

} // namespace

TCPAddressResolver::TCPAddressResolver(const std::string& host, int32_t port, bool passive)
    : io(GetCurrentWorkBinder()->GetIoService()), resolver(io), host(host),
      service(std::to_string(port)), flags(QueryFlags(host, passive)),
      completionQueue(CurrentWorkQueue()) {}

bool TCPAddressResolver::IsLocalhost() const {
   return IsLocalhostName(host);
}

TCPAddressResolver::Entries TCPAddressResolver::Lookup(boost::system::error_code& error) {
   // A resolver of its own, so that a Cancel meanwhile cannot replace the one in use.
   tcp::resolver lookup(io);
   return lookup.resolve(host, service, flags, error);
}

void TCPAddressResolver::Resolve() {
   boost::system::error_code error;
   Entries entries = Lookup(error);
   if (error) {
      // Drops the entries of an earlier resolution, so that after the exception the Next
      // operations report the end and do not walk a stale answer.
      position = Entries();
      throw boost::system::system_error(error, "resolve");
   }
   position = std::move(entries);
}

void TCPAddressResolver::AsyncResolve(const ResolveCallback& callback) {
   // Held until the query has started, so a Cancel on another thread cannot replace `resolver`
   // between storing the callback and async_resolve.
   MutexLocker hold(this);
   resolveFun = callback;
   position = Entries();
   // The handler's reference keeps this object, and with it the host and the queue, alive until
   // the completion has run.
   Ref<TCPAddressResolver> self(this);
   ThreadPoolWorkBinder::ResolveHandler done = GetCurrentWorkBinder()->Bind(
       kCompletionBindKind, completionQueue.Get(),
       ThreadPoolWorkBinder::ResolveHandler(
           [self](const boost::system::error_code& error, Entries entries) {
              self->OnResolved(error, entries);
           }));
   resolver.async_resolve(host, service, flags, std::move(done));
}

void TCPAddressResolver::OnResolved(const boost::system::error_code& error,
                                    const Entries& entries) {
   ResolveCallback callback;
   {
      MutexLocker hold(this);
      position = error ? Entries() : entries;
      // Taken out under the lock and called after it is released, so the callback may start
      // another resolution or cancel without this lock being held. Clearing the field also lets go
      // of whatever the callback refers to.
      callback = std::move(resolveFun);
      resolveFun = nullptr;
   }
   if (callback) {
      callback(error);
   }
}

// Leaves `resolveFun` in place: the aborted query still completes, and OnResolved passes its error
// to the callback.
void TCPAddressResolver::Cancel() {
   MutexLocker hold(this);
   // Destroying asio's resolver drops the token its pending resolution checks.
   resolver = tcp::resolver(io);
}

bool TCPAddressResolver::NextSocket(BindingInfo* localBinding, Ref<StreamSocketObject>& out) {
   if (position == Entries()) {
      return false;
   }
   tcp::endpoint local;
   if (localBinding != nullptr) {
      auto* tcpBinding = dynamic_cast<TCPBindingInfoAsio*>(localBinding);
      if (tcpBinding == nullptr) {
         // Thrown before `position` moves, so the same entry is still next for a later call.
         TypeMismatchException::Throw(typeid(TCPBindingInfoAsio), typeid(*localBinding));
      }
      local = tcpBinding->GetEndpoint();
   }
   const tcp::endpoint remote = position->endpoint();
   // The address family follows the remote end, so one list can yield IPv4 and IPv6 sockets in
   // turn.
   out = new TCPSocketObjectAsio(io, ProtocolOf(remote), local, remote);
   ++position;
   return true;
}

bool TCPAddressResolver::NextAcceptor(Ref<SocketAcceptorObject>& acceptor,
                                      SocketFactory& socketFactory, int32_t& priority) {
   if (IsLocalhost()) {
      Ref<Service::Logger> logger = GetIoLogger();
      // Skipped entries are consumed for good. If no loopback address remains, the loop stops at
      // the end and the call returns false, as for an empty list.
      for (; position != Entries(); ++position) {
         const std::string address = position->endpoint().address().to_string();
         if (IsLoopbackText(address)) {
            break;
         }
         if (IoLogging(logger, Service::kLogWarning)) {
            Service::Log(logger.Get(), Service::kLogWarning,
                         "Skip non-loopback interface address; %1, address: '%2'", ToString(),
                         address);
         }
      }
   }
   if (position == Entries()) {
      return false;
   }
   const tcp::endpoint endpoint = position->endpoint();
   acceptor = new TCPAcceptorObjectAsio(io, endpoint);
   boost::asio::io_context* service = &io;
   const tcp protocol = ProtocolOf(endpoint);
   // Captures the I/O service and the protocol but not this resolver, so the factory may outlive
   // the resolver, though not the I/O service. Its sockets match the acceptor's address family and
   // have both endpoints unset.
   socketFactory = [service, protocol](Ref<StreamSocketObject>& out) {
      out = new TCPSocketObjectAsio(*service, protocol);
   };
   priority = endpoint.address().is_v6() ? 10 : 1;
   ++position;
   return true;
}

std::string TCPAddressResolver::ToString() const {
   return FormatString("<resolver p:0x%1, '%2:%3'>", static_cast<const void*>(this), host, service);
}

} // namespace Pelion::System
