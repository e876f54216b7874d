// The descriptor stream: a generic stream over a descriptor transport object.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/net/DescriptorStream.h"
#include "pelion/net/DescriptorStreamObjectAsio.h"
#include "pelion/net/GenericStream.h"
#include "pelion/system/WorkQueue.h"

#include <cstdint>

namespace Pelion::System {

// Made on a pool thread, whose I/O service runs the transport. Its description is the
// transport object's, which has the descriptor and no endpoint parts.
class DescriptorStreamAsio : public virtual DescriptorStream, public GenericStream {
public:
   // Completions on the calling thread's current work queue. A descriptor the reactor refuses
   // throws boost::system::system_error ("assign") and stays the caller's.
   explicit DescriptorStreamAsio(int32_t descriptor);
   DescriptorStreamAsio(int32_t descriptor, WorkQueue* queue);

   void Cancel() override;
   int32_t Release() override;

protected:
   ~DescriptorStreamAsio() override;

private:
   void Attach(int32_t descriptor);

   // The generic stream's transport, typed for Cancel and Release.
   Ref<DescriptorStreamObjectAsio> descriptorObject;
};

} // namespace Pelion::System
