// What the event manager's tests share: a fake of the cluster manager's side, a connection that
// records what is written to it, a listener of the event notification list, a wall-clock time
// that does not convert, and events read back from message bytes.
#pragma once

#include "gen/tovan/event/Event.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/cluster/test/RecordingMsgConnection.h"
#include "qor/csi/kel/service/EventManagerOwner.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace EventTest {

using EventNotification = Csi::Notifications::Notification<Tovan::Event::Event>;

// Records writes and closes; the address is fixed, and the peer is slave host-9.
struct RecordingConnection : MsgTest::RecordingConnection {
   RecordingConnection() : MsgTest::RecordingConnection("192.0.2.7") { SetPeerId("host-9"); }
};

// The cluster manager as the event manager sees it: a host id, on a slave the master, and the
// one connection of a registered slave once `SetSlave` names it (until then every one).
// Registered for its lifetime.
class FakeOwner : public Csi::EventManagerOwner {
public:
   FakeOwner() : previous(Csi::SetEventManagerOwner(this)) {}
   ~FakeOwner() { Csi::SetEventManagerOwner(previous); }
   FakeOwner(const FakeOwner&) = delete;
   FakeOwner& operator=(const FakeOwner&) = delete;

   std::string GetHostId() override {
      std::lock_guard<std::mutex> hold(mutex);
      return hostId;
   }
   bool GetMasterConnection(Pelion::Ref<MsgConnection>& out) override {
      std::lock_guard<std::mutex> hold(mutex);
      out = master;
      return bool(master);
   }
   bool IsSlaveConnection(MsgConnection* connection) override {
      std::lock_guard<std::mutex> hold(mutex);
      return !slave || slave.Get() == connection;
   }
   void SetSlave(const Pelion::Ref<MsgConnection>& connection) {
      std::lock_guard<std::mutex> hold(mutex);
      slave = connection;
   }
   void Set(const std::string& id, const Pelion::Ref<MsgConnection>& connection) {
      std::lock_guard<std::mutex> hold(mutex);
      hostId = id;
      master = connection;
   }

private:
   std::mutex mutex;
   std::string hostId;
   Pelion::Ref<MsgConnection> master;
   Pelion::Ref<MsgConnection> slave;
   Csi::EventManagerOwner* previous;
};

// The second before the epoch: its calendar form does not convert back, so a wall clock that
// reads it is a clock the event manager cannot read.
constexpr int64_t kUnconvertibleUs = -1000000;

// Keeps every event the list delivers, in order; with `throws` it refuses each one. In the
// list for its lifetime.
class EventListener : public Csi::Notifications::NotificationHandler<Tovan::Event::Event>,
                      public Pelion::ObjectImpl {
public:
   bool Handle(const Pelion::Ref<EventNotification>& notification) override {
      std::lock_guard<std::mutex> hold(mutex);
      for (const Pelion::Ref<Tovan::Event::Event>& event : notification->GetChanges()) {
         events.push_back(event);
      }
      if (throws) {
         throw Pelion::InvalidStateException("listener refused");
      }
      return true;
   }
   std::vector<Pelion::Ref<Tovan::Event::Event>> Events() {
      std::lock_guard<std::mutex> hold(mutex);
      return events;
   }

   bool throws = false;

private:
   std::mutex mutex;
   std::vector<Pelion::Ref<Tovan::Event::Event>> events;
};

// Adds a listener to the event list for a scope.
class ListeningScope {
public:
   explicit ListeningScope(EventListener* listener) : listener(listener) {
      EventNotification::AddListener(listener);
   }
   ~ListeningScope() { EventNotification::RemoveListener(listener.Get()); }
   ListeningScope(const ListeningScope&) = delete;
   ListeningScope& operator=(const ListeningScope&) = delete;

private:
   Pelion::Ref<EventListener> listener;
};

// The bytes of a KELEventMsg body as a peer would send them, field by field.
inline std::string EventBody(uint32_t n, int64_t senderUs, const std::string& text) {
   std::string body;
   for (int i = 0; i < 4; ++i)
      body.push_back(char(uint8_t(n >> (8 * i))));
   for (int i = 0; i < 8; ++i)
      body.push_back(char(uint8_t(uint64_t(senderUs) >> (8 * i))));
   return body + text;
}

} // namespace EventTest
