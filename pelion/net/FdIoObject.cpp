// The transport object of an fd stream.
#include "pelion/net/FdIoObject.h"

#include "pelion/net/AnonPipeBindingInfo.h"
#include "pelion/net/FdBindingInfoAsio.h"

namespace Pelion::System {

// Takes over a descriptor at construction and describes it on request, reading the handle anew
// each time.
FdIoObject::FdIoObject(boost::asio::io_context& io, int32_t descriptor)
    : StreamIoObjectImpl(io, io) {
   stream.assign(descriptor);
}

void FdIoObject::GetBindingInfo(const std::type_info*& type, Ref<BindingInfo>& local,
                                Ref<BindingInfo>& peer) {
   Ref<BindingInfo> description = new FdBindingInfoAsio(GetNativeHandle());
   peer = description;
   local = description;
   // The interface's type is reported, not the implementing class, so a request for
   // AnonPipeBindingInfo can be matched by type identity.
   type = &typeid(AnonPipeBindingInfo);
}

} // namespace Pelion::System
