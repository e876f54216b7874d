// The I/O error record of every object that does datastore I/O.
#include "qor/csi/kel/cluster/IOError.h"

#include "pelion/core/Clock.h"
#include "qor/common/QorLocker.h"

#include <cerrno>

namespace Csi::Cluster {

IOError::IOError() : ioErrorLock(new QorMutex("ioErrorLock", 0, false)) {}

void IOError::Record(int error) {
   QorLocker hold(*ioErrorLock);
   if (error != 0 && error != EBUSY) {
      state.ioError = static_cast<uint32_t>(error);
      state.ioFailTime = Pelion::System::GetMonotonicTime();
   } else if (state.ioError != 0) {
      state.lastIOFailTime = state.ioFailTime;
      state.lastIOError = state.ioError;
      state.ioFailTime = 0;
      state.ioError = 0;
   }
}

IOError::State IOError::GetIOErrorState() const {
   QorLocker hold(*ioErrorLock);
   return state;
}

uint32_t IOError::GetIOError() const {
   QorLocker hold(*ioErrorLock);
   return state.ioError;
}

} // namespace Csi::Cluster
