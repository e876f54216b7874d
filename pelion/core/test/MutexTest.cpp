// Tests of the mutex, the lock guard, the lockable base and the address-striped mutexes.
#include "pelion/core/Mutex.h"
#include "pelion/core/Exception.h"
#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/StackAllocated.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/AddressMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;

// Covers locking from a single mutex up to the shared table of mutexes picked by address. NewMutex
// gets its mutex from the system factory. MutexLocker takes one, or any lockable object, for the
// length of a scope and releases it on normal exit and on unwinding. LockableObjectImpl puts the
// same interface on an object of its own, and the address functions return the entry they locked,
// which must be handed back to unlock it.
Ref<Mutex> NewMutex() {
   Ref<Mutex> mutex;
   GetSystemFactory()->CreateMutex(mutex);
   return mutex;
}

TEST(MutexImpl, OwnerTestSeesOnlyTheHolder) {
   Ref<Mutex> mutex = NewMutex();
   EXPECT_FALSE(mutex->IsLockedByCurrentThread());
   // Starts as true, so the test fails if the other thread never stores its answer.
   bool otherSees = true;
   {
      MutexLocker locker(*mutex);
      EXPECT_TRUE(mutex->IsLockedByCurrentThread());
      EXPECT_TRUE(mutex->IsLocked());
      std::thread other([&] { otherSees = mutex->IsLockedByCurrentThread(); });
      other.join();
   }
   EXPECT_FALSE(otherSees);
   EXPECT_FALSE(mutex->IsLockedByCurrentThread());
}

TEST(MutexLocker, ExcludesOtherThreadsAndUnlocksOnUnwind) {
   Ref<Mutex> mutex = NewMutex();
   long counter = 0; // plain on purpose: only the mutex protects it
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
         for (int i = 0; i < 50000; ++i) {
            MutexLocker locker(mutex.Get());
            // Reading and writing are separate steps, so without exclusion updates would get lost
            // and the sum would fall short of 4 * 50000.
            counter = counter + 1;
         }
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(counter, 200000);

   try {
      MutexLocker locker(*mutex);
      throw std::runtime_error("unwind");
   } catch (const std::runtime_error&) {
   }
   EXPECT_FALSE(mutex->IsLockedByCurrentThread());
   // A new thread must be able to take the mutex; if the unwinding had left it locked, this join
   // would hang.
   std::thread([&] { MutexLocker locker(*mutex); }).join();
}

class BrokenLock : public LockableObject, public StackAllocated {
public:
   void Lock() const override {}
   void Unlock() const override { throw InternalErrorException("unlock failed"); }
   bool IsLockedByCurrentThread() const override { return false; }
};

TEST(MutexLockerDeathTest, FailingUnlockEndsTheProcess) {
   // The "threadsafe" style starts the test binary afresh for the child instead of going on from a
   // bare fork, which matters once a process has used threads.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   BrokenLock lock;
   // Unlock throws as the guard leaves its scope. Destructors are noexcept by default, so the
   // exception ends in std::terminate.
   EXPECT_DEATH({ MutexLocker locker(lock); }, "");
}

class Account : public LockableObjectImpl {
public:
   void Deposit(int amount) {
      MutexLocker locker(this);
      // Sampled while the guard is alive, since by the time the test looks the lock is released.
      heldWhileDepositing = IsLockedByCurrentThread();
      balance += amount;
   }
   int balance = 0;
   bool heldWhileDepositing = false;
};

TEST(LockableObjectImpl, GuardsThroughItsOwnMutex) {
   Ref<Account> account(new Account());
   account->Deposit(5);
   EXPECT_TRUE(account->heldWhileDepositing);
   EXPECT_FALSE(account->IsLockedByCurrentThread());
   EXPECT_EQ(account->balance, 5);
}

TEST(AddressMutex, IndexFollowsTheFixedHash) {
   struct Case {
      uintptr_t address;
      size_t index;
   };
   // (address >> 3) * 48271 in 32 bits, high and low halves xor-folded, modulo 41.
   const Case cases[] = {
       {0x0, 0},
       {0x8, 14},
       {0x80000, 14},
       {0x1000, 21},
       {0xdeadbeef0, 24},
       {0x7fff12345678, 14}, // the upper bits fall away before the multiplication
   };
   // For 0x8 the shift gives 1, the product is 48271, and 48271 - 41 * 1177 = 14. For 0x80000 the
   // product is 0xBC8F0000; folding brings its high half down to the same 48271, so the index is
   // 14 again.
   for (const auto& c : cases) {
      SCOPED_TRACE(c.address);
      EXPECT_EQ(GetAddressMutexIndex(reinterpret_cast<const void*>(c.address)), c.index);
   }
   // Steps of 8, because the hash drops the low three bits and the addresses between give the same
   // index.
   for (uintptr_t a = 0; a < 100000; a += 8) {
      ASSERT_LT(GetAddressMutexIndex(reinterpret_cast<const void*>(a)), kAddressMutexCount);
   }
}

TEST(AddressMutex, SameAddressSameLockedEntry) {
   int word = 0;
   NativeMutex* first = LockAddressMutex(&word);
   EXPECT_TRUE(first->IsLockedByCurrentThread());
   UnlockAddressMutex(first);
   EXPECT_FALSE(first->IsLockedByCurrentThread());
   // An address must lead to the same entry each time, or two threads locking one word would not
   // exclude each other. Different addresses may still share an entry.
   NativeMutex* second = LockAddressMutex(&word);
   EXPECT_EQ(first, second);
   UnlockAddressMutex(second);
}

} // namespace
