// The I/O error record of every object that does datastore I/O.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"

#include <cstdint>

namespace Csi::Cluster {

// The current datastore I/O error and the one the last success cleared. Not polymorphic: a
// part of its owner. Thread safe ("ioErrorLock", taken after the owner's own lock).
class IOError {
public:
   // Times are monotonic microseconds, 0 when there is no error.
   struct State {
      uint64_t ioFailTime = 0;
      uint32_t ioError = 0;
      uint64_t lastIOFailTime = 0;
      uint32_t lastIOError = 0;
   };

   IOError();

   // A failure stores the errno and restarts its time; 0 or EBUSY (another party holds the
   // file, so the datastore answered) clears a stored error into the last-error fields.
   void Record(int error);
   State GetIOErrorState() const;
   // 0 when the last I/O succeeded.
   uint32_t GetIOError() const;

protected:
   ~IOError() = default;

private:
   const Pelion::Ref<QorMutex> ioErrorLock;
   State state;
};

} // namespace Csi::Cluster
