// Tells the failover execution that a VM it may be working on asked a question or left the
// host agent. Never stored, sent or printed.
#pragma once

#include "ostra/Any.h"
#include "pelion/core/Ref.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/TriState.h"

#include <string>

namespace Csi::Notifications {

class ExecutionInterrupt : public Change {
public:
   explicit ExecutionInterrupt(std::string vmPath) : vmPath(std::move(vmPath)) {}

   // Empty when not given.
   std::string vmPath;
   // The VM's id on the local host agent; empty when not given.
   std::string moId;
   TriStateFlag removed = kFlagUnset;
   // The host agent's question record; null when none.
   Pelion::Ref<Ostra::Any> question;

protected:
   ~ExecutionInterrupt() override = default;
};

} // namespace Csi::Notifications
