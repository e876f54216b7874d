// Property changes on other threads while retrievals and update checks read the same objects.
#include "ostra/property/ContentsRetriever.h"
#include "ostra/property/UpdateChecker.h"
#include "ostra/property/test/GraphTestWorld.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace PropertyTest;

TEST(ConcurrentChanges, ReadersSeeWholeObjectsWhileWritersChangeThem) {
   Ref<TestAdapterServer> adapter(new TestAdapterServer());
   ScopedAdapterServer installed(adapter.Get());
   CallerScope caller;
   World world(adapter.Get());
   // Only host-2 is switched to the value cache, so the readers meet one host with it and one
   // without.
   world.hosts["host-2"]->UseValueCache();
   auto rules = world.HostsAndVmsRules();
   Ref<QueueingListener> listener(new QueueingListener());
   Ref<Ostra::PropertyProviderGraph::UpdateChecker> checker(
       new Ostra::PropertyProviderGraph::UpdateChecker(adapter.Get(), listener.Get(), rules.Get(),
                                                       false, 10, 1));
   constexpr int kRounds = 300;
   std::atomic<int> writersDone{0};
   std::thread renamer([&] {
      for (int i = 0; i < kRounds; ++i) {
         world.vms["vm-1"]->SetName("vm-1." + std::to_string(i));
         world.hosts["host-2"]->SetName("host-2." + std::to_string(i));
      }
      ++writersDone;
   });
   std::thread mover([&] {
      // Removing before adding means that vm-2 is in no host's list for a moment but never in
      // both. Each round ends with it back on host-1.
      for (int i = 0; i < kRounds; ++i) {
         world.hosts["host-1"]->RemoveVm(world.vms["vm-2"]->GetMoRef());
         world.hosts["host-2"]->AddVm(world.vms["vm-2"]->GetMoRef());
         world.hosts["host-2"]->RemoveVm(world.vms["vm-2"]->GetMoRef());
         world.hosts["host-1"]->AddVm(world.vms["vm-2"]->GetMoRef());
      }
      ++writersDone;
   });

   uint64_t version = 0;
   int reads = 0;
   // Goes on while a writer is still running, and makes at least three reads even if both finish
   // early.
   while (writersDone.load() < 2 || reads < 3) {
      Ref<Ostra::PropertyProviderGraph::ContentsRetriever> retriever(
          new Ostra::PropertyProviderGraph::ContentsRetriever(adapter.Get(), rules.Get(), 2));
      size_t records = 0;
      for (bool done = false; !done;) {
         Ref<Ostra::DataArray<PC::PropertyCollector::ObjectContent>> page;
         done = retriever->Retrieve(page);
         for (const auto& element : page->GetElements()) {
            auto* content = static_cast<PC::PropertyCollector::ObjectContent*>(element.Get());
            EXPECT_EQ(content->GetMissingSet()->GetLength(), 0u);
            // The rules ask for two properties of each type: name and host of a VM, name and vms
            // of a host. Fewer would mean a half-read object. The root folder is skipped and gives
            // no record.
            EXPECT_EQ(content->GetPropSet()->GetLength(), 2u) << content->GetObj()->GetId();
            ++records;
         }
      }
      // Two hosts and vm-1 and vm-3 always; vm-2 unless the read fell between its moves.
      EXPECT_GE(records, 4u);
      EXPECT_LE(records, 5u);
      // Changes were queued on the writers' threads; handing them over here keeps Notify and
      // Compute on this one thread.
      listener->Deliver(checker.Get());
      Ref<PC::PropertyCollector::FilterUpdate> update(new PC::PropertyCollector::FilterUpdate());
      checker->Compute(version, version + 1, -1, update.Get());
      // Advances after each computation, whether or not it found changes, so every interval starts
      // where the last one ended.
      ++version;
      ++reads;
   }
   // Both threads must be finished before the last name is compared, and a std::thread may not be
   // destroyed while still joinable.
   renamer.join();
   mover.join();
   // After the writers: one more computation brings the latest names.
   listener->Deliver(checker.Get());
   Ref<PC::PropertyCollector::FilterUpdate> update(new PC::PropertyCollector::FilterUpdate());
   checker->Compute(version, version + 1, -1, update.Get());
   // Reads the name from the VM itself. The last round has i = 299, so it must be "vm-1.299".
   Ref<Ostra::Any> name;
   world.vms["vm-1"]->_FetchProperty(
       world.vms["vm-1"]->GetMoRef()->GetManagedType()->FindProperty("name"), name);
   EXPECT_EQ(Ostra::CheckedCast<Ostra::Primitive<std::string>>(name.Get())->GetValue(),
             "vm-1." + std::to_string(kRounds - 1));
}

} // namespace
