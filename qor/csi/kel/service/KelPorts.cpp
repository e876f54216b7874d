// The ports of the agent's SOAP service and debug browser.
#include "qor/csi/kel/service/KelPorts.h"

#include "qor/common/QorConfig.h"

#include <atomic>

namespace {

constexpr int32_t kDefaultSoapAdapterPort = 9089;
constexpr int32_t kDefaultMobPort = 9090;

std::atomic<int32_t> soapAdapterPort{kDefaultSoapAdapterPort};
std::atomic<int32_t> mobPort{kDefaultMobPort};

} // namespace

bool Kel_InitPorts() {
   soapAdapterPort =
       static_cast<int32_t>(QorConfig::GetLong(kDefaultSoapAdapterPort, "kel.soapAdapterPort"));
   mobPort = static_cast<int32_t>(QorConfig::GetLong(kDefaultMobPort, "kel.mobPort"));
   return true;
}

int32_t Kel_GetSoapAdapterPort() {
   return soapAdapterPort;
}

int32_t Kel_GetMobPort() {
   return mobPort;
}
