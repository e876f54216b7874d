// The shared "IO" logger of the stream layer.
#include "pelion/system/IoLogger.h"

#include "pelion/core/LogLevel.h"
#include "pelion/core/NativeMutex.h"

namespace Pelion::System {

namespace {

// Never destroyed, so that streams logging during exit still find it.
struct IoLoggerSlot {
   NativeMutex lock;
   Ref<Service::Logger> logger;
};

IoLoggerSlot& GetSlot() {
   static IoLoggerSlot* const slot = new IoLoggerSlot();
   return *slot;
}

} // namespace

void InitIoLogger() {
   Ref<Service::Logger> logger;
   Service::CreateLogger(Service::GetDefaultLogger(), "IO", Service::kLogQuiet, logger);
   IoLoggerSlot& slot = GetSlot();
   NativeMutexLocker hold(slot.lock);
   slot.logger.Swap(logger);
}

Ref<Service::Logger> GetIoLogger() {
   IoLoggerSlot& slot = GetSlot();
   NativeMutexLocker hold(slot.lock);
   return slot.logger;
}

} // namespace Pelion::System
