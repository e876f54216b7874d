// Slave records on the master for datastore tests: a cluster manager that does nothing for
// them and a connection that records what is sent on it.
#pragma once

#include "gen/csi/HostInfo.h"
#include "ostra/Array.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "qor/csi/kel/cluster/ClusterSlave.h"

#include <string>
#include <vector>

namespace KelClusterTest {

class RecordingConnection : public MsgConnection, public Pelion::ObjectImpl {
public:
   void AsyncWrite(const Pelion::Ref<MsgLib::Msg>& msg) override {
      if (failWrites) {
         throw Pelion::IOException();
      }
      sent.push_back(msg);
   }
   void AsyncRead() override {}
   void CloseAndWait() override {}
   void Close() override { ++closes; }
   bool IsClosed() override { return closes > 0; }
   void SetReadTimeout(int32_t) override {}
   void GetAddr(std::string& address, uint32_t& port) override {
      address = "127.0.0.1";
      port = 8182;
   }
   void SetPeerId(const std::string& id) override { peerId = id; }
   std::string GetPeerId() override { return peerId; }
   void GetSSLBindingInfo(Pelion::Ref<Pelion::System::SSLBindingInfo>& out) override {
      out = nullptr;
   }

   // The bodies sent of one type, in order.
   std::vector<std::vector<uint8_t>> Bodies(uint32_t type) const {
      std::vector<std::vector<uint8_t>> bodies;
      for (const auto& msg : sent) {
         if (msg->GetType() == type) {
            const auto* body = reinterpret_cast<const uint8_t*>(msg->GetBody());
            bodies.emplace_back(body, body + msg->GetBodyLength());
         }
      }
      return bodies;
   }

   bool failWrites = false;
   int closes = 0;
   std::string peerId = "peer";
   std::vector<Pelion::Ref<MsgLib::Msg>> sent;
};

class IdlePinger : public Csi::Cluster::ClusterSlavePinger, public Pelion::ObjectImpl {
public:
   void Start(uint32_t) override {}
   void Stop() override {}
   bool IsPinging() override { return false; }
};

class IdleSlaveOwner : public Csi::Cluster::ClusterSlaveOwner {
public:
   const Csi::Cluster::ClusterSlaveSettings& GetSlaveSettings() override { return settings; }
   void CreateSlavePinger(const Csi::Cluster::ClusterPing::AddressList&, const std::string&,
                          Pelion::Ref<Csi::Cluster::ClusterSlavePinger>& out) override {
      out = new IdlePinger();
   }
   bool StartHBDatastoreChecking(const std::string&, Csi::Cluster::ClusterSlave&) override {
      return false;
   }
   void StopHBDatastoreChecking(const std::string&, Csi::Cluster::ClusterSlave&) override {}
   void AddSlaveStateChange(Csi::Cluster::ClusterSlave&, Csi::SlaveInfo::SlaveState) override {}
   void HandleSlaveFailure(Csi::Cluster::ClusterSlave& slave) override {
      slave.MarkUnreachableOrDead();
   }
   void ReleaseSlaveMountHosts(Csi::Cluster::ClusterSlave&) override {}

   Csi::Cluster::ClusterSlaveSettings settings;
};

// A Live slave record of `hostId` whose messages go to `connection`. Needs the registered
// types (Ostra::InitTypes).
inline Pelion::Ref<Csi::Cluster::ClusterSlave>
MakeSlave(IdleSlaveOwner& owner, const std::string& hostId, MsgConnection* connection) {
   Pelion::Ref<Csi::HostInfo> info(new Csi::HostInfo());
   info->SetHostId(hostId);
   return new Csi::Cluster::ClusterSlave(owner, 1, connection, info, {}, 1, 0, nullptr);
}

} // namespace KelClusterTest
