// The service object's access to the local host agent.
#include "qor/csi/kel/hal/HalHostAgentAccess.h"

#include "qor/common/QorLocker.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/HalCnxState.h"
#include "qor/csi/kel/hal/KelInvtHost.h"
#include "qor/csi/kel/service/HostAgentAccess.h"
#include "qor/csi/kel/service/HostAgentConnected.h"

namespace {

class HalHostAgentAccess : public Csi::HostAgentAccess {
public:
   int32_t GetConnectionPort() override {
      HalCnxState::State& state = HalCnxState::Get();
      QorLocker hold(*state.connectLock);
      return state.connectionPort;
   }
   bool Authenticate(const std::string& userName, const std::string& password, int32_t port,
                     bool& isAdmin) override {
      std::string name = userName;
      return HalCnx::Authenticate(name, password, port, isAdmin);
   }
   bool Connect() override { return KelInvtHost::Connect(); }
};

} // namespace

namespace Csi {

bool RegisterHalHostAgentAccess() {
   // The login's reconnect takes it.
   KelInvtHost::InitConnectLock();
   static HalHostAgentAccess access;
   SetHostAgentAccess(&access);
   // The SOAP layer serves calls other than the login only while the connection is up.
   SetHostAgentConnectedQuery([] { return KelInvtHost::IsConnected(); });
   return true;
}

} // namespace Csi
