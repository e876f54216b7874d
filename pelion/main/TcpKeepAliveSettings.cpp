// The two process-wide keep-alive records.
#include "pelion/main/TcpKeepAliveSettings.h"

namespace Pelion::System {

namespace {

TcpKeepAliveSettings clientSettings;
TcpKeepAliveSettings serverSettings;

} // namespace

TcpKeepAliveSettings& GetClientKeepAliveSettings() {
   return clientSettings;
}

TcpKeepAliveSettings& GetServerKeepAliveSettings() {
   return serverSettings;
}

} // namespace Pelion::System
