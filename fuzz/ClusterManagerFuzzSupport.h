// What the cluster manager's fuzz drivers share: one manager of "host-1" for the whole run, in
// a started application with a scratch configuration directory, plain agent connections and
// ping sockets that send nothing.
#pragma once

#include "qor/common/QorDirectories.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"
#include "qor/csi/kel/cluster/ClusterPingSockets.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/ScratchDirectory.h"

#include <cerrno>
#include <string>

namespace KelFuzz {

class SilentPingSockets : public Csi::Cluster::ClusterPingSockets, public Pelion::ObjectImpl {
public:
   int Open(int, int) override { return 900; }
   int SetNonBlocking(int) override { return 0; }
   int SetIpv6ChecksumOffset(int, int) override { return 0; }
   int SendTo(int, const uint8_t*, size_t, const sockaddr*, socklen_t) override { return 0; }
   ssize_t Receive(int, uint8_t*, size_t) override {
      errno = EAGAIN;
      return -1;
   }
   void Close(int) override {}
   void WatchReadable(int, const Pelion::Functor<void>&,
                      Pelion::Ref<Pelion::System::ScheduledItem>&) override {}
};

struct ManagerWorld {
   ManagerWorld() {
      QorTest::StartApp(QorTest::WriteAppConfig(appDir, "<kel><useSSL>false</useSSL></kel>"));
      Qord_SetConfigDirectory(configDir.Path());
      Csi::Notifications::Init();
      Csi::Cluster::SetClusterPingSockets(sockets.Get());
      manager = new Csi::Cluster::ClusterManagerImpl();
      manager->Initialize();
   }

   KelTest::ScratchDirectory appDir;
   KelTest::ScratchDirectory configDir;
   Pelion::Ref<SilentPingSockets> sockets{new SilentPingSockets()};
   Pelion::Ref<Csi::Cluster::ClusterManagerImpl> manager;
};

} // namespace KelFuzz
