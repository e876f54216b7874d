// The transport object over a descriptor of a descriptor stream.
#pragma once

#include "pelion/net/StreamIoObjectImpl.h"

#include <cstdint>

namespace Pelion::System {

// Adds the two readiness waits and the descriptor stream's cancel and release.
class DescriptorStreamObjectAsio : public StreamIoObjectImpl<DescriptorStreamType> {
public:
   // Takes the descriptor without duplicating it. A descriptor the reactor refuses throws
   // boost::system::system_error ("assign") and stays the caller's, open.
   DescriptorStreamObjectAsio(boost::asio::io_context& io, int32_t descriptor);

   void AsyncWaitReadable(WaitCompletion done) override;
   void AsyncWaitWritable(WaitCompletion done) override;

   // Aborts every pending operation; errors are ignored. On the caller's thread.
   void Cancel();
   // Removes the descriptor from the reactor without closing it and hands it out; -1 when
   // there is none. On the caller's thread.
   int32_t Release();

private:
   void AsyncWait(boost::asio::posix::descriptor_base::wait_type type, WaitCompletion done);
};

} // namespace Pelion::System
