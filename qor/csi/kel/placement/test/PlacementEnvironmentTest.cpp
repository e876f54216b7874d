// The managers' callbacks into the agent: the host agent's file-access answers, the cluster
// manager's Kessa switch, and answers sent on a slave's connection.
#include "qor/csi/kel/placement/PlacementEnvironment.h"

#include "ostra/Registration.h"
#include "ostra/nalva/fault/HostCommunication.h"
#include "pelion/core/Exception.h"
#include "qor/csi/kel/placement/PlacementFaults.h"
#include "qor/csi/kel/placement/ReservationResultMsg.h"
#include "qor/csi/kel/service/test/NullClusterManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pelion::Ref;
using VmFileAccessibilityResult = Tovan::Host::DatastoreSystem::VmFileAccessibilityResult;

// A slave connection that keeps the bytes of each frame in sending order. With fail set, Send
// throws before it stores anything, so a failed send leaves sent as it was.
class RecordingSlave : public Csi::Cluster::ClusterManager::RemoteHost {
public:
   explicit RecordingSlave(std::string id) : id(std::move(id)) {}
   void Send(const Ref<MsgLib::Msg>& msg) override {
      if (fail) {
         throw Pelion::Exception("connection closed");
      }
      // The length is passed along with the pointer because a frame may hold zero bytes; a string
      // built from the pointer alone would end at the first one and the later comparison with the
      // encoded frame would fail.
      sent.push_back(std::string(msg->GetFrame(), msg->GetLength()));
   }
   const std::string& GetHostId() const override { return id; }

   std::vector<std::string> sent;
   bool fail = false;

private:
   const std::string id;
};

class SlavesCluster : public CsiTest::NullClusterManager {
public:
   void GetSlaves(RemoteHostMap& out) override { out = slaves; }
   bool IsKessaEnabled() override { return kessa; }

   RemoteHostMap slaves;
   bool kessa = false;
};

// Swaps the process-wide cluster manager for one scope and puts the earlier one back on exit. The
// Ref in previous keeps that earlier manager alive meanwhile. Scopes must end in the reverse order
// of their start, which block scoping gives, or a stale manager would be put back.
class ScopedCluster {
public:
   explicit ScopedCluster(Csi::Cluster::ClusterManager* cluster)
       : previous(Csi::Cluster::ClusterManagerHolder()) {
      Csi::Cluster::ClusterManagerHolder() = cluster;
   }
   ~ScopedCluster() { Csi::Cluster::ClusterManagerHolder() = previous; }

private:
   const Ref<Csi::Cluster::ClusterManager> previous;
};

TEST(PlacementEnvironment, FileAccessAnswersKeepEachVmAndNameTheFault) {
   Ostra::InitTypes();
   // A null answer array reads as no answers, an empty list rather than a failure.
   EXPECT_TRUE(Csi::Placement::ReadVmFileAccessAnswers(nullptr).empty());
   Ref<Ostra::DataArray<VmFileAccessibilityResult>> answers(
       new Ostra::DataArray<VmFileAccessibilityResult>());
   const auto add = [&answers](const std::string& id, bool accessible, const char* fault) {
      Ref<VmFileAccessibilityResult> answer(new VmFileAccessibilityResult());
      answer->SetVmId(id);
      answer->SetAccessible(accessible);
      if (fault != nullptr) {
         // The error is set just when a name was given, so the first two answers reach the reader
         // with a null error, which must come out as an empty string.
         answer->SetError(Csi::Placement::NewPlacementFault(fault).Get());
      }
      answers->Append(answer.Get());
   };
   add("[]/orfs/volumes/ds1/a/a.tpx", true, nullptr);
   add("[]/orfs/volumes/ds1/b/b.tpx", false, nullptr);
   // This answer carries a fault although its flag is true, so the name read back has to come from
   // the error itself and not be derived from the flag.
   add("[]/orfs/volumes/ds1/c/c.tpx", true, Csi::Placement::kCannotAccessVmConfigFault);

   const std::vector<Csi::Placement::LocalEngineFileAccess> got =
       Csi::Placement::ReadVmFileAccessAnswers(answers.Get());
   // ASSERT stops the test here on a wrong count, since the lines below index three elements.
   ASSERT_EQ(got.size(), 3u);
   EXPECT_EQ(got[0].vmId, "[]/orfs/volumes/ds1/a/a.tpx");
   EXPECT_TRUE(got[0].accessible);
   EXPECT_EQ(got[0].error, "");
   EXPECT_FALSE(got[1].accessible);
   EXPECT_EQ(got[2].error, "tovan.fault.CannotAccessVmConfig");
}

TEST(PlacementEnvironment, KessaFollowsTheClusterManagerAndFileAccessNeedsTheHostAgent) {
   Ostra::InitTypes();
   Csi::Placement::PlacementManagerEnvironment environment;
   Csi::Placement::SetPlacementAgentCallbacks(environment);
   // The engine logs this and leaves the batch unfiltered.
   EXPECT_THROW(environment.checkVmFileAccessibility({"[]/orfs/volumes/ds1/a/a.tpx"}),
                Ostra::Fault::HostCommunication::Exception)
       << "no host-agent connection";
   {
      // With no cluster manager at all the switch reads as off; the callback must check the holder
      // for null.
      ScopedCluster none(nullptr);
      EXPECT_FALSE(environment.isKessaEnabled());
   }
   Ref<SlavesCluster> cluster(new SlavesCluster());
   ScopedCluster scoped(cluster.Get());
   EXPECT_FALSE(environment.isKessaEnabled());
   // The flag is flipped, and the manager itself installed, after the callbacks were set. The
   // callback therefore has to look up the manager and ask it on each call; a value taken at
   // set-up would stay false.
   cluster->kessa = true;
   EXPECT_TRUE(environment.isKessaEnabled());
}

TEST(PlacementEnvironment, AnswersGoWholeToASlaveAndNowhereElse) {
   Csi::Vmcp::ReservationEnvironment environment;
   Csi::Placement::SetReservationAgentCallbacks(environment);
   Ref<Csi::VmReservationResult> result(new Csi::VmReservationResult());
   result->entries.push_back({"vm-1", Csi::VmReservationResult::kReserved, 5});
   const std::string frame = Csi::Vmcp::EncodeVmReservationResultMsg(*result);
   {
      // A missing cluster manager is answered with false, not with an exception, the same answer
      // as for a host that is not a slave.
      ScopedCluster none(nullptr);
      EXPECT_FALSE(environment.sendToSlave("host-3", frame));
   }
   Ref<SlavesCluster> cluster(new SlavesCluster());
   Ref<RecordingSlave> slave(new RecordingSlave("host-3"));
   cluster->slaves["host-3"] = slave.Get();
   ScopedCluster scoped(cluster.Get());

   EXPECT_TRUE(environment.sendToSlave("host-3", frame));
   ASSERT_EQ(slave->sent.size(), 1u);
   EXPECT_EQ(slave->sent[0], frame) << "header and body as encoded";
   EXPECT_FALSE(environment.sendToSlave("host-4", frame)) << "not a slave";
   // Here the slave is known but the frame is cut to its first 7 bytes. That raises an exception,
   // so a caller can tell a bad frame from the false it gets for an unknown host.
   EXPECT_THROW(environment.sendToSlave("host-3", frame.substr(0, 7)), Pelion::Exception);
   slave->fail = true;
   EXPECT_THROW(environment.sendToSlave("host-3", frame), Pelion::Exception);
   // Still the one frame of the first send: neither host-4, nor the cut frame, nor the closed
   // connection added another.
   EXPECT_EQ(slave->sent.size(), 1u);
}

} // namespace
