// The descriptor stream's transport object.
#include "pelion/net/DescriptorStreamObjectAsio.h"

namespace Pelion::System {

DescriptorStreamObjectAsio::DescriptorStreamObjectAsio(boost::asio::io_context& io,
                                                       int32_t descriptor)
    : StreamIoObjectImpl(io, io) {
   // Asio marks an assigned descriptor as possibly shared, so that the reactor removes it
   // explicitly when it is closed or released.
   stream.assign(descriptor);
}

void DescriptorStreamObjectAsio::AsyncWaitReadable(WaitCompletion done) {
   AsyncWait(boost::asio::posix::descriptor_base::wait_read, std::move(done));
}

void DescriptorStreamObjectAsio::AsyncWaitWritable(WaitCompletion done) {
   AsyncWait(boost::asio::posix::descriptor_base::wait_write, std::move(done));
}

void DescriptorStreamObjectAsio::AsyncWait(boost::asio::posix::descriptor_base::wait_type type,
                                           WaitCompletion done) {
   Begin([this, type, done = std::move(done), accepted = Generation()]() mutable {
      if (AbortIfOvertaken(accepted, done)) {
         return;
      }
      // The reactor's non-blocking mode, as the transfers set it; the wait itself reads and
      // writes nothing.
      boost::system::error_code ignored;
      stream.native_non_blocking(true, ignored);
      stream.async_wait(type, Settled(accepted, std::move(done)));
   });
}

void DescriptorStreamObjectAsio::Cancel() {
   CancelOperations();
}

int32_t DescriptorStreamObjectAsio::Release() {
   std::unique_lock<std::mutex> hold = HoldStarts();
   if (!stream.is_open()) {
      return -1;
   }
   Overtake();
   return stream.release();
}

} // namespace Pelion::System
