// Moving an event from a slave onto the master's clock.
#include "qor/csi/kel/service/EventClockSkew.h"

#include "gen/tovan/event/Event.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Exception.h"
#include "qor/csi/kel/service/EventManagerLogger.h"
#include "qor/csi/kel/service/EventMsg.h"

namespace Csi {

void CorrectClockSkew(Tovan::Event::Event& event, int64_t senderTimeUs, int64_t thresholdUs) {
   if (senderTimeUs == kNoSenderTime) {
      return;
   }
   try {
      // The sender's time comes from the peer: any value may arrive, so both sums are checked.
      const int64_t nowUs = Pelion::System::DateTime::UtcNow().ToMicroseconds();
      int64_t skew = 0;
      if (__builtin_sub_overflow(nowUs, senderTimeUs, &skew)) {
         throw Pelion::NumberRangeException();
      }
      if (skew <= thresholdUs && skew >= -thresholdUs) {
         return;
      }
      int64_t shifted = 0;
      if (__builtin_add_overflow(event.GetCreatedTime().ToMicroseconds(), skew, &shifted)) {
         throw Pelion::NumberRangeException();
      }
      // The calendar form counts from the epoch on.
      if (shifted < 0) {
         throw Pelion::InvalidArgumentException("time before the epoch");
      }
      event.SetCreatedTime(Pelion::System::DateTime(shifted, false));
   } catch (const Pelion::Exception& e) {
      LogEvents(Pelion::Service::kLogError,
                "[EventManagerImpl] Failed to get utc time to calculate clock skew: %1", e.what());
   }
}

} // namespace Csi
