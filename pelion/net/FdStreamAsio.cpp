// The stream over one pipe end of an external command.
#include "pelion/net/FdStreamAsio.h"

#include "pelion/main/Ref.h"
#include "pelion/net/FdIoObject.h"
#include "pelion/system/ThreadPoolWorkBinder.h"

#include <boost/asio/error.hpp>

namespace Pelion::System {

namespace {

Ref<StreamIoObject> NewFdIoObject(int32_t descriptor) {
   return new FdIoObject(GetCurrentWorkBinder()->GetIoService(), descriptor);
}

} // namespace

FdStreamAsio::FdStreamAsio(int32_t descriptor) : GenericStream(NewFdIoObject(descriptor).Get()) {
   const boost::system::error_code endOfFile = boost::asio::error::eof;
   SetIgnoredReadErrors(&endOfFile, 1);
}

} // namespace Pelion::System
