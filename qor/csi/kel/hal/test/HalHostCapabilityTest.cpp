// The host proxy's cached capability and its batches to the host monitor, on built updates.
#include "gen/nalva/query/PropertyCollector/Change.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "qor/csi/kel/hal/HalHost.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Pelion::Ref;
using Updates = Ostra::DataArray<Ostra::Core::PropertyCollector::ObjectUpdate>;

class RecordingHostMonitor : public Csi::HalMonitor {
public:
   void Notify(Csi::ObjectUpdates updates) override { batches.push_back(updates); }
   std::vector<Csi::ObjectUpdates> batches;
};

Ref<Tovan::Host::Capability> Capability(int maxVms) {
   Ref<Tovan::Host::Capability> made(new Tovan::Host::Capability());
   made->SetMaxHostRunningVms(maxVms);
   return made;
}

// One object update per entry, each with one change of that path and value.
Ref<Updates> Batch(const std::vector<std::pair<std::string, Ref<Ostra::Any>>>& changes) {
   Ref<Updates> batch(new Updates());
   for (const auto& [path, value] : changes) {
      Ref<Ostra::Core::PropertyCollector::ObjectUpdate> update(
          new Ostra::Core::PropertyCollector::ObjectUpdate());
      Ref<Ostra::Core::PropertyCollector::Change> change(
          new Ostra::Core::PropertyCollector::Change());
      change->SetName(Ostra::PropertyPath(path));
      change->SetVal(value.Get());
      update->GetChangeSet()->Append(change.Get());
      batch->Append(update.Get());
   }
   return batch;
}

class HalHostCapabilityTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { Ostra::InitTypes(); }
   void SetUp() override {
      monitor = new RecordingHostMonitor();
      HalHost::SetMonitor(monitor);
      host = new HalHost();
   }
   void TearDown() override { HalHost::SetMonitor(nullptr); }

   int CachedMaxVms() {
      Ref<Tovan::Host::Capability> cached;
      host->GetCapability(cached);
      return cached ? cached->GetMaxHostRunningVms().GetValue() : -1;
   }

   Ref<RecordingHostMonitor> monitor;
   Ref<HalHost> host;
};

TEST_F(HalHostCapabilityTest, OnlyTheWholeCapabilityReplacesTheCacheAndEveryBatchGoesOnWhole) {
   EXPECT_EQ(CachedMaxVms(), -1);
   struct Case {
      const char* what;
      std::vector<std::pair<std::string, Ref<Ostra::Any>>> changes;
      int cached;
   };
   const std::vector<Case> cases = {
       {"the capability", {{"capability", Capability(8)}}, 8},
       {"a sub-path of it",
        {{"capability.maxHostRunningVms", Ostra::Primitive<int>::Create(3)}},
        8},
       {"another path", {{"runtime.inMaintenanceMode", Ostra::Primitive<bool>::Create(true)}}, 8},
       {"a value of another type", {{"capability", Ostra::Primitive<int>::Create(5)}}, 8},
       {"the last of two in one batch",
        {{"capability", Capability(9)}, {"capability", Capability(12)}},
        12},
       {"an absent value", {{"capability", nullptr}}, -1},
   };
   for (const Case& c : cases) {
      const size_t before = monitor->batches.size();
      Ref<Updates> batch = Batch(c.changes);
      host->ProcessUpdates(batch);
      EXPECT_EQ(CachedMaxVms(), c.cached) << c.what;
      ASSERT_EQ(monitor->batches.size(), before + 1) << c.what;
      EXPECT_EQ(monitor->batches.back().Get(), batch.Get()) << c.what;
   }
}

} // namespace
