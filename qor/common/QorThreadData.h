// The per-thread record that every thread of the core thread pool carries.
#pragma once

#include <cstdint>

class QorLRO;

// Touched only by its own thread.
struct QorThreadData {
   // The long-running operation the thread runs, null when none.
   QorLRO* currentOperation = nullptr;
   // A PCG32 state for cheap per-thread random numbers.
   uint64_t randomState = 0;

   // The calling thread's record, null on a thread that has none.
   static QorThreadData* Get();
   // The start and exit hooks of pool threads: allocate the record (random state seeded with
   // the thread id and advanced twice), and free it leaving null.
   static void Create();
   static void Destroy();
};
