// Thread numbers and names: lazy registration, and a pool that hands numbers back on exit.
#include "lib/misc/vthreadBase.h"

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

// Marks the key as not created yet; no real key reaches this value.
constexpr pthread_key_t VTHREADBASE_INVALID_KEY = 1024;

// The highest number handed out; leaves the top values clear of VTHREAD_INVALID_ID.
constexpr VThreadID VTHREADBASE_MAX_ID = 0xFFFFFFF4;

std::atomic<pthread_key_t> baseKey{VTHREADBASE_INVALID_KEY};

// Every number handed out so far is in the pool: number -> holder's pthread_self, or 0 (free).
std::atomic<VThreadID> nextFreshID{4};
HashTable* numberPool = nullptr;

std::atomic<int32_t> numThreads{0};
std::atomic<int32_t> registrationsInProgress{0};

thread_local VThreadBase* tlsBase = nullptr;
thread_local VThreadID tlsID = VTHREAD_INVALID_ID;
// Per thread, so that two unregistered threads never read each other's fallback name.
thread_local char fallbackName[47];

// Checks name fixed positions so that the panic texts stay the same from build to build.
void VThreadBaseVerify(bool ok, int line) {
   if (!ok) {
      Panic("VERIFY %s:%d\n", "zindle/lib/misc/vthreadBase", line);
   }
}

const void* PoolKey(VThreadID id) {
   return (const void*)(uintptr_t)id;
}

void* PoolHolder(void) {
   return (void*)(uintptr_t)pthread_self();
}

// Registration must not be cut short by a signal handler that asks for the thread's identity;
// faults still get through.
class SignalBlock {
public:
   SignalBlock() {
      sigset_t blocked;
      sigfillset(&blocked);
      sigdelset(&blocked, SIGBUS);
      sigdelset(&blocked, SIGSEGV);
      sigdelset(&blocked, SIGILL);
      sigdelset(&blocked, SIGABRT);
      pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
   }
   ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
   SignalBlock(const SignalBlock&) = delete;
   SignalBlock& operator=(const SignalBlock&) = delete;

private:
   sigset_t saved_;
};

void VThreadBaseSimpleFreeID(VThreadBase* base) {
   // Only a number this thread holds goes back; a record installed by hand may carry a number
   // that another thread holds.
   HashTable* pool = std::atomic_ref<HashTable*>(numberPool).load();
   if (pool != nullptr) {
      HashTable_ReplaceIfEqual(pool, PoolKey(base->id), PoolHolder(), nullptr);
   }
   free(base);
}

// The base key's destructor, run when the thread ends.
void VThreadBaseSafeDeleteTLS(void* value) {
   VThreadBase* installed = (VThreadBase*)value;
   pthread_key_t key = baseKey.load();

   // Code that runs from here on (later destructors that log) still sees an identity.
   VThreadBase copy = *installed;
   pthread_setspecific(key, &copy);
   tlsBase = &copy;

   VThreadBaseSimpleFreeID(installed);

   VThreadBaseVerify(pthread_setspecific(key, nullptr) == 0, 748);
   tlsBase = nullptr;
   tlsID = VTHREAD_INVALID_ID;
   numThreads.fetch_sub(1);
   AtomicEpilogue();
}

void VThreadBaseInitKeys(void) {
   if (baseKey.load() != VTHREADBASE_INVALID_KEY) {
      return;
   }
   pthread_key_t key;
   VThreadBaseVerify(pthread_key_create(&key, VThreadBaseSafeDeleteTLS) == 0, 210);
   if (key == 0) {
      // Key 0 stays allocated but unused, so it is never handed out again.
      VThreadBaseVerify(pthread_key_create(&key, VThreadBaseSafeDeleteTLS) == 0, 210);
   }
   pthread_key_t expected = VTHREADBASE_INVALID_KEY;
   bool won = baseKey.compare_exchange_strong(expected, key);
   AtomicEpilogue();
   if (!won) {
      pthread_key_delete(key);
   }
}

void VThreadBaseSimpleNoID(void) {
   HashTable* pool =
       HashTable_AllocOnce(&numberPool, 128, HASH_INT_KEY | HASH_FLAG_ATOMIC, nullptr);
   VThreadID newID = VTHREAD_INVALID_ID;

   VThreadID fresh = nextFreshID.load();
   for (VThreadID id = 0; id < fresh; id++) {
      if (HashTable_ReplaceIfEqual(pool, PoolKey(id), nullptr, PoolHolder())) {
         newID = id;
         break;
      }
   }
   if (newID == VTHREAD_INVALID_ID) {
      newID = nextFreshID.fetch_add(1);
      AtomicEpilogue();
      VThreadBaseVerify(newID <= VTHREADBASE_MAX_ID, 989);
      VThreadBaseVerify(HashTable_Insert(pool, PoolKey(newID), PoolHolder()), 993);
   }

   VThreadBase* base = (VThreadBase*)Util_SafeCalloc(1, sizeof *base);
   base->id = newID;
   Str_Sprintf(base->name, sizeof base->name, "vthread-%u", newID);
   // Only this thread installs its identity, and it has none yet.
   VERIFY(VThreadBase_Init(base));
}

void VThreadBaseSafeInit(void) {
   registrationsInProgress.fetch_add(1);
   AtomicEpilogue();
   if (!Atomic_FenceInitialized()) {
      Atomic_InitFence();
   }
   VThreadBaseInitKeys();
   {
      SignalBlock block;
      if (tlsBase == nullptr) {
         VThreadBaseSimpleNoID();
      }
   }
   registrationsInProgress.fetch_sub(1);
   AtomicEpilogue();
}

VThreadBase* VThreadBaseCur(void) {
   if (tlsBase == nullptr) {
      VThreadBaseSafeInit();
   }
   return tlsBase;
}

} // namespace

VThreadID VThreadBase_CurID(void) {
   VThreadID id = tlsID;
   if (id == VTHREAD_INVALID_ID) {
      id = VThreadBaseCur()->id;
   }
   return id;
}

const char* VThreadBase_CurName(void) {
   VThreadBase* base = tlsBase;
   if (base != nullptr) {
      return base->name;
   }
   if (registrationsInProgress.load() == 0) {
      return VThreadBaseCur()->name;
   }
   // Registering now could recurse into the registration that logs.
   Str_Snprintf(fallbackName, sizeof fallbackName, "host-%lu", (unsigned long)pthread_self());
   return fallbackName;
}

bool VThreadBase_IsInSignal(void) {
   return VThreadBaseCur()->isInSignal;
}

bool VThreadBase_Init(VThreadBase* base) {
   VThreadBaseInitKeys();

   VThreadBase* old;
   bool installed = false;
   bool stored = true;
   {
      SignalBlock block;
      old = tlsBase;
      if (old == nullptr) {
         tlsBase = base;
         stored = pthread_setspecific(baseKey.load(), base) == 0;
         tlsID = base->id;
         installed = true;
      }
   }
   VThreadBaseVerify(stored, 683);

   if (!installed) {
      Log("VThreadBase reinitialization, old: %d %s, new: %d %s.\n", old->id, old->name, base->id,
          base->name);
      return false;
   }
   numThreads.fetch_add(1);
   AtomicEpilogue();
   return true;
}
