// How the start sequence connects the agent to the local host agent.
#include "qor/csi/kel/service/HostAgentConnect.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/net/TCPClientSocket.h"

#include <cstdint>
#include <mutex>
#include <utility>

namespace Csi {

namespace {

constexpr char kHostAgentHost[] = "localhost";
constexpr int32_t kHostAgentPort = 443;

std::mutex connectorLock;
// Built on the first call, so it is ready even for a caller that runs during static
// initialisation. The reference is to shared state: use it only with connectorLock held.
HostAgentConnector& InstalledConnector() {
   static HostAgentConnector connector;
   return connector;
}

} // namespace

HostAgentConnector SetHostAgentConnector(HostAgentConnector connector) {
   std::lock_guard<std::mutex> hold(connectorLock);
   return std::exchange(InstalledConnector(), std::move(connector));
}

bool ConnectToHostAgent() {
   // The connector is copied under the lock and run after its release. It may therefore take long
   // or install another connector itself, which would deadlock if the lock were still held.
   HostAgentConnector connector;
   {
      std::lock_guard<std::mutex> hold(connectorLock);
      connector = InstalledConnector();
   }
   return connector ? connector() : CheckHostAgentPort();
}

bool CheckHostAgentPort() {
   try {
      Pelion::Ref<Pelion::System::TCPClientSocket> socket;
      Pelion::System::GetSystemFactory()->CreateTCPClientSocket(socket);
      // A failed connect throws, so true is returned only after the connection was made and
      // closed. Exceptions of other types than Pelion's pass on to the caller.
      socket->Connect(kHostAgentHost, kHostAgentPort);
      socket->Close();
      return true;
   } catch (const Pelion::Exception& e) {
      Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
      if (logger->level >= Pelion::Service::kLogError) {
         Pelion::Service::Log(logger, Pelion::Service::kLogError,
                              "[HostAgentConnect] Cannot reach the host agent at %1:%2: %3",
                              kHostAgentHost, kHostAgentPort, e.what());
      }
      return false;
   }
}

} // namespace Csi
