// What the event manager asks of the cluster manager, which registers itself here once the
// start sequence has made it.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"

#include <string>

namespace Csi {

// Implemented by the cluster manager. Called from the event manager's queue and from the
// threads that send events, with no lock of the event manager held.
class EventManagerOwner {
public:
   // The cluster manager's own host id; empty until it is known.
   virtual std::string GetHostId() = 0;
   // True, with the connection to the master, while this host is a slave with a master;
   // false otherwise (on the master too).
   virtual bool GetMasterConnection(Pelion::Ref<MsgConnection>& out) = 0;
   // True when `connection` is the one a registered slave holds: its hello named that slave
   // (on the master; elsewhere there are none).
   virtual bool IsSlaveConnection(MsgConnection* connection) = 0;

protected:
   ~EventManagerOwner() = default;
};

// The registered owner, null until the cluster manager registers (no host id, no master).
EventManagerOwner* GetEventManagerOwner();
// Registers `owner` (null: none) and returns the one it replaces. The owner must outlive its
// registration. Thread safe.
EventManagerOwner* SetEventManagerOwner(EventManagerOwner* owner);

} // namespace Csi
