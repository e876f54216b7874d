// Interned managed-object references: identity, equality, binding and the sweep.
#include "ostra/MoRef.h"
#include "gen/ostratest/Ostratest.h"
#include "ostra/Registration.h"
#include "pelion/core/ObjectImpl.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Ostra::MoRef;
using Pelion::Ref;

// Checks the table that keeps one MoRef object per managed type, id and server, so that references
// can be compared by address. The tests create references, let go of some and sweep, then count
// what is left; others bind a local object to an entry or create the same ids from several threads
// while sweeps run. The table is shared by the whole process, so counts are taken relative to a
// starting value.
class MoRefTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      widget = Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Ostratest::Widget>());
      task = Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Ostratest::Task>());
   }
   // Enough rounds to visit all 127 shards.
   static void SweepAll() {
      // If a sweep handles three shards, 43 rounds reach 129 and so cover all 127, while 42 would
      // stop at 126. A smaller share per sweep or more shards would need more rounds.
      for (int i = 0; i < 43; ++i) {
         Ostra::SweepMoRefTable();
      }
   }
   Ostra::ManagedObjectType* widget = nullptr;
   Ostra::ManagedObjectType* task = nullptr;
};

TEST_F(MoRefTest, InternsOneObjectPerTypeIdAndServer) {
   Ref<MoRef> a = MoRef::Create(widget, "vm-1");
   EXPECT_EQ(MoRef::Create(widget, "vm-1"), a);
   // An empty server id means the same as none and must not make a second entry.
   EXPECT_EQ(MoRef::Create(widget, "vm-1", ""), a);
   Ref<MoRef> otherType = MoRef::Create(task, "vm-1");
   Ref<MoRef> remote = MoRef::Create(widget, "vm-1", "guid-7");
   EXPECT_NE(otherType, a);
   EXPECT_NE(remote, a);
   // Equals looks at the id alone: a different type or server still counts as equal, although the
   // objects differ. Use address comparison where those matter.
   EXPECT_TRUE(MoRef::Equals(a.Get(), otherType.Get()));
   EXPECT_TRUE(MoRef::Equals(a.Get(), remote.Get()));
   EXPECT_FALSE(MoRef::Equals(a.Get(), MoRef::Create(widget, "vm-2").Get()));
   EXPECT_TRUE(MoRef::Equals(nullptr, nullptr));
   EXPECT_FALSE(MoRef::Equals(a.Get(), nullptr));
   EXPECT_EQ(a->GetServerGuid(), nullptr);
   EXPECT_EQ(*remote->GetServerGuid(), "guid-7");
   EXPECT_EQ(a->ToString(), "ostratest.Widget:vm-1");
   EXPECT_EQ(a->GetType(), Ostra::GetType<MoRef>());
   EXPECT_EQ(a->GetManagedType(), widget);
   // Cloning an interned reference gives back the same object, as a copy would break the rule of
   // one object per key.
   EXPECT_EQ(Ref<MoRef>(a->Clone()), a);
   EXPECT_FALSE(a->IsEqual(Ostra::Primitive<std::string>::Create("vm-1").Get(), false));
   Ostra::DiffResult diff;
   a->DiffProperties(MoRef::Create(widget, "vm-2").Get(), "obj", diff);
   // The difference is reported under the path handed in, here "obj", for the reference as a
   // whole.
   EXPECT_EQ(diff.changed, Ostra::DiffList{"obj"});
}

TEST_F(MoRefTest, TheSweepFreesReferencesOnlyTheTableHolds) {
   // Clears what earlier tests left behind; otherwise the later sweep would free those entries too
   // and the count would fall below the expected value.
   SweepAll();
   size_t before = Ostra::CountInternedMoRefs();
   Ref<MoRef> kept = MoRef::Create(widget, "sweep-kept");
   // The returned Ref is dropped at the end of the statement, which leaves the table as the only
   // holder.
   MoRef::Create(widget, "sweep-dropped");
   MoRef::Create(task, "sweep-kept"); // a second type of a kept key
   EXPECT_EQ(Ostra::CountInternedMoRefs(), before + 3);
   SweepAll();
   // Only the entry held by kept remains. The Task entry with the same id goes, so one type's
   // holder doesn't protect the other's.
   EXPECT_EQ(Ostra::CountInternedMoRefs(), before + 1);
   EXPECT_EQ(MoRef::Create(widget, "sweep-kept"), kept);
   EXPECT_TRUE(MoRef::Equals(MoRef::Create(widget, "sweep-dropped").Get(),
                             MoRef::Create(task, "sweep-dropped").Get()));
}

// An object to bind. Its own GetMoRef may be null because Bind is given the reference separately.
class Bound : public Ostratest::Task, public Pelion::ObjectImpl {
public:
   MoRef* GetMoRef() const override { return nullptr; }
};

TEST_F(MoRefTest, BindsOneLocalObjectPerEntry) {
   Ref<MoRef> reference = MoRef::Create(task, "bound-1");
   Ref<Bound> object(new Bound());
   MoRef::Bind(reference.Get(), object.Get(), "text");
   // An entry takes one object at a time; even binding the same object again is refused until
   // Unbind.
   EXPECT_THROW(MoRef::Bind(reference.Get(), object.Get(), "again"),
                Pelion::AlreadyExistsException);
   EXPECT_EQ(MoRef::FindBound("bound-1").Get(), object.Get());
   int visited = 0;
   // The comparison adds 1 only for this object, so objects bound elsewhere in the process
   // wouldn't disturb the count.
   MoRef::ForEachBound([&](Ostra::ManagedObject* o) { visited += o == object.Get(); });
   EXPECT_EQ(visited, 1);
   EXPECT_TRUE(MoRef::Unbind(reference.Get()));
   // The result tells whether something was bound, so a repeated Unbind is harmless and answers
   // false.
   EXPECT_FALSE(MoRef::Unbind(reference.Get()));
   EXPECT_EQ(MoRef::FindBound("bound-1"), nullptr);
}

TEST_F(MoRefTest, ConcurrentCreatorsAndSweepsAgree) {
   constexpr int kThreads = 6;
   constexpr int kIds = 300;
   std::vector<std::vector<Ref<MoRef>>> seen(kThreads);
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop changes it while threads run. Each thread appends only to its
      // own seen[t], so the vectors need no lock.
      threads.emplace_back([&, t] {
         for (int i = 0; i < kIds; ++i) {
            // The type follows from the parity of i, so all threads ask for the same 300 keys. The
            // stored Refs keep the entries alive through the sweeps.
            seen[t].push_back(MoRef::Create(i % 2 ? widget : task, "race-" + std::to_string(i)));
            // One thread sweeps at i = 0, 50, 100, 150, 200 and 250, in the middle of the others'
            // creations.
            if (t == 0 && i % 50 == 0) {
               Ostra::SweepMoRefTable();
            }
         }
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   for (int t = 1; t < kThreads; ++t) {
      for (int i = 0; i < kIds; ++i) {
         ASSERT_EQ(seen[t][i], seen[0][i]) << i;
      }
   }
}

} // namespace
