// The stack tracer's logger, published once under the address-hashed process mutex.
#include "pelion/main/StackTracer.h"

#include "pelion/system/AddressMutex.h"

namespace Pelion::Service {
namespace {

Ref<Logger> stackTracer;

Ref<Logger> ReadHolder() {
   System::NativeMutex* lock = System::LockAddressMutex(&stackTracer);
   Ref<Logger> held = stackTracer;
   System::UnlockAddressMutex(lock);
   return held;
}

} // namespace

void InitStackTracer() {
   if (ReadHolder()) return;
   Ref<Logger> created;
   CreateLogger(GetDefaultLogger(), "StackTracer", created);
   System::NativeMutex* lock = System::LockAddressMutex(&stackTracer);
   if (!stackTracer) stackTracer = created; // a racing thread's logger stays if it came first
   System::UnlockAddressMutex(lock);
}

void GetStackTracer(Ref<Logger>& out) {
   out = ReadHolder();
}

} // namespace Pelion::Service
