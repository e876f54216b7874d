// The slave record's pinger over a HostPinger of the ping engine.
#include "qor/csi/kel/cluster/ClusterSlavePinger.h"

#include "pelion/core/ObjectImpl.h"

namespace Csi::Cluster {
namespace {

class ClusterSlavePingerImpl : public ClusterSlavePinger, public Pelion::ObjectImpl {
public:
   explicit ClusterSlavePingerImpl(const Pelion::Ref<HostPinger>& pinger) : pinger(pinger) {}
   ~ClusterSlavePingerImpl() override { pinger->Stop(); }

   void Start(uint32_t intervalUs) override {
      pinger->Start(intervalUs);
      pinging = true;
   }
   void Stop() override {
      pinger->Stop();
      pinging = false;
   }
   bool IsPinging() override { return pinging; }

private:
   const Pelion::Ref<HostPinger> pinger;
   // Only Start and Stop change whether a HostPinger pings.
   bool pinging = false;
};

} // namespace

void CreateClusterSlavePinger(ClusterPing& engine, const ClusterPing::AddressList& addresses,
                              const std::string& hostId, const HostPinger::ReplyCallback& callback,
                              Pelion::Ref<ClusterSlavePinger>& out) {
   Pelion::Ref<HostPinger> pinger;
   engine.CreatePinger(addresses, hostId, callback, pinger);
   out = new ClusterSlavePingerImpl(pinger);
}

} // namespace Csi::Cluster
