// What the three lock kinds share: signatures, serial numbers, names, the list of live locks,
// and the dump that precedes a panic.
#include "lib/lock/userlockInt.h"

#include "lib/log/panic.h"
#include "lib/string/str.h"

#include <cstdarg>
#include <cstdlib>
#include <ctime>

namespace {

// Gives locks their identity and keeps the live ones in a circular list. Create calls reach
// MXUserInitHeader, which draws a signature and a serial number from process-wide atomics and then
// links the record under listLock; destroy calls undo this through MXUserReleaseHeader.
// MXUserDumpAndPanic needs a header that is filled in and not yet released, because it calls the
// header's dumpFunc.
std::atomic<uint32_t> signatureBase{0};
std::atomic<uint64_t> serialCounter{1};
std::atomic<uint32_t> dumpAndPanicCount{0};
std::atomic<bool> inPanic{false};

// Guards the list of live locks; usable from static initialisation on.
MXRecLock listLock = {PTHREAD_MUTEX_INITIALIZER, 0, MXUSER_INVALID_OWNER};
MXUserHeader* listHead = nullptr;

} // namespace

bool MXRecLockInit(MXRecLock* lock) {
   if (pthread_mutex_init(&lock->mutex, nullptr) != 0) {
      return false;
   }
   lock->referenceCount.store(0, std::memory_order_relaxed);
   lock->nativeThreadID.store(MXUSER_INVALID_OWNER, std::memory_order_relaxed);
   return true;
}

void MXRecLockDestroy(MXRecLock* lock) {
   pthread_mutex_destroy(&lock->mutex);
}

uint32_t MXUserGetSignature(MXUserObjectType type) {
   uint32_t base = signatureBase.load();
   if (base == 0) {
      uint32_t now = (uint32_t)time(nullptr);
      uint32_t expected = 0;
      // The first writer wins; 0 would mean "not set yet".
      signatureBase.compare_exchange_strong(expected, now == 0 ? 1 : now);
      AtomicEpilogue();
      base = signatureBase.load();
   }
   // The low 28 bits come from the base and the top 4 from the type: base 0x65A1B2C3 with
   // MXUSER_TYPE_EXCL (4) gives 0x45A1B2C3.
   return (base & 0x0FFFFFFF) | ((uint32_t)type << 28);
}

uint64_t MXUserAllocSerialNumber(void) {
   uint64_t serial = serialCounter.fetch_add(1);
   AtomicEpilogue();
   // fetch_add returns the value before the addition, so the first lock gets 1 and 0 appears only
   // once the 64-bit counter has wrapped.
   if (serial == 0) {
      Panic("%s: too many locks!\n", "MXUserAllocSerialNumber");
   }
   return serial;
}

void MXUserInitHeader(MXUserHeader* header, char* name, MXUserObjectType type, MX_Rank rank,
                      void (*dumpFunc)(MXUserHeader*)) {
   header->name = name;
   header->signature = MXUserGetSignature(type);
   header->rank = rank;
   header->serialNumber = MXUserAllocSerialNumber();
   header->dumpFunc = dumpFunc;

   MXRecLockAcquire(&listLock);
   if (listHead == nullptr) {
      header->next = header->prev = header;
      listHead = header;
   } else {
      // The record goes between the tail (listHead->prev) and the head: adding C to A, B gives A,
      // B, C and back to A. listHead->prev is overwritten last because the two lines before it
      // still need the old tail.
      header->next = listHead;
      header->prev = listHead->prev;
      listHead->prev->next = header;
      listHead->prev = header;
   }
   MXRecLockRelease(&listLock);
}

void MXUserReleaseHeader(MXUserHeader* header) {
   MXRecLockAcquire(&listLock);
   // A record that is its own neighbour is the only one listed, so the list becomes empty.
   if (header->next == header) {
      listHead = nullptr;
   } else {
      header->prev->next = header->next;
      header->next->prev = header->prev;
      if (listHead == header) {
         listHead = header->next;
      }
   }
   MXRecLockRelease(&listLock);

   header->signature = 0;
   free(header->name);
   header->name = nullptr;
}

void MXUserDumpAndPanic(MXUserHeader* header, const char* format, ...) {
   if (dumpAndPanicCount.fetch_add(1) + 1 > 5) {
      MXUser_SetInPanic();
   }
   AtomicEpilogue();

   header->dumpFunc(header);

   char message[4096];
   va_list args;
   va_start(args, format);
   Str_Vsnprintf(message, sizeof message, format, args);
   va_end(args);
   // The finished text is passed as an argument so that a percent sign in it is not taken as a
   // format.
   Panic("%s", message);
}

void MXUser_SetInPanic(void) {
   inPanic.store(true);
}
