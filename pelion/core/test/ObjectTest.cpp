// Tests of counted objects, references, optionals, functors and scope guards.
#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/StackAllocated.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using Pelion::Ref;

// Records the hooks and the destructor of every instance, in order.
struct Journal {
   // Tests compare the whole list, so it shows the order of the hooks and not just that they ran.
   std::vector<std::string> events;
   // The counters are atomic because the concurrent tests raise them from several threads.
   std::atomic<int> firsts{0};
   std::atomic<int> lasts{0};
   std::atomic<int> deletes{0};
};

// The journal is held by reference and written to even by the destructor, so it has to outlive the
// object. Tests therefore declare it ahead of their holders.
class Tracked : public Pelion::ObjectImpl {
public:
   explicit Tracked(Journal& journal, bool failFirst = false)
       : journal(journal), failFirst(failFirst) {}
   ~Tracked() override {
      ++journal.deletes;
      journal.events.push_back("delete");
   }
   // Lets one object hold another, so that the second can live through the first alone.
   Ref<Tracked> next;

protected:
   void OnFirstReference() override {
      ++journal.firsts;
      journal.events.push_back("first");
      if (failFirst) {
         // Thrown after the event is recorded, so a refused object still shows up as "first" in
         // the list.
         throw std::runtime_error("refused");
      }
   }
   void OnLastReference() override {
      ++journal.lasts;
      journal.events.push_back("last");
   }

private:
   Journal& journal;
   bool failFirst;
};

// Concurrent tests only count; the event list is not thread safe.
class Counted : public Pelion::ObjectImpl {
public:
   explicit Counted(Journal& journal) : journal(journal) {}
   ~Counted() override { ++journal.deletes; }

protected:
   void OnFirstReference() override { ++journal.firsts; }
   void OnLastReference() override { ++journal.lasts; }

private:
   Journal& journal;
};

TEST(ObjectImpl, HooksRunOnceInOrderAroundOneHolder) {
   Journal journal;
   // A new object starts at count 0 with no hook run; the first holder makes the step from 0 to 1.
   auto* object = new Tracked(journal);
   EXPECT_EQ(object->GetRefCount(), 0);
   {
      Ref<Tracked> holder(object);
      EXPECT_EQ(object->GetRefCount(), 1);
      Ref<Tracked> second = holder;
      EXPECT_EQ(object->GetRefCount(), 2);
      // Going from 2 to 1 is no last reference, so neither "last" nor "delete" may appear yet.
      second.Reset();
      EXPECT_EQ(object->GetRefCount(), 1);
      EXPECT_EQ(journal.events, std::vector<std::string>{"first"});
   }
   EXPECT_EQ(journal.events, (std::vector<std::string>{"first", "last", "delete"}));
}

TEST(ObjectImpl, FailingFirstReferenceDeletesAndLeavesHolderAlone) {
   Journal journal;
   Ref<Tracked> holder(new Tracked(journal));
   Tracked* before = holder.Get();
   // The hook throws while the new object is being taken. The object is deleted, the exception
   // comes through, and the holder keeps its old target with the count unchanged.
   EXPECT_THROW(holder = new Tracked(journal, true), std::runtime_error);
   EXPECT_EQ(holder.Get(), before);
   EXPECT_EQ(before->GetRefCount(), 1);
   // The first event belongs to the object still held, the other two to the refused one. It gets
   // no "last", since its first reference never succeeded.
   EXPECT_EQ(journal.events, (std::vector<std::string>{"first", "first", "delete"}));
   EXPECT_THROW(Ref<Tracked>(new Tracked(journal, true)), std::runtime_error);
   // One deletion from the failed assignment and one from the failed construction; the object in
   // the holder is still alive.
   EXPECT_EQ(journal.deletes, 2);
}

TEST(ObjectImplDeathTest, FailingLastReferenceEndsTheProcess) {
   struct Throwing : Pelion::ObjectImpl {
      void OnLastReference() override { throw std::runtime_error("no"); }
   };
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The hook runs as the holder is destroyed, where an exception has no way out.
   EXPECT_DEATH({ Ref<Throwing> holder(new Throwing()); }, "");
}

TEST(ObjectImpl, ToStringNamesTypeAndAddress) {
   Journal journal;
   Ref<Tracked> holder(new Tracked(journal));
   const Pelion::Object& asObject = *holder;
   char address[32];
   // dynamic_cast to void pointer gives the start of the complete object, whichever base the
   // reference names. The width of 8 is a minimum, so longer addresses are printed in full.
   std::snprintf(address, sizeof address, "%08lx",
                 reinterpret_cast<unsigned long>(dynamic_cast<const void*>(&asObject)));
   EXPECT_EQ(asObject.ToString(),
             "[" + std::string(typeid(Tracked).name()) + ":0x" + address + "]");
   EXPECT_TRUE(std::regex_match(asObject.ToString(), std::regex(R"(\[.+:0x[0-9a-f]{8,}\])")));
}

TEST(Ref, NullHoldersAndSelfAssignment) {
   Ref<Tracked> empty;
   Ref<Tracked> copy(empty);
   copy = empty;
   copy = nullptr;
   copy.Reset();
   EXPECT_FALSE(copy);
   EXPECT_TRUE(copy == nullptr);

   Journal journal;
   Ref<Tracked> holder(new Tracked(journal));
   Ref<Tracked>& alias = holder;
   // Assigning a holder to itself, here and by raw pointer below, must not release first: the
   // count would fall from 1 to 0 and delete the very object being assigned.
   holder = alias;
   holder = holder.Get();
   EXPECT_EQ(holder->GetRefCount(), 1);
   EXPECT_EQ(journal.deletes, 0);
   holder = empty;
   EXPECT_EQ(journal.deletes, 1);
}

TEST(Ref, AssigningAnObjectOnlyTheOldValueKeepsAlive) {
   Journal journal;
   Ref<Tracked> head(new Tracked(journal));
   head->next = new Tracked(journal);
   Tracked* second = head->next.Get();
   // The right-hand side lives inside the object that this assignment releases. The new target has
   // to be counted before the old head goes, or it would be deleted along with it.
   head = head->next;
   EXPECT_EQ(head.Get(), second);
   EXPECT_EQ(second->GetRefCount(), 1);
   EXPECT_EQ(journal.deletes, 1);
}

TEST(Ref, MovesAndConversionsKeepOneCount) {
   Journal journal;
   Ref<Tracked> a(new Tracked(journal));
   Ref<Tracked> b(std::move(a));
   EXPECT_FALSE(a);
   // Converting to a base type makes a second holder of the same object, hence the count of 2.
   Ref<Pelion::Object> base(b);
   EXPECT_EQ(b->GetRefCount(), 2);
   // Moving hands over the reference of the source, so the count stays at 2 across the conversion.
   Ref<Pelion::Object> moved(std::move(b));
   EXPECT_EQ(moved->GetRefCount(), 2);
   EXPECT_TRUE(moved == base);
   // Both sides hold the same object. One of the two references must be given up, which leaves 1.
   base = std::move(moved);
   EXPECT_EQ(base->GetRefCount(), 1);
   EXPECT_EQ(journal.deletes, 0);
}

// Many threads copy and drop references at once; every object sees each transition once.
TEST(ObjectImpl, ConcurrentReleaseDeletesEachObjectOnce) {
   constexpr int kObjects = 2000;
   constexpr int kThreads = 4;
   Journal journal;
   std::vector<Ref<Counted>> shared;
   for (int i = 0; i < kObjects; ++i) {
      shared.emplace_back(new Counted(journal));
   }
   // One place more than there are workers, because the main thread waits at the barrier too.
   std::barrier sync(kThreads + 1);
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
         // Copied before the barrier, while the shared list still holds every object, so no count
         // can reach 0 during the copying.
         std::vector<Ref<Counted>> mine(shared);
         sync.arrive_and_wait();
         for (int round = 0; round < 10; ++round) {
            for (auto& ref : mine) {
               Ref<Counted> extra = ref;
            }
         }
         mine.clear();
      });
   }
   sync.arrive_and_wait();
   // Races with the clearing in the workers: whichever thread drops the final reference of an
   // object deletes it.
   shared.clear();
   for (auto& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(journal.firsts, kObjects);
   EXPECT_EQ(journal.lasts, kObjects);
   EXPECT_EQ(journal.deletes, kObjects);
}

// Threads race to take the first reference of fresh objects; one of them runs the hook.
TEST(ObjectImpl, ConcurrentFirstReferenceRunsHookOnce) {
   constexpr int kObjects = 300;
   constexpr int kThreads = 4;
   Journal journal;
   // A plain pointer is enough: thread 0 stores it before the barrier and the others read it
   // after.
   Counted* current = nullptr;
   std::barrier sync(kThreads);
   std::vector<std::thread> threads;
   std::vector<Counted*> objects;
   for (int i = 0; i < kObjects; ++i) {
      // Kept as raw pointers with count 0, so that the first reference is still to be taken. The
      // references in the loop delete them.
      objects.push_back(new Counted(journal));
   }
   for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
         for (int i = 0; i < kObjects; ++i) {
            if (t == 0) {
               current = objects[i];
            }
            sync.arrive_and_wait();
            Ref<Counted> ref(current);
            // Holds each thread's reference until all four have one. Without this wait a fast
            // thread could drop the count to 0 and delete the object before a slower one takes it.
            sync.arrive_and_wait();
            ref.Reset();
            // Ends the round: the object is gone before thread 0 publishes the next one.
            sync.arrive_and_wait();
         }
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(journal.firsts, kObjects);
   EXPECT_EQ(journal.deletes, kObjects);
}

class StackThing : public Pelion::StackAllocated {};

TEST(StackAllocated, HoldersNeitherCountNorDelete) {
   StackThing thing;
   {
      Ref<StackThing> a(&thing);
      Ref<StackThing> b = a;
      // The count reads 1 whatever the number of holders. Real counting would end in deleting an
      // object that lives on the stack.
      EXPECT_EQ(thing.GetRefCount(), 1);
   }
   EXPECT_EQ(thing.GetRefCount(), 1);
   EXPECT_NE(thing.ToString().find(":0x"), std::string::npos);
}

TEST(Optional, FlagValueAndEquality) {
   Pelion::Optional<int> unset;
   EXPECT_FALSE(unset.IsSet());
   Pelion::Optional<int> five = 5;
   Pelion::Optional<int> zero = 0;
   EXPECT_TRUE(five.IsSet());
   EXPECT_EQ(*five, 5);
   EXPECT_TRUE(unset == Pelion::Optional<int>());
   EXPECT_FALSE(unset == zero); // same value, different flag
   EXPECT_FALSE(five == zero);
   EXPECT_TRUE(five == Pelion::Optional<int>(5));

   Pelion::Optional<std::string> text = std::string("kept");
   Pelion::Optional<std::string> copy = text;
   EXPECT_TRUE(copy == text);
   copy.Reset();
   EXPECT_FALSE(copy.IsSet());
   // The value may be read while unset; Reset puts it back to a default one.
   EXPECT_EQ(copy.GetValue(), "");
   // Swap exchanges the flag together with the value, so the unset side becomes set and the other
   // way round.
   copy.Swap(text);
   EXPECT_EQ(*copy, "kept");
   EXPECT_FALSE(text.IsSet());
}

class Greeter : public Pelion::ObjectImpl {
public:
   std::string Greet(const std::string& name) { return "hello " + name; }
   int Size() const { return 3; }
};

// Exists so that a reference to a derived class is bound to member functions of its base.
class LoudGreeter : public Greeter {};

int Twice(int v) {
   return 2 * v;
}

TEST(Functor, BindsMembersAndKeepsTheObjectAlive) {
   Pelion::Functor<std::string, const std::string&> greet;
   {
      Ref<LoudGreeter> greeter(new LoudGreeter());
      greet = Pelion::MakeFunctor(greeter, &Greeter::Greet);
      // The functor holds a reference of its own beside the local one.
      EXPECT_EQ(greeter->GetRefCount(), 2);
      Pelion::Functor<int> size = Pelion::MakeFunctor(greeter, &Greeter::Size);
      EXPECT_EQ(size(), 3);
   }
   // The local holder is gone by now, so the object lives only through the functor.
   EXPECT_EQ(greet("kel"), "hello kel");
   EXPECT_EQ(Pelion::MakeFunctor(&Twice)(21), 42);

   Pelion::Functor<void> empty;
   EXPECT_FALSE(empty);
   // Calling an empty functor throws the same exception as an empty std::function.
   EXPECT_THROW(empty(), std::bad_function_call);
}

// A global, because the plain function the guard calls gets nothing but its argument pointer. The
// test sets it to 0 before use.
int guardRuns = 0;

void CountRun(void* argument) {
   guardRuns += *static_cast<int*>(argument);
}

TEST(ScopeExitGuard, RunsOnExitAndUnwindUnlessDismissed) {
   int weight = 1;
   guardRuns = 0;
   { Pelion::ScopeExitGuard guard(&CountRun, &weight); }
   EXPECT_EQ(guardRuns, 1);
   try {
      // Destroyed by the unwinding, before the handler is entered, which brings the total from 1
      // to 2.
      Pelion::ScopeExitGuard guard(&CountRun, &weight);
      throw std::runtime_error("unwind");
   } catch (const std::runtime_error&) {
   }
   EXPECT_EQ(guardRuns, 2);
   {
      Pelion::ScopeExit guard([] { ++guardRuns; });
      // A dismissed guard does not run its function, so the total stays at 2.
      guard.Dismiss();
   }
   EXPECT_EQ(guardRuns, 2);
}

} // namespace
