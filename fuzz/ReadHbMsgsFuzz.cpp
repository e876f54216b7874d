// Fuzz driver: the read-heartbeat messages from a peer. The first byte picks the side: even,
// a request (24) as the slave reads it, over a scratch datastore; odd, a reply (25) as the
// master reads it, for a check in progress. Neither crashes, a request is always answered or
// dropped, and a reply names only the slave under check.
#include "fuzz/DatastoreOwnerSupport.h"
#include "fuzz/FuzzSupport.h"
#include "gen/csi/HostInfo.h"
#include "ostra/Registration.h"
#include "qor/csi/kel/cluster/ClusterDatastore.h"
#include "qor/csi/kel/cluster/ReadHeartbeatMessages.h"
#include "qor/csi/kel/service/StringCodec.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Csi::Cluster::ClusterDatastore;
using Pelion::Ref;

struct InlineOwner : KelFuzz::QuietDatastoreOwner {
   std::string GetFaultDomainId() override { return "fuzz"; }
   void QueueIoWork(bool, const std::string&, const Pelion::Functor<void>& work) override {
      work();
   }
   void QueueWorkItem(const Pelion::Functor<void>& work) override { work(); }
   uint64_t GetPowerOffFileCreateTimeout() override { return 0; }
   void AddSlavePowerOnListChange(Csi::Cluster::ClusterSlave& slave,
                                  Csi::Cluster::PartitionedHostStateChange*) override {
      KelFuzz::Check(slave.GetHostId() == "checked", "a list only of the slave under check");
   }
};

struct CountingConnection : MsgConnection, Pelion::ObjectImpl {
   void AsyncWrite(const Ref<MsgLib::Msg>&) override { ++sent; }
   void AsyncRead() override {}
   void CloseAndWait() override {}
   void Close() override {}
   bool IsClosed() override { return false; }
   void SetReadTimeout(int32_t) override {}
   void GetAddr(std::string& address, uint32_t& port) override {
      address.clear();
      port = 0;
   }
   void SetPeerId(const std::string&) override {}
   std::string GetPeerId() override { return "proxy"; }
   void GetSSLBindingInfo(Ref<Pelion::System::SSLBindingInfo>& out) override { out = nullptr; }
   int sent = 0;
};

struct NoPinger : Csi::Cluster::ClusterSlavePinger, Pelion::ObjectImpl {
   void Start(uint32_t) override {}
   void Stop() override {}
   bool IsPinging() override { return false; }
};

struct IdleSlaveOwner : Csi::Cluster::ClusterSlaveOwner {
   const Csi::Cluster::ClusterSlaveSettings& GetSlaveSettings() override { return settings; }
   void CreateSlavePinger(const Csi::Cluster::ClusterPing::AddressList&, const std::string&,
                          Ref<Csi::Cluster::ClusterSlavePinger>& out) override {
      out = new NoPinger();
   }
   bool StartHBDatastoreChecking(const std::string&, Csi::Cluster::ClusterSlave&) override {
      return false;
   }
   void StopHBDatastoreChecking(const std::string&, Csi::Cluster::ClusterSlave&) override {}
   void AddSlaveStateChange(Csi::Cluster::ClusterSlave&, Csi::SlaveInfo::SlaveState) override {}
   void HandleSlaveFailure(Csi::Cluster::ClusterSlave&) override {}
   void ReleaseSlaveMountHosts(Csi::Cluster::ClusterSlave&) override {}
   Csi::Cluster::ClusterSlaveSettings settings;
};

Ref<Csi::Cluster::ClusterSlave> Slave(IdleSlaveOwner& owner, const char* hostId,
                                      MsgConnection* connection) {
   Ref<Csi::HostInfo> info(new Csi::HostInfo());
   info->SetHostId(hostId);
   return new Csi::Cluster::ClusterSlave(owner, 7, connection, info, {}, 1, 0, nullptr);
}

// A scratch datastore for the process, removed at exit with the agent directory made in it.
struct ScratchDatastore {
   ScratchDatastore() {
      char name[] = "/tmp/kel-fuzz-ds-XXXXXX";
      KelFuzz::Check(mkdtemp(name) != nullptr, "datastore made");
      path = name;
   }
   ~ScratchDatastore() {
      rmdir((path + "/.Ambrine-HA/KEL-fuzz").c_str());
      rmdir((path + "/.Ambrine-HA").c_str());
      rmdir(path.c_str());
   }
   std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static const bool installed = [] {
      Ostra::InitTypes();
      Csi::Cluster::SetClusterFileIO(new Csi::Cluster::ClusterFileIO());
      return true;
   }();
   (void)installed;
   static const ScratchDatastore scratch;
   const std::string& datastore = scratch.path;
   static InlineOwner owner;
   static IdleSlaveOwner slaveOwner;
   if (size == 0) {
      return 0;
   }
   const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
   Ref<CountingConnection> connection(new CountingConnection());
   Ref<ClusterDatastore> record(
       new ClusterDatastore(owner, datastore, ClusterDatastore::kTypeNfs, ""));
   if ((data[0] & 1) == 0) {
      Ref<ClusterDatastore::MsgStream> request(
          new ClusterDatastore::MsgStream(text, connection.Get()));
      record->ProcessReadHBMsg(request);
      KelFuzz::Check(connection->sent <= 1, "at most one answer");
      return 0;
   }
   Ref<Csi::Cluster::ClusterSlave> proxy = Slave(slaveOwner, "proxy", connection.Get());
   Ref<Csi::Cluster::ClusterSlave> checked = Slave(slaveOwner, "checked", nullptr);
   record->AddMountHost(proxy.Get(), true);
   record->StartHBDatastoreChecking(*checked);
   Ref<ClusterDatastore::RemoteMountHost> host;
   KelFuzz::Check(record->GetMountHost("proxy", host), "proxy mounts");
   host->hbCheckInProgress = true;
   std::istringstream reply(text);
   record->ProcessReadHBReply(connection.Get(), 1, 0, reply);
   return 0;
}
