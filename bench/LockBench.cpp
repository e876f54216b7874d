// The exclusive and recursive locks against a plain pthread mutex, alone and with 4 threads.
#include "lib/lock/userlock.h"

#include <benchmark/benchmark.h>

#include <pthread.h>

namespace {

long sharedCounter = 0;

pthread_mutex_t plainMutex = PTHREAD_MUTEX_INITIALIZER;
MXUserExclLock* const exclLock = MXUser_CreateExclLock("benchExcl", 0);
MXUserRecLock* const recLock = MXUser_CreateRecLock("benchRec", 0);

struct PlainMutex {
   static void Acquire() { pthread_mutex_lock(&plainMutex); }
   static void Release() { pthread_mutex_unlock(&plainMutex); }
};

struct ExclLock {
   static void Acquire() { MXUser_AcquireExclLock(exclLock); }
   static void Release() { MXUser_ReleaseExclLock(exclLock); }
};

struct RecLock {
   static void Acquire() { MXUser_AcquireRecLock(recLock); }
   static void Release() { MXUser_ReleaseRecLock(recLock); }
};

// One short critical section per iteration; with several threads they all share one lock.
template <typename Lock> void BM_LockUnlock(benchmark::State& state) {
   for (auto _ : state) {
      Lock::Acquire();
      sharedCounter = sharedCounter + 1;
      benchmark::ClobberMemory();
      Lock::Release();
   }
}

BENCHMARK(BM_LockUnlock<PlainMutex>)->Name("Uncontended/pthread_mutex");
BENCHMARK(BM_LockUnlock<ExclLock>)->Name("Uncontended/MXUserExclLock");
BENCHMARK(BM_LockUnlock<RecLock>)->Name("Uncontended/MXUserRecLock");
BENCHMARK(BM_LockUnlock<PlainMutex>)->Name("Contended/pthread_mutex")->Threads(4)->UseRealTime();
BENCHMARK(BM_LockUnlock<ExclLock>)->Name("Contended/MXUserExclLock")->Threads(4)->UseRealTime();
BENCHMARK(BM_LockUnlock<RecLock>)->Name("Contended/MXUserRecLock")->Threads(4)->UseRealTime();

} // namespace
