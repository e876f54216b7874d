// The descriptor stream.
#include "pelion/net/DescriptorStreamAsio.h"

#include "pelion/system/ThreadPoolWorkBinder.h"

namespace Pelion::System {

// Creates a descriptor transport on the current work binder's I/O service and gives it to the
// generic stream, while a second, typed reference lets Cancel and Release reach it directly.
DescriptorStreamAsio::DescriptorStreamAsio(int32_t descriptor) {
   Attach(descriptor);
}

DescriptorStreamAsio::DescriptorStreamAsio(int32_t descriptor, WorkQueue* queue)
    : GenericStream(nullptr, queue) {
   // The base starts with a null transport, because the transport is made afterwards in Attach,
   // which both constructors share.
   Attach(descriptor);
}

DescriptorStreamAsio::~DescriptorStreamAsio() {
   descriptorObject = nullptr;
}

void DescriptorStreamAsio::Attach(int32_t descriptor) {
   descriptorObject =
       new DescriptorStreamObjectAsio(GetCurrentWorkBinder()->GetIoService(), descriptor);
   SetIoObject(descriptorObject.Get());
}

void DescriptorStreamAsio::Cancel() {
   descriptorObject->Cancel();
}

int32_t DescriptorStreamAsio::Release() {
   return descriptorObject->Release();
}

} // namespace Pelion::System
