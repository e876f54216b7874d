// The transport object of an fd stream.
#pragma once

#include "pelion/net/StreamIoObjectImpl.h"

#include <cstdint>
#include <typeinfo>

namespace Pelion::System {

// A descriptor transport that describes both ends as the anonymous pipe end it holds. It has
// no readiness waits.
class FdIoObject : public StreamIoObjectImpl<DescriptorStreamType> {
public:
   // Takes the descriptor without duplicating it; a descriptor the reactor refuses throws
   // boost::system::system_error ("assign") and stays the caller's.
   FdIoObject(boost::asio::io_context& io, int32_t descriptor);

   // A new description of the current descriptor (-1 once closed), as both ends.
   void GetBindingInfo(const std::type_info*& type, Ref<BindingInfo>& local,
                       Ref<BindingInfo>& peer) override;
};

} // namespace Pelion::System
