// The stream over one pipe end of an external command.
#include "pelion/net/FdStreamAsio.h"

#include "pelion/core/Ref.h"
#include "pelion/net/FdIoObject.h"
#include "pelion/system/ThreadPoolWorkBinder.h"

namespace Pelion::System {

namespace {

Ref<StreamIoObject> NewFdIoObject(int32_t descriptor) {
   return new FdIoObject(GetCurrentWorkBinder()->GetIoService(), descriptor);
}

} // namespace

FdStreamAsio::FdStreamAsio(int32_t descriptor) : GenericStream(NewFdIoObject(descriptor).Get()) {
   IgnoreEndOfFile();
}

} // namespace Pelion::System
