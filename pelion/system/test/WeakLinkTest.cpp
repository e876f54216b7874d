// Tests of weak links: locking a live object, expiry at the last release, and the race
// between the two.
#include <gtest/gtest.h>

#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/system/WeakLinkableImpl.h"

#include <atomic>
#include <thread>

namespace {

using namespace Pelion;
using namespace Pelion::System;

// Tallies kept outside the target so that they can be read after it is destroyed. They are atomic
// because in the race test either thread may be the one that destroys the target.
struct Counters {
   std::atomic<int> first{0};
   std::atomic<int> last{0};
   std::atomic<int> destroyed{0};
};

// A weakly linkable object that reports its first reference, last reference and destruction. It
// works over both plain and lockable bases.
template <typename Base> class Target : public WeakLinkableImpl<Base> {
public:
   explicit Target(Counters& counters) : counters(counters) {}
   ~Target() override {
      alive = false;
      ++counters.destroyed;
   }
   bool IsAlive() const { return alive.load(); }

protected:
   void OnFirstReference() override { ++counters.first; }
   void OnLastReference() override { ++counters.last; }

private:
   // Held by reference, so the tests declare the Counters before the Ref that owns the target; it
   // then outlives the target.
   Counters& counters;
   std::atomic<bool> alive{true};
};

using PlainTarget = Target<ObjectImpl>;
using LockableTarget = Target<LockableObjectImpl>;

// The returned Ref holds the link only and adds nothing to the object's own count.
Ref<WeakLink> LinkOf(const WeakLinkable& object) {
   Ref<WeakLink> link;
   object.GetWeakLink(link);
   return link;
}

TEST(WeakLink, LockOnALiveObjectAddsExactlyOneReference) {
   Counters counters;
   Ref<PlainTarget> object(new PlainTarget(counters));
   Ref<WeakLink> link = LinkOf(*object);
   // Asking again gives the same link, not a second one for the same object.
   EXPECT_EQ(LinkOf(*object), link);
   EXPECT_FALSE(link->IsExpired());

   Ref<Object> locked;
   EXPECT_TRUE(link->Lock(locked));
   EXPECT_EQ(locked.Get(), static_cast<Object*>(object.Get()));
   // The count goes from 1 to 2 with the lock and back to 1 with the reset. Neither step touches
   // zero, so the first-reference hook stays at one call and the last-reference hook at none.
   EXPECT_EQ(object->GetRefCount(), 2);
   locked.Reset();
   EXPECT_EQ(object->GetRefCount(), 1);
   EXPECT_EQ(counters.first.load(), 1);
   EXPECT_EQ(counters.last.load(), 0);
}

TEST(WeakLink, LastReleaseExpiresTheLinkWhichOutlivesTheObject) {
   Counters counters;
   Ref<PlainTarget> object(new PlainTarget(counters));
   Ref<WeakLink> link = LinkOf(*object);
   Counters otherCounters;
   Ref<PlainTarget> other(new PlainTarget(otherCounters));
   // The output starts out holding another object, so the failed Lock below has something to
   // clear. The count of that object dropping from 2 to 1 proves the old reference was released.
   Ref<Object> locked = other;

   object.Reset();
   EXPECT_EQ(counters.last.load(), 1);
   EXPECT_EQ(counters.destroyed.load(), 1);
   EXPECT_TRUE(link->IsExpired());
   EXPECT_FALSE(link->Lock(locked));
   EXPECT_FALSE(locked);
   EXPECT_EQ(other->GetRefCount(), 1);
   // Only the test's reference to the link is left once the object is gone.
   EXPECT_EQ(link->GetRefCount(), 1);
}

TEST(WeakLink, IsLinkedToOnlyItsOwnRecord) {
   Counters counters;
   Ref<PlainTarget> a(new PlainTarget(counters));
   Ref<PlainTarget> b(new PlainTarget(counters));
   EXPECT_TRUE(a->IsLinkedTo(LinkOf(*a).Get()));
   EXPECT_FALSE(a->IsLinkedTo(LinkOf(*b).Get()));
   EXPECT_FALSE(a->IsLinkedTo(nullptr));
}

TEST(WeakLink, LockableTargetsKeepTheirLock) {
   Counters counters;
   Ref<LockableTarget> object(new LockableTarget(counters));
   {
      // The inner scope unlocks the object before the last reference is dropped below; the locker
      // must not outlast its target.
      MutexLocker locker(object.Get());
      EXPECT_TRUE(object->IsLockedByCurrentThread());
   }
   Ref<WeakLink> link = LinkOf(*object);
   object.Reset();
   EXPECT_TRUE(link->IsExpired());
   EXPECT_EQ(counters.destroyed.load(), 1);
}

// One thread drops the last strong reference while another locks the link in a loop: the
// object dies exactly once, and a successful Lock always hands out a living object.
TEST(WeakLink, LockRacingTheLastReleaseNeverRevivesTheObject) {
   // One round tries one interleaving of the two threads, so many rounds are run, each with a new
   // object and counters.
   for (int round = 0; round < 500; ++round) {
      Counters counters;
      Ref<PlainTarget> object(new PlainTarget(counters));
      Ref<WeakLink> link = LinkOf(*object);
      // A raw pointer, so that the comparison in the other thread does not itself keep the object
      // alive.
      const PlainTarget* target = object.Get();
      std::atomic<bool> go{false};
      std::atomic<int> deadObjects{0};
      std::thread locker([&] {
         // Spins until both threads are running; otherwise the object could be gone before the
         // first Lock in most rounds.
         while (!go.load()) {
         }
         Ref<Object> locked;
         // Ends at the first failed Lock. If this thread holds a reference when the main thread
         // resets its own, the release at the end of the loop body is the last one and destroys
         // the object here.
         while (link->Lock(locked)) {
            if (locked.Get() != static_cast<const Object*>(target) || !target->IsAlive()) {
               ++deadObjects;
            }
            locked.Reset();
         }
      });
      go = true;
      object.Reset();
      // Must come before the ASSERTs: they return on failure, and destroying a thread that is
      // still joinable terminates the program.
      locker.join();
      ASSERT_EQ(counters.destroyed.load(), 1);
      // A second first-reference call would mean that a Lock had raised the count from zero again.
      ASSERT_EQ(counters.first.load(), 1);
      ASSERT_EQ(counters.last.load(), 1);
      ASSERT_EQ(deadObjects.load(), 0);
      ASSERT_TRUE(link->IsExpired());
   }
}

} // namespace
