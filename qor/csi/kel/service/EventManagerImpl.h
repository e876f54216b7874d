// The event manager's implementation, for the module and its tests.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/msgLib/Msg.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"
#include "qor/csi/kel/service/EventManager.h"
#include "qor/csi/kel/service/EventTagAlertLimit.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Csi {

// Stamps events with this host, a key and a change tag ("<host id>:<incarnation>:<sequence>"),
// forwards them to the master from a slave, hands them to the local listeners of the event
// notification list, and on the master reads the slaves' KELEventMsg and corrects their
// creation time for clock skew. Keys and sequence numbers come from atomic counters, so the
// queue and the message threads never hand out the same key.
class EventManagerImpl : public EventManager, public Pelion::ObjectImpl {
public:
   // One malformed-tag alert per slave in this long.
   static constexpr uint64_t kTagAlertWindowUs = 300ull * 1000000;

   EventManagerImpl();

   // Zeroes the counters; reads "kel.event.clockSkewThresholdSeconds" (15; a value beyond 32
   // bits is logged and replaced by 15); makes the lock, the "EventManager" queue (one at a
   // time) and starts it; draws the incarnation from the random device; listens for message
   // type 17. Always true.
   bool Init();

   void SetHostId(const std::string& hostId) override;
   void PrepareEvent(Tovan::Event::Event* event) override;
   void PostEvent(const Pelion::Ref<Tovan::Event::Event>& event) override;

   // The queued step of PostEvent: key, change tag from the cluster manager's host id, the
   // master, the local listeners.
   void DoPostEvent(const Pelion::Ref<Tovan::Event::Event>& event);
   // The type-17 listener, on the message layer's threads: only on a registered slave's
   // connection, an event that reads with a change tag of three pieces naming that slave gets
   // a fresh key and goes to the local listeners; one that does not read is logged and the
   // connection closed, one with any other tag dropped (an alert at most once a window per
   // slave). Passes on TypeMismatchException for a text that reads as some other object.
   void HandleEventMsg(MsgConnection* connection, MsgLib::Msg* msg);
   // False when the message is malformed or its text reads as nothing; the event comes with
   // its creation time on this host's clock.
   bool ReadEventMsg(const MsgLib::Msg& msg, Pelion::Ref<Tovan::Event::Event>& out);

   int32_t GetIncarnation() const { return incarnation; }
   int64_t GetClockSkewThreshold() const { return clockSkewThreshold; }

private:
   ~EventManagerImpl() override;

   void Deliver(const Pelion::Ref<Tovan::Event::Event>& event);
   // False, after a line (and an alert when the sender's window allows one), for a change tag
   // the master's tracking cannot read or that names another host than `sender`.
   bool HasValidChangeTag(const Tovan::Event::Event& event, const std::string& sender);

   Pelion::Ref<WorkQueue> queue;
   std::atomic<uint32_t> nextKey{0};
   std::atomic<uint32_t> nextSequence{0};
   int32_t incarnation = 0;
   int64_t clockSkewThreshold = 0;
   Pelion::Ref<QorMutex> hostIdLock;
   std::string hostId;
   EventTagAlertLimit tagAlerts{kTagAlertWindowUs};
};

} // namespace Csi
