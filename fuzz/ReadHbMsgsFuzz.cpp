// Fuzz driver: the read-heartbeat messages from a peer. The first byte picks the side: even,
// a request (24) as the slave reads it, over a scratch datastore; odd, a reply (25) as the
// master reads it, for a check in progress. Neither crashes, a request is always answered or
// dropped, and a reply names only the slave under check.
#include "fuzz/DatastoreOwnerSupport.h"
#include "fuzz/FuzzSupport.h"
#include "ostra/Registration.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/ClusterDatastore.h"
#include "qor/csi/kel/cluster/ReadHeartbeatMessages.h"
#include "qor/csi/kel/cluster/test/FakeSlaveRecords.h"
#include "testsupport/ScratchDirectory.h"

#include <sstream>
#include <string>

namespace {

using Csi::Cluster::ClusterDatastore;
using KelClusterTest::IdleSlaveOwner;
using KelClusterTest::MakeSlave;
using KelClusterTest::RecordingConnection;
using Pelion::Ref;

struct InlineOwner : KelFuzz::QuietDatastoreOwner {
   void QueueIoWork(bool, const std::string&, const Pelion::Functor<void>& work) override {
      work();
   }
   void QueueWorkItem(const Pelion::Functor<void>& work) override { work(); }
   void AddSlavePowerOnListChange(Csi::Cluster::ClusterSlave& slave,
                                  Csi::Cluster::PartitionedHostStateChange*) override {
      KelFuzz::Check(slave.GetHostId() == "checked", "a list only of the slave under check");
   }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static const bool installed = [] {
      Ostra::InitTypes();
      Csi::Cluster::SetClusterFileIO(new Csi::Cluster::ClusterFileIO());
      return true;
   }();
   (void)installed;
   // The datastore, removed at exit with what the record made in it.
   static const KelTest::ScratchDirectory scratch;
   const std::string& datastore = scratch.Path();
   static InlineOwner owner;
   static IdleSlaveOwner slaveOwner;
   if (size == 0) {
      return 0;
   }
   const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
   Ref<RecordingConnection> connection(new RecordingConnection());
   connection->peerId = "proxy";
   Ref<ClusterDatastore> record(
       new ClusterDatastore(owner, datastore, ClusterDatastore::kTypeNfs, ""));
   if ((data[0] & 1) == 0) {
      Ref<ClusterDatastore::MsgStream> request(
          new ClusterDatastore::MsgStream(text, connection.Get()));
      record->ProcessReadHBMsg(request);
      KelFuzz::Check(connection->sent.size() <= 1, "at most one answer");
      return 0;
   }
   Ref<Csi::Cluster::ClusterSlave> proxy = MakeSlave(slaveOwner, "proxy", connection.Get());
   Ref<Csi::Cluster::ClusterSlave> checked = MakeSlave(slaveOwner, "checked", nullptr);
   record->AddMountHost(proxy.Get(), true);
   record->StartHBDatastoreChecking(*checked);
   Ref<ClusterDatastore::RemoteMountHost> host;
   KelFuzz::Check(record->GetMountHost("proxy", host), "proxy mounts");
   // A reading asked of the proxy, as a pass marks it (its deadline does not matter here).
   host->hbCheckHold = host->hbCheck.Begin(Csi::UnderWay::kNoDeadline);
   std::istringstream reply(text);
   record->ProcessReadHBReply(connection.Get(), 1, 0, reply);
   return 0;
}
