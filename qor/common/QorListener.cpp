// Listeners for the agent's HTTP services.
#include "qor/common/QorListener.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/net/NamedPipeServer.h"
#include "pelion/net/StaleSocketFile.h"
#include "pelion/net/TCPServerSocket.h"
#include "qor/common/QorCommon.h"
#include "qor/common/QorLoggers.h"

namespace QorOstra {

// Builds the plain listener first and wraps it for TLS at the end, so both transports share the
// TLS step. When the checks here throw, `out` has not been touched.
void CreateListener(bool useTls, int32_t port, const std::string& socketPath,
                    Pelion::Ref<Pelion::System::ServerSocket>& out) {
   Pelion::System::SystemFactory* factory = Pelion::System::GetSystemFactory();
   Pelion::Ref<Pelion::System::ServerSocket> plain;
   // Only -1 selects the local socket; any other number, 0 included, goes to the TCP bind.
   if (port != -1) {
      Pelion::Ref<Pelion::System::TCPServerSocket> tcp;
      factory->CreateTCPServerSocket(tcp);
      tcp->Bind("localhost", port);
      plain = tcp;
   } else {
      // Only a socket nobody answers on may go: unlinking whatever is there would let a
      // caller's path remove any file, or take a live server's address.
      if (Pelion::System::RemoveStaleSocketFile(socketPath)) {
         Pelion::Service::Logger* logger = QorGetModuleLogger("qorUtil");
         if (logger->level >= Pelion::Service::kLogWarning) {
            Pelion::Service::Log(logger, Pelion::Service::kLogWarning,
                                 "[QorOstra] Found previous domain socket %1. Removing...",
                                 socketPath);
         }
      }
      Pelion::Ref<Pelion::System::NamedPipeServer> local;
      // Comes after the stale file is gone, because binding an AF_UNIX socket to a path that
      // exists fails.
      factory->CreateLocalServerSocket(socketPath, 0, local);
      plain = local;
   }
   if (!useTls) {
      out = plain;
      return;
   }
   Pelion::Ref<Pelion::Ssl::SSLContext> context = Qord_GetSSLContext();
   if (!context) {
      // The plain socket is already set up at this point, so it is closed explicitly before the
      // error leaves, rather than left to whoever drops the last reference.
      plain->Close();
      throw Pelion::InvalidStateException("[QorOstra] No TLS context for the listener");
   }
   context->CreateSSLServerSocket(plain.Get(), out);
}

} // namespace QorOstra
