// The calling thread's read holds on tracked read-write locks.
#include "pelion/system/ReadHoldTable.h"

#include "pelion/core/Exception.h"

#include <pthread.h>
#include <vector>

namespace Pelion::System {

namespace {

struct ReadHold {
   const void* lock;
   int32_t count;
};

using Holds = std::vector<ReadHold>;

// A thread-local pointer has no destructor, so code that runs late in a thread's exit
// still finds (or makes) its table; the key's destructor frees it after that code.
thread_local Holds* currentHolds = nullptr;

void FreeHolds(void* holds) {
   delete static_cast<Holds*>(holds);
   currentHolds = nullptr;
}

pthread_key_t GetHoldsKey() {
   static const pthread_key_t key = [] {
      pthread_key_t created;
      int error = pthread_key_create(&created, &FreeHolds);
      if (error != 0) {
         throw SystemException(error);
      }
      return created;
   }();
   return key;
}

Holds& GetHolds() {
   if (currentHolds == nullptr) {
      pthread_key_t key = GetHoldsKey();
      Holds* holds = new Holds();
      holds->reserve(10);
      int error = pthread_setspecific(key, holds);
      if (error != 0) {
         delete holds;
         throw SystemException(error);
      }
      currentHolds = holds;
   }
   return *currentHolds;
}

// Searched from the end: the lock taken last is released first.
Holds::iterator FindIn(Holds& holds, const void* lock) {
   for (auto it = holds.end(); it != holds.begin();) {
      --it;
      if (it->lock == lock) {
         return it;
      }
   }
   return holds.end();
}

} // namespace

int32_t* ReadHoldTable::Find(const void* lock) {
   if (currentHolds == nullptr) {
      return nullptr;
   }
   auto it = FindIn(*currentHolds, lock);
   return it == currentHolds->end() ? nullptr : &it->count;
}

int32_t& ReadHoldTable::FindOrAdd(const void* lock) {
   Holds& holds = GetHolds();
   auto it = FindIn(holds, lock);
   if (it != holds.end()) {
      return it->count;
   }
   holds.push_back({lock, 0});
   return holds.back().count;
}

void ReadHoldTable::Remove(const void* lock) {
   if (currentHolds == nullptr) {
      return;
   }
   auto it = FindIn(*currentHolds, lock);
   if (it != currentHolds->end()) {
      currentHolds->erase(it);
   }
}

} // namespace Pelion::System
