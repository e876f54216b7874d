// The resolver of a host name and a port for TCP client and server sockets.
#pragma once

#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/net/SocketAddressResolver.h"
#include "pelion/system/AsioRequired.h"
#include "pelion/system/WorkQueue.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/basic_resolver_iterator.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace Pelion::System {

// getaddrinfo through asio, in the order it answers. An active resolver (clients) asks for
// addresses of both families whatever the host has configured; a passive one (servers)
// yields the wildcard addresses for the empty host, and for "localhost" (any case) only its
// loopback addresses become listening sockets. IPv6 listening sockets get the higher
// priority. Made on a pool thread (WrongThreadException elsewhere); asynchronous outcomes run
// on the completion side of the work queue that was current then. The lock orders
// AsyncResolve, its completion and Cancel; Resolve and the Next operations run on one
// caller's thread at a time.
class TCPAddressResolver : public virtual SocketAddressResolver, public LockableObjectImpl {
public:
   using Entries = boost::asio::ip::basic_resolver_iterator<boost::asio::ip::tcp>;

   TCPAddressResolver(const std::string& host, int32_t port, bool passive);

   void Resolve() override;
   void AsyncResolve(const ResolveCallback& callback) override;
   // TypeMismatchException when `localBinding` is not a TCPBindingInfoAsio.
   bool NextSocket(BindingInfo* localBinding, Ref<StreamSocketObject>& out) override;
   bool NextAcceptor(Ref<SocketAcceptorObject>& acceptor, SocketFactory& socketFactory,
                     int32_t& priority) override;
   // Replaces asio's resolver, whose pending resolution is then aborted.
   void Cancel() override;
   // "<resolver p:0x<address>, '<host>:<port>'>".
   std::string ToString() const override;

   // The getaddrinfo flags of the query.
   int32_t GetFlags() const { return static_cast<int32_t>(flags); }

protected:
   // The synchronous lookup.
   virtual Entries Lookup(boost::system::error_code& error);

   boost::asio::io_context& GetIoService() { return io; }
   const std::string& GetHost() const { return host; }
   const std::string& GetService() const { return service; }

private:
   void OnResolved(const boost::system::error_code& error, const Entries& entries);
   bool IsLocalhost() const;

   boost::asio::io_context& io;
   boost::asio::ip::tcp::resolver resolver;
   const std::string host;
   const std::string service;
   const boost::asio::ip::resolver_base::flags flags;
   ResolveCallback resolveFun;
   // The current entry; the default value is the exhausted position.
   Entries position;
   const Ref<WorkQueue> completionQueue;
};

} // namespace Pelion::System
