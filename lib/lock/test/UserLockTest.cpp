// Tests of the recursive, exclusive and read-write locks.
#include "lib/lock/userlock.h"
#include "lib/lock/userlockInt.h"

#include "lib/string/str.h"
#include "testsupport/BaseLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The base library's log lines reach standard error too, for the death tests to match.
class LogToStderr : public testing::Environment {
public:
   void SetUp() override { KelTest::CopyBaseLogToStderr(); }
};

// Registered while globals are initialised, thus before the first test runs. The test framework
// takes ownership of the object.
const testing::Environment* const logToStderr = testing::AddGlobalTestEnvironment(new LogToStderr);

// Uses the library's own formatter so that the digits look exactly as in its dumps. Callers add
// the "0x" themselves where a dump prints one.
std::string PointerText(const void* p) {
   char buf[32];
   Str_Snprintf(buf, sizeof buf, "%p", p);
   return buf;
}

// The two nesting kinds behind one face, so that their shared behaviour is tested once.
struct NestingKind {
   const char* label;
   // The lock travels as an untyped pointer and each function casts it back unchecked, so a lock
   // may only be passed to functions from the entry that created it.
   void* (*create)(const char* name);
   void (*acquire)(void* lock);
   void (*release)(void* lock);
   void (*destroy)(void* lock);
   // Reaches the inner lock, whose nesting count and owner the tests read directly.
   const MXRecLock* (*native)(void* lock);
};

const NestingKind kNestingKinds[] = {
    {"recursive", [](const char* n) -> void* { return MXUser_CreateRecLock(n, 0); },
     [](void* l) { MXUser_AcquireRecLock((MXUserRecLock*)l); },
     [](void* l) { MXUser_ReleaseRecLock((MXUserRecLock*)l); },
     [](void* l) { MXUser_DestroyRecLock((MXUserRecLock*)l); },
     [](void* l) -> const MXRecLock* { return &((MXUserRecLock*)l)->recursiveLock; }},
    {"exclusive", [](const char* n) -> void* { return MXUser_CreateExclLock(n, 0); },
     [](void* l) { MXUser_AcquireExclLock((MXUserExclLock*)l); },
     [](void* l) { MXUser_ReleaseExclLock((MXUserExclLock*)l); },
     [](void* l) { MXUser_DestroyExclLock((MXUserExclLock*)l); },
     [](void* l) -> const MXRecLock* { return &((MXUserExclLock*)l)->recursiveLock; }},
};

TEST(UserLockNesting, OwnerNestsAndOthersWaitForTheLastRelease) {
   for (const NestingKind& kind : kNestingKinds) {
      SCOPED_TRACE(kind.label);
      void* lock = kind.create("nested");

      for (int i = 0; i < 3; i++) {
         kind.acquire(lock);
      }
      // Three acquisitions by one thread do not block but count up, and the same number of
      // releases is needed to let go.
      EXPECT_EQ(kind.native(lock)->referenceCount.load(), 3);

      KelTest::ThreadTestFlag waiting, acquired;
      std::thread other([&] {
         // Raised just before the acquire, so it shows that the thread is running, not yet that it
         // is blocked.
         waiting.Raise();
         kind.acquire(lock);
         acquired.Raise();
         kind.release(lock);
      });
      ASSERT_TRUE(waiting.WaitFor(5s));
      kind.release(lock);
      kind.release(lock);
      EXPECT_EQ(kind.native(lock)->referenceCount.load(), 1);
      // Two of three releases are done, so the lock is still held. A slow thread could make this
      // check pass too early but cannot make it fail wrongly.
      EXPECT_FALSE(acquired.WaitFor(50ms)) << "taken while the owner still held it once";
      kind.release(lock);
      EXPECT_TRUE(acquired.WaitFor(5s));
      // The other thread raises its flag before it releases; only after the join is its release
      // certain to be over and the count back at 0.
      other.join();

      EXPECT_EQ(kind.native(lock)->referenceCount.load(), 0);
      EXPECT_EQ(kind.native(lock)->nativeThreadID.load(), MXUSER_INVALID_OWNER);
      kind.destroy(lock);
   }
}

// Many threads bump a plain counter under the lock; a lost update shows a broken exclusion.
template <typename Lock>
void ExpectExclusion(Lock* lock, void (*acquire)(Lock*), void (*release)(Lock*)) {
   constexpr int kThreads = 4;
   constexpr int kRounds = 20000;
   // Deliberately neither atomic nor otherwise protected. Two threads inside together could both
   // read 5 and both store 6, and the total would fall short of 4 * 20000 = 80000.
   long counter = 0;
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&] {
         for (int i = 0; i < kRounds; i++) {
            acquire(lock);
            counter = counter + 1;
            release(lock);
         }
      });
   }
   for (std::thread& t : threads) {
      t.join();
   }
   EXPECT_EQ(counter, (long)kThreads * kRounds);
}

TEST(UserLockExclusion, EveryKindExcludesOtherThreads) {
   MXUserRecLock* rec = MXUser_CreateRecLock("rec", 0);
   ExpectExclusion(rec, MXUser_AcquireRecLock, MXUser_ReleaseRecLock);
   MXUser_DestroyRecLock(rec);

   MXUserExclLock* excl = MXUser_CreateExclLock("excl", 0);
   ExpectExclusion(excl, MXUser_AcquireExclLock, MXUser_ReleaseExclLock);
   MXUser_DestroyExclLock(excl);

   MXUserRWLock* rw = MXUser_CreateRWLock("rw", 0);
   // Only the write mode is put to this test, because readers may be inside together and would
   // lose updates.
   ExpectExclusion(rw, MXUser_AcquireForWrite, MXUser_ReleaseRWLock);
   EXPECT_EQ(rw->holderCount.load(), 0);
   MXUser_DestroyRWLock(rw);
}

TEST(UserLockRW, ReadersShareAndAWriterWaitsForThem) {
   MXUserRWLock* lock = MXUser_CreateRWLock("shared", 0);

   // This thread keeps its read hold until the writer's turn below, so the second reader must get
   // in beside it and the writer must not.
   MXUser_AcquireForRead(lock);
   KelTest::ThreadTestFlag secondReader;
   std::thread reader([&] {
      MXUser_AcquireForRead(lock);
      secondReader.Raise();
      MXUser_ReleaseRWLock(lock);
   });
   EXPECT_TRUE(secondReader.WaitFor(5s)) << "a second reader was kept out";
   reader.join();

   KelTest::ThreadTestFlag waiting, written;
   std::thread writer([&] {
      waiting.Raise();
      MXUser_AcquireForWrite(lock);
      written.Raise();
      MXUser_ReleaseRWLock(lock);
   });
   ASSERT_TRUE(waiting.WaitFor(5s));
   EXPECT_FALSE(written.WaitFor(50ms)) << "a writer got in beside a reader";
   // Just this thread's hold is counted: the second reader has released, and a waiting writer does
   // not count as a holder.
   EXPECT_EQ(lock->holderCount.load(), 1);
   MXUser_ReleaseRWLock(lock);
   EXPECT_TRUE(written.WaitFor(5s));
   writer.join();

   // A thread that released may take the lock again, in the other mode.
   MXUser_AcquireForWrite(lock);
   MXUser_ReleaseRWLock(lock);
   MXUser_DestroyRWLock(lock);
}

TEST(UserLockRW, WithoutNativeLockBothModesUseTheMutex) {
   auto saved = MXUserNativeRWLockInit;
   // Makes the creation of the native lock fail. The hook is global, so it is put back right after
   // the one create call, before any other lock is made.
   MXUserNativeRWLockInit = [](pthread_rwlock_t*, const pthread_rwlockattr_t*) { return EAGAIN; };
   MXUserRWLock* lock = MXUser_CreateRWLock("degraded", 0);
   MXUserNativeRWLockInit = saved;
   ASSERT_FALSE(lock->useNative);

   // Readers now exclude each other too.
   ExpectExclusion(lock, MXUser_AcquireForRead, MXUser_ReleaseRWLock);

   // The dump is taken with one hold, so the count in it is 1 and not the idle value.
   MXUser_AcquireForRead(lock);
   KelTest::BaseLogCapture log;
   MXUserDumpRWLock(&lock->header);
   std::vector<std::string> lines = log.Take();
   ASSERT_EQ(lines.size(), 7u);
   // Where the dump of a native lock gives that lock's address, this one shows the mutex's count;
   // the number of lines is seven in both.
   EXPECT_EQ(lines[5], "\tcount 1\n");
   MXUser_ReleaseRWLock(lock);
   MXUser_DestroyRWLock(lock);
}

// Creates each kind from one known place so the default name can be checked against it.
template <typename Lock>
__attribute__((noinline)) Lock* CreateUnnamed(Lock* (*create)(const char*, MX_Rank)) {
   // The null name asks for the default one, made from the address this call returns to. Being
   // noinline, the function keeps that address within its own code.
   Lock* lock = create(nullptr, 0);
   asm volatile("" ::: "memory"); // no tail call: the return address must stay in here
   return lock;
}

template <typename Lock>
void ExpectDefaultName(Lock* lock, const char* prefix, const void* creator) {
   std::string name = lock->header.name;
   ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
   // What follows the prefix is the address in upper-case hexadecimal, at least eight digits long.
   std::string hex = name.substr(strlen(prefix));
   EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
   EXPECT_GE(hex.size(), 8u) << name;
   // The return address of the create call lies inside the creating function.
   uintptr_t at = strtoull(hex.c_str(), nullptr, 16);
   EXPECT_GT(at, (uintptr_t)creator) << name;
   // 4096 bytes are a generous size for so small a function; an address taken from another frame
   // would very likely fall outside.
   EXPECT_LT(at, (uintptr_t)creator + 4096) << name;
}

TEST(UserLockCreate, NullNameNamesTheCreator) {
   // Each lock type has its own instance of the template, and it is that instance's address the
   // name is compared with.
   MXUserRecLock* rec = CreateUnnamed(MXUser_CreateRecLock);
   ExpectDefaultName(rec, "R-", (const void*)&CreateUnnamed<MXUserRecLock>);
   MXUserExclLock* excl = CreateUnnamed(MXUser_CreateExclLock);
   ExpectDefaultName(excl, "X-", (const void*)&CreateUnnamed<MXUserExclLock>);
   MXUserRWLock* rw = CreateUnnamed(MXUser_CreateRWLock);
   ExpectDefaultName(rw, "RW-", (const void*)&CreateUnnamed<MXUserRWLock>);

   MXUser_DestroyRecLock(rec);
   MXUser_DestroyExclLock(excl);
   MXUser_DestroyRWLock(rw);
}

TEST(UserLockCreate, HeaderCarriesTypeRankAndSuccessiveSerials) {
   const char name[] = "given";
   // The order of these three calls matters: the serial numbers checked below must be n, n + 1 and
   // n + 2, so no other lock may be created between them.
   MXUserRWLock* rw = MXUser_CreateRWLock(name, 0xF0007085);
   MXUserRecLock* rec = MXUser_CreateRecLock(name, 0xFF000002);
   MXUserExclLock* excl = MXUser_CreateExclLock(name, 0);

   EXPECT_STREQ(rec->header.name, "given");
   EXPECT_NE(rec->header.name, name) << "the lock keeps its own copy";
   EXPECT_EQ(rw->header.rank, 0xF0007085u);
   EXPECT_EQ(rec->header.rank, 0xFF000002u);

   // The top four bits of a signature give the kind: 1 read-write, 2 recursive, 4 exclusive. The
   // lower 28 bits are nonzero and the same for the three locks, so a signature names the kind and
   // not the single lock.
   EXPECT_EQ(rw->header.signature >> 28, 1u);
   EXPECT_EQ(rec->header.signature >> 28, 2u);
   EXPECT_EQ(excl->header.signature >> 28, 4u);
   uint32_t base = rw->header.signature & 0x0FFFFFFF;
   EXPECT_NE(base, 0u);
   EXPECT_EQ(rec->header.signature & 0x0FFFFFFF, base);
   EXPECT_EQ(excl->header.signature & 0x0FFFFFFF, base);

   EXPECT_GE(rw->header.serialNumber, 1u);
   EXPECT_EQ(rec->header.serialNumber, rw->header.serialNumber + 1);
   EXPECT_EQ(excl->header.serialNumber, rw->header.serialNumber + 2);
   EXPECT_EQ(rec->recursiveLock.nativeThreadID.load(), MXUSER_INVALID_OWNER);
   // This counts references to the lock object and starts at 1 for the creator. It is separate
   // from the nesting count, which is 0 in a lock nobody holds.
   EXPECT_EQ(rec->refCount.load(), 1u);

   MXUser_DestroyExclLock(excl);
   MXUser_DestroyRecLock(rec);
   MXUser_DestroyRWLock(rw);
   // Destroying null is allowed for the three kinds and does nothing.
   MXUser_DestroyRecLock(nullptr);
   MXUser_DestroyExclLock(nullptr);
   MXUser_DestroyRWLock(nullptr);
}

// Racing create-once calls must agree on one lock; the surplus ones are freed (the leak checker
// of the sanitizer build notices when they are not).
template <typename Lock>
void ExpectOneSingleton(Lock* (*createOnce)(Lock**, const char*, MX_Rank)) {
   constexpr int kThreads = 8;
   Lock* storage = nullptr;
   Lock* got[kThreads] = {};
   // Holds the threads back until they have been started, so that their calls overlap as much as
   // possible.
   KelTest::ThreadTestFlag go;

   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      // The index is captured by value because the loop goes on changing it. Each thread writes to
      // its own slot, so the array needs no lock.
      threads.emplace_back([&, t] {
         go.WaitFor();
         got[t] = createOnce(&storage, "once", 3);
      });
   }
   go.Raise();
   for (std::thread& t : threads) {
      t.join();
   }
   ASSERT_NE(storage, nullptr);
   for (Lock* lock : got) {
      EXPECT_EQ(lock, storage);
   }
   EXPECT_STREQ(storage->header.name, "once");

   uint64_t serial = storage->header.serialNumber;
   // Once storage is filled, the new name and rank are ignored and the existing lock comes back,
   // as its unchanged serial number confirms.
   EXPECT_EQ(createOnce(&storage, "again", 4), storage);
   EXPECT_EQ(storage->header.serialNumber, serial);
}

TEST(UserLockCreate, CreateOnceRacesYieldOneLock) {
   {
      // The trace lasts until the end of its block, so the braces keep each label to its own kind.
      SCOPED_TRACE("recursive");
      ExpectOneSingleton(MXUser_CreateSingletonRecLock);
   }
   {
      SCOPED_TRACE("exclusive");
      ExpectOneSingleton(MXUser_CreateSingletonExclLock);
   }
   {
      SCOPED_TRACE("read-write");
      ExpectOneSingleton(MXUser_CreateSingletonRWLock);
   }
}

TEST(UserLockDump, ReadWriteDumpLines) {
   MXUserRWLock* lock = MXUser_CreateRWLock("dumped", 0x12AB);
   MXUser_AcquireForRead(lock);
   KelTest::BaseLogCapture log;

   MXUserDumpRWLock(&lock->header);

   char signature[16];
   // The signature, serial number and addresses are taken from the lock, as they are not fixed by
   // the test; the name, rank and holder count are.
   Str_Snprintf(signature, sizeof signature, "%X", lock->header.signature);
   std::vector<std::string> want = {
       "MXUserDumpRWLock: Read-write lock @ 0x" + PointerText(lock) + "\n",
       std::string("\tsignature 0x") + signature + "\n",
       "\tname dumped\n",
       "\trank 0x12AB\n",
       "\tserial number " + std::to_string(lock->header.serialNumber) + "\n",
       "\taddress of native lock 0x" + PointerText(&lock->nativeLock) + "\n",
       "\tholderCount 1\n",
   };
   EXPECT_EQ(log.Take(), want);

   MXUser_ReleaseRWLock(lock);
   MXUser_DestroyRWLock(lock);
}

// Detected misuse dumps the lock as warnings, then panics with the message.
struct MisuseCase {
   const char* label;
   // Runs in the child process that EXPECT_DEATH starts, so locks left held or partly destroyed do
   // not reach the other tests.
   void (*misuse)();
   const char* output; // regular expression over stderr
};

// A pattern may match anywhere in the output. The ".*" between the dump lines allows for text in
// front of each, while their order stays fixed.
const MisuseCase kMisuseCases[] = {
    {"destroy held recursive",
     [] {
        // The dump shows both counts of a recursive lock. The reference count has gone from 1 to
        // 0, as the destroy gives up its reference before it checks; the lock count is 2 from the
        // two acquisitions.
        MXUserRecLock* lock = MXUser_CreateRecLock("heldRec", 0x21);
        MXUser_AcquireRecLock(lock);
        MXUser_AcquireRecLock(lock);
        MXUser_DestroyRecLock(lock);
     },
     "MXUserDumpRecLock: Recursive lock @ [0-9A-F]+\n.*\tsignature 0x2[0-9A-F]+\n.*"
     "\tname heldRec\n.*\trank 0x21\n.*\tserial number [0-9]+\n.*\treference count 0\n.*"
     "\tlock count 2\n.*\taddress of owner data [0-9A-F]+\n.*"
     "MXUserCondDestroyRecLock: Destroy of an acquired recursive lock\n"},
    {"destroy held exclusive",
     [] {
        MXUserExclLock* lock = MXUser_CreateExclLock("heldExcl", 0x42);
        MXUser_AcquireExclLock(lock);
        MXUser_DestroyExclLock(lock);
     },
     "MXUserDumpExclLock: Exclusive lock @ [0-9A-F]+\n.*\tsignature 0x4[0-9A-F]+\n.*"
     "\tname heldExcl\n.*\trank 0x42\n.*\tserial number [0-9]+\n.*\tlock count 1\n.*"
     "\taddress of owner data [0-9A-F]+\n.*"
     "MXUser_DestroyExclLock: Destroy of an acquired exclusive lock\n"},
    {"write after read",
     [] {
        MXUserRWLock* lock = MXUser_CreateRWLock("rw", 0);
        // A reader cannot turn its hold into a write hold. The misuse is detected and panics,
        // where waiting for its own read hold would block for ever.
        MXUser_AcquireForRead(lock);
        MXUser_AcquireForWrite(lock);
     },
     "MXUserDumpRWLock: Read-write lock @ 0x[0-9A-F]+\n.*\tholderCount 1\n.*"
     "MXUserAcquisition: AcquireForWrite after AcquireForRead\n"},
    {"read after write",
     [] {
        MXUserRWLock* lock = MXUser_CreateRWLock("rw", 0);
        MXUser_AcquireForWrite(lock);
        MXUser_AcquireForRead(lock);
     },
     "MXUserAcquisition: AcquireForRead after AcquireForWrite\n"},
    {"read twice",
     [] {
        MXUserRWLock* lock = MXUser_CreateRWLock("rw", 0);
        MXUser_AcquireForRead(lock);
        // Unlike the other two kinds, the read-write lock does not nest, not even for reading.
        MXUser_AcquireForRead(lock);
     },
     "MXUserAcquisition: AcquireForRead after AcquireForRead\n"},
    {"release unacquired",
     [] {
        MXUserRWLock* lock = MXUser_CreateRWLock("rw", 0);
        MXUser_AcquireForRead(lock);
        MXUser_ReleaseRWLock(lock);
        // The first release is correct and brings the holder count to 0, as the dump shows; the
        // second is the misuse.
        MXUser_ReleaseRWLock(lock);
     },
     "\tholderCount 0\n.*MXUser_ReleaseRWLock: Release of an unacquired read-write lock\n"},
    {"release by a thread that does not hold it",
     [] {
        MXUserRWLock* lock = MXUser_CreateRWLock("rw", 0);
        MXUser_AcquireForWrite(lock);
        // The lock is held, but by the main thread. The check therefore has to look at the calling
        // thread's own hold and not merely at the number of holders.
        std::thread([lock] { MXUser_ReleaseRWLock(lock); }).join();
     },
     "MXUser_ReleaseRWLock: Release of an unacquired read-write lock\n"},
    {"destroy held read-write",
     [] {
        MXUserRWLock* lock = MXUser_CreateRWLock("heldRW", 0);
        MXUser_AcquireForRead(lock);
        MXUser_DestroyRWLock(lock);
     },
     "\tname heldRW\n.*\tholderCount 1\n.*"
     "MXUser_DestroyRWLock: Destroy on an acquired read-write lock\n"},
};

TEST(UserLockDeathTest, MisuseDumpsAndPanics) {
   // In this style the child runs the test program afresh and does not go on from a fork, which
   // would copy just the calling thread. That suits a process in which tests start threads.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   for (const MisuseCase& c : kMisuseCases) {
      SCOPED_TRACE(c.label);
      EXPECT_DEATH(c.misuse(), c.output);
   }
}

} // namespace
