// The event manager: stamping, posting, forwarding to the master and reading what slaves
// forward.
#include "qor/csi/kel/service/EventManagerImpl.h"

#include "gen/tovan/event/Event.h"
#include "lib/misc/randomInt.h"
#include "ostra/Any.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/main/Alerts.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorRuvoEventManager.h"
#include "qor/common/QorXml.h"
#include "qor/csi/kel/msgLib/MsgLib.h"
#include "qor/csi/kel/service/EventArguments.h"
#include "qor/csi/kel/service/EventChangeTag.h"
#include "qor/csi/kel/service/EventClockSkew.h"
#include "qor/csi/kel/service/EventManagerLogger.h"
#include "qor/csi/kel/service/EventManagerOwner.h"
#include "qor/csi/kel/service/EventMsg.h"
#include "qor/csi/kel/service/EventText.h"
#include "qor/csi/kel/service/EventToMaster.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <limits>
#include <mutex>
#include <typeinfo>

namespace Csi {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using EventNotification = Notifications::Notification<Tovan::Event::Event>;

constexpr char kThresholdKey[] = "kel.event.clockSkewThresholdSeconds";
constexpr int64_t kDefaultThresholdSeconds = 15;
// A leaf: events are built under other modules' locks, down to the host monitors' (-1).
constexpr int32_t kHostIdLockLevel = -2;

std::mutex holderLock;
Pelion::Ref<EventManagerImpl> holder;

int64_t ReadThresholdSeconds() {
   const int64_t seconds = QorConfig::GetLong(kDefaultThresholdSeconds, kThresholdKey);
   if (seconds < std::numeric_limits<int32_t>::min() ||
       seconds > std::numeric_limits<int32_t>::max()) {
      LogEvents(kLogWarning, "[EventManagerImpl] Invalid %1 %2 - using %3", kThresholdKey, seconds,
                kDefaultThresholdSeconds);
      return kDefaultThresholdSeconds;
   }
   return seconds;
}

std::string ConnectionName(MsgConnection* connection) {
   std::string address;
   uint32_t port = 0;
   connection->GetAddr(address, port);
   return address + ":" + std::to_string(port);
}

} // namespace

EventManagerImpl::EventManagerImpl() = default;
EventManagerImpl::~EventManagerImpl() = default;

bool EventManagerImpl::Init() {
   nextKey = 0;
   nextSequence = 0;
   clockSkewThreshold = ReadThresholdSeconds() * 1000000;
   hostIdLock = new QorMutex("hostIdLock", kHostIdLockLevel, false);
   queue = new WorkQueue("EventManager", 1);
   queue->Start(true);
   uint32_t random = 0;
   // The device logs its own failure; the incarnation then stays 0.
   if (RandomBytesPosix("/dev/urandom", sizeof random, &random)) {
      incarnation = int32_t(random);
   }
   // The listener keeps the manager: it lives for the process, or until a newer manager
   // takes the message type over.
   Pelion::Ref<EventManagerImpl> self(this);
   MsgLib::RegisterMsgTypeListener(kEventMsgType,
                                   [self](MsgConnection* connection, MsgLib::Msg* msg) {
                                      self->HandleEventMsg(connection, msg);
                                   });
   return true;
}

void EventManagerImpl::SetHostId(const std::string& id) {
   QorLocker hold(*hostIdLock);
   hostId = id;
}

void EventManagerImpl::PrepareEvent(Tovan::Event::Event* event) {
   QorLocker hold(*hostIdLock);
   if (hostId.empty()) {
      LogEvents(kLogError, "[EventManagerImpl] Event logged when not part of a cluster: %1",
                FormatEvent(*event));
      return;
   }
   SetEventHost(event, hostId);
}

void EventManagerImpl::PostEvent(const Pelion::Ref<Tovan::Event::Event>& event) {
   Pelion::Ref<EventManagerImpl> self(this);
   queue->Enqueue([self, event] { self->DoPostEvent(event); });
}

void EventManagerImpl::DoPostEvent(const Pelion::Ref<Tovan::Event::Event>& event) {
   event->SetKey(int32_t(nextKey.fetch_add(1)));
   // The tag names the host by the cluster manager's own id.
   EventManagerOwner* owner = GetEventManagerOwner();
   const std::string clusterHostId = owner != nullptr ? owner->GetHostId() : std::string();
   event->SetChangeTag(MakeChangeTag(clusterHostId, incarnation, nextSequence.fetch_add(1)));
   SendEventToMaster(event.Get());
   Deliver(event);
}

void EventManagerImpl::HandleEventMsg(MsgConnection* connection, MsgLib::Msg* msg) {
   if (msg->GetType() != kEventMsgType) {
      return;
   }
   const std::string name = ConnectionName(connection);
   LogEvents(kLogVerbose, "[EventManagerImpl] Received event from %1", name);
   // Only slaves forward events, each on the connection its hello registered: events from any
   // other connection would push the slaves' events out of the kept ones and give each host
   // id they name a place in the master's tracking.
   EventManagerOwner* owner = GetEventManagerOwner();
   if (owner == nullptr || !owner->IsSlaveConnection(connection)) {
      LogEvents(kLogVerbose,
                "[EventManagerImpl] Dropping event from %1: not a registered slave's connection",
                name);
      return;
   }
   Pelion::Ref<Tovan::Event::Event> event;
   if (!ReadEventMsg(*msg, event)) {
      LogEvents(kLogError, "[EventManagerImpl] Could not deserialize event msg from %1", name);
      connection->Close();
      return;
   }
   if (!HasValidChangeTag(*event, connection->GetPeerId())) {
      return;
   }
   event->SetKey(int32_t(nextKey.fetch_add(1)));
   Deliver(event);
}

bool EventManagerImpl::HasValidChangeTag(const Tovan::Event::Event& event,
                                         const std::string& sender) {
   static const char* const kTag = "[EventManagerImpl::HandleEventMsg]";
   std::string hostId;
   int32_t version = 0;
   int32_t key = 0;
   const bool reads =
       QorRuvoEventManager::SplitChangeTag(event.GetChangeTag().GetValue(), hostId, version, key);
   // A slave forwards only the events raised on it: a tag naming another host would move that
   // host's place in the master's tracking and hide its own events as seen before.
   if (reads && hostId == sender) {
      return true;
   }
   const std::string why = reads ? "a change tag of host " + hostId : "an invalid change tag";
   const std::string text = FormatEvent(event);
   uint64_t held = 0;
   if (!tagAlerts.MayAlert(sender, Pelion::System::GetMonotonicTime(), held)) {
      LogEvents(kLogVerbose, "%1 Event from %2 with %3 - skipping event %4", kTag, sender, why,
                text);
      return false;
   }
   const std::string alert = Pelion::FormatString(
       "%1 Event from %2 with %3 - skipping event %4 (%5 more since the last alert)", kTag, sender,
       why, text, held);
   // The alert is logged at error level as well.
   Pelion::Service::RaiseAlert(alert.c_str(), __FILE__, __LINE__);
   return false;
}

bool EventManagerImpl::ReadEventMsg(const MsgLib::Msg& msg, Pelion::Ref<Tovan::Event::Event>& out) {
   std::string xml;
   int64_t senderTimeUs = kNoSenderTime;
   if (!ParseEventMsg(msg, xml, senderTimeUs)) {
      return false;
   }
   const Pelion::Ref<Ostra::Any> object = QorOstra::DeserializeFromXml(xml, false);
   if (!object) {
      return false;
   }
   Pelion::Ref<Tovan::Event::Event> event(dynamic_cast<Tovan::Event::Event*>(object.Get()));
   if (!event) {
      const Ostra::Any& found = *object;
      Pelion::TypeMismatchException::Throw(typeid(Tovan::Event::Event), typeid(found));
   }
   CorrectClockSkew(*event, senderTimeUs, clockSkewThreshold);
   out = event;
   return true;
}

void EventManagerImpl::Deliver(const Pelion::Ref<Tovan::Event::Event>& event) {
   EventNotification::Notify(Pelion::Ref<EventNotification>(new EventNotification(event)));
}

bool CreateEventManager() {
   Pelion::Ref<EventManagerImpl> made(new EventManagerImpl);
   {
      std::lock_guard<std::mutex> hold(holderLock);
      holder = made;
   }
   return made->Init();
}

Pelion::Ref<EventManager> GetEventManager() {
   std::lock_guard<std::mutex> hold(holderLock);
   return Pelion::Ref<EventManager>(holder);
}

} // namespace Csi
