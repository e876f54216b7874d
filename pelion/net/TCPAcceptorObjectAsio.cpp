// The listening socket of one TCP endpoint.
#include "pelion/net/TCPAcceptorObjectAsio.h"

#include "pelion/core/Log.h"
#include "pelion/net/StreamHelpers.h"
#include "pelion/net/TCPBindingInfoAsio.h"
#include "pelion/system/IoLogger.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <string>

namespace Pelion::System {

// Opens the listening socket and sets its options step by step: the base's Open comes first
// because an option can only be set on an open descriptor, then address reuse and no delay, where
// a failure throws at once. For an IPv6 endpoint SetV6Only follows, and a refusal there is weighed
// with ProbeIPv4 before it becomes an exception.
void TCPAcceptorObjectAsio::Open() {
   SocketAcceptorObjectImpl::Open();
   Ref<Service::Logger> logger = GetIoLogger();
   boost::system::error_code error;

   if (IoLogging(logger, Service::kLogVerbose)) {
      Service::Log(logger.Get(), Service::kLogVerbose, "set_option; %1, 'reuse_address'",
                   ToString());
   }
   acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
   if (error) {
      throw boost::system::system_error(error, "set_option");
   }

   if (IoLogging(logger, Service::kLogVerbose)) {
      Service::Log(logger.Get(), Service::kLogVerbose, "set_option; %1, 'no_delay'", ToString());
   }
   acceptor.set_option(boost::asio::ip::tcp::no_delay(true), error);
   if (error) {
      throw boost::system::system_error(error, "set_option");
   }

   if (!endpoint.address().is_v6()) {
      return;
   }
   if (IoLogging(logger, Service::kLogVerbose)) {
      Service::Log(logger.Get(), Service::kLogVerbose, "set_option 'v6_only'; %1", ToString());
   }
   error = SetV6Only();
   if (!error) {
      return;
   }
   // Built before the probe runs, so that the exception thrown at the end carries the refusal of
   // the option and not the probe's outcome.
   const boost::system::system_error refused(error, "set_option");
   if (IoLogging(logger, Service::kLogInfo)) {
      Service::Log(logger.Get(), Service::kLogInfo,
                   "set_option 'v6_only' unsuccessful; %1, e: %2(%3)", ToString(), refused.what(),
                   ErrorCodeText(error));
   }
   // A kernel that does not know the option cannot be made to honour it, so the listener stays
   // open without it.
   if (error.value() == ENOPROTOOPT) {
      return;
   }
   // With an IPv4 address family on the host, an IPv6 socket lacking the option could also take
   // IPv4 connections. A failed probe rules that out, so Open then succeeds.
   boost::system::error_code probeError = ProbeIPv4();
   if (probeError) {
      if (IoLogging(logger, Service::kLogInfo)) {
         Service::Log(logger.Get(), Service::kLogInfo,
                      "Test open IPv4 socket unsuccessful; e: %1(%2)", probeError.message(),
                      ErrorCodeText(probeError));
      }
      return;
   }
   throw refused;
}

boost::system::error_code TCPAcceptorObjectAsio::SetV6Only() {
   boost::system::error_code error;
   acceptor.set_option(boost::asio::ip::v6_only(true), error);
   return error;
}

boost::system::error_code TCPAcceptorObjectAsio::ProbeIPv4() {
   boost::asio::ip::tcp::socket probe(GetIoService());
   boost::system::error_code error;
   probe.open(boost::asio::ip::tcp::v4(), error);
   // The close reports into its own variable, which keeps the result of the open intact for the
   // caller.
   boost::system::error_code ignored;
   probe.close(ignored);
   return error;
}

void TCPAcceptorObjectAsio::GetBindingInfo(Ref<BindingInfo>& out) {
   out = new TCPBindingInfoAsio(endpoint);
}

} // namespace Pelion::System
