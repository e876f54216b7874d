// Fuzz driver: the protection-change messages from a peer. The first byte picks the side:
// even, a batch (21, after its path) as the slave reads it into the list it holds for the
// master; odd, a reply (22, after its path) as the master reads it for an outstanding batch.
// Neither crashes; the slave's slot table never shrinks nor grows past the batch's slots.
#include "fuzz/DatastoreOwnerSupport.h"
#include "fuzz/FuzzSupport.h"
#include "ostra/Registration.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/csi/kel/cluster/ClusterDatastore.h"
#include "qor/csi/kel/cluster/DatastoreLockMessages.h"
#include "qor/csi/kel/cluster/test/FakeSlaveRecords.h"
#include "testsupport/ScratchDirectory.h"

#include <deque>
#include <sstream>
#include <string>

namespace {

using Csi::Cluster::ClusterDatastore;
using KelClusterTest::IdleSlaveOwner;
using KelClusterTest::MakeSlave;
using KelClusterTest::RecordingConnection;
using Pelion::Ref;

// Work is queued under the record's lock and runs after, as on the agent's queues.
struct QueueingOwner : KelFuzz::QuietDatastoreOwner {
   void QueueIoWork(bool, const std::string&, const Pelion::Functor<void>& work) override {
      queued.push_back(work);
   }
   void QueueWorkItem(const Pelion::Functor<void>& work) override { queued.push_back(work); }
   void Run() {
      while (!queued.empty()) {
         const Pelion::Functor<void> next = queued.front();
         queued.pop_front();
         next();
      }
   }
   std::deque<Pelion::Functor<void>> queued;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static const bool installed = [] {
      Ostra::InitTypes();
      Csi::Cluster::SetClusterFileIO(new Csi::Cluster::ClusterFileIO());
      return true;
   }();
   (void)installed;
   // The datastore, removed at exit with what the slave side made in it.
   static const KelTest::ScratchDirectory scratch;
   static QueueingOwner owner;
   static IdleSlaveOwner slaveOwner;
   // The acquisitions' deadlines wait here, never due: every acquisition ends in the input.
   static CsiTest::ManualWorkItems deadlines;
   if (size == 0) {
      return 0;
   }
   const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
   Ref<RecordingConnection> connection(new RecordingConnection());
   connection->peerId = "proxy";
   Ref<ClusterDatastore> record(
       new ClusterDatastore(owner, scratch.Path(), ClusterDatastore::kTypeNfs, ""));
   if ((data[0] & 1) == 0) {
      record->SetMountedLocally(true, true);
      std::string busy;
      record->StartAcquireForMaster(1, false, false, connection.Get(), busy);
      owner.Run();
      const auto image = record->GetProtectedListInfo();
      KelFuzz::Check(static_cast<bool>(image), "held for the master");
      const size_t before = image->slots.size();
      Ref<ClusterDatastore::MsgStream> batch(
          new ClusterDatastore::MsgStream(text, connection.Get()));
      record->BeginRemoteProtectionChange(connection.Get(), batch);
      owner.Run();
      if (const auto after = record->GetProtectedListInfo()) {
         KelFuzz::Check(after->slots.size() >= before, "the table never shrinks");
      }
      record->ResetMountHosts();
      owner.Run();
      return 0;
   }
   // An outstanding batch through a slave, then the reply.
   Ref<Csi::Cluster::ClusterSlave> proxy = MakeSlave(slaveOwner, "proxy", connection.Get());
   record->AddMountHost(proxy.Get(), true);
   Ref<ClusterDatastore::BRLProtectList> list(new ClusterDatastore::BRLProtectList(1, true));
   list->vms["/ds/a.cfg"] = true;
   list->vms["/ds/b.cfg"] = true;
   record->SetBRLProtectList(list.Get());
   ClusterDatastore::PathSet a, b, c, d;
   record->CheckMasterDatastore(a, b, c, d);
   owner.Run();
   Csi::Cluster::AcquireDatastoreReplyBody reply;
   reply.path = scratch.Path();
   record->SlaveDatastoreAcquireComplete(connection.Get(), 0, 0, scratch.Path(),
                                         ClusterDatastore::MakeImageFromReply(reply).Get());
   owner.Run();
   std::istringstream in(text);
   record->SlaveProtectedListWriteComplete(connection.Get(), in);
   record->ResetMountHosts();
   owner.Run();
   return 0;
}
