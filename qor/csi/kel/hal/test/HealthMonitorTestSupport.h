// What the host health monitors' tests share: raw sockets whose targets answer unless
// silenced, a recording event poster, and a cluster manager that knows isolation addresses
// and a host list.
#pragma once

#include "gen/csi/HostInfo.h"
#include "gen/tovan/event/EventEx.h"
#include "gen/tovan/event/HostIsolationIpPingFailedEvent.h"
#include "ostra/Primitive.h"
#include "ostra/nalva/KeyAnyValue.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/system/ScheduledItemMixin.h"
#include "qor/csi/kel/cluster/ClusterHostList.h"
#include "qor/csi/kel/cluster/ClusterPingData.h"
#include "qor/csi/kel/cluster/ClusterPingSockets.h"
#include "qor/csi/kel/cluster/HostAddrInfo.h"
#include "qor/csi/kel/hal/HealthEventPoster.h"
#include "qor/csi/kel/service/test/NullClusterManager.h"
#include "testsupport/Waits.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <string>
#include <vector>

namespace HealthTest {

using Bytes = std::vector<uint8_t>;

// IPv4 raw sockets, each Open a new descriptor, as every engine has its own. A request waits
// until Answer echoes it to every open socket (unless its target is silenced) and runs their
// watches, as the pool would.
class AnsweringSockets : public Csi::Cluster::ClusterPingSockets, public Pelion::ObjectImpl {
public:
   int Open(int family, int) override {
      if (family != AF_INET) {
         return -EAFNOSUPPORT;
      }
      std::lock_guard<std::mutex> hold(mutex);
      open.insert(nextDescriptor);
      return nextDescriptor++;
   }
   int SetNonBlocking(int) override { return 0; }
   int SetIpv6ChecksumOffset(int, int) override { return EINVAL; }
   int SendTo(int, const uint8_t* data, size_t size, const sockaddr* to, socklen_t) override {
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(to)->sin_addr, text, sizeof text);
      std::lock_guard<std::mutex> hold(mutex);
      unanswered.push_back({text, Bytes(data, data + size)});
      sentTo.push_back(text);
      return 0;
   }
   ssize_t Receive(int descriptor, uint8_t* buffer, size_t size) override {
      std::lock_guard<std::mutex> hold(mutex);
      std::deque<Bytes>& queue = inbox[descriptor];
      if (queue.empty()) {
         return -1;
      }
      const Bytes packet = std::move(queue.front());
      queue.pop_front();
      const size_t length = std::min(size, packet.size());
      std::memcpy(buffer, packet.data(), length);
      return ssize_t(length);
   }
   void Close(int descriptor) override {
      std::lock_guard<std::mutex> hold(mutex);
      open.erase(descriptor);
   }
   void WatchReadable(int descriptor, const Pelion::Functor<void>& callback,
                      Pelion::Ref<Pelion::System::ScheduledItem>& out) override {
      std::lock_guard<std::mutex> hold(mutex);
      if (refuseWatch) {
         throw Pelion::IOException("watch refused");
      }
      watches[descriptor] = callback;
      out = new Watch(this, descriptor);
   }

   // Echoes the requests sent since the last call, but those to `silent`; returns how many.
   int Answer(const std::set<std::string>& silent = {}) {
      std::map<int, Pelion::Functor<void>> due;
      int answered = 0;
      {
         std::lock_guard<std::mutex> hold(mutex);
         for (const auto& [to, bytes] : unanswered) {
            if (silent.count(to) != 0) {
               continue;
            }
            ++answered;
            for (int descriptor : open) {
               inbox[descriptor].push_back(Echo(bytes));
            }
         }
         unanswered.clear();
         due.swap(watches);
      }
      for (auto& [descriptor, callback] : due) {
         callback();
      }
      return answered;
   }
   // The targets of the requests sent since the last call, in order.
   std::vector<std::string> TakeSentTo() {
      std::lock_guard<std::mutex> hold(mutex);
      std::vector<std::string> taken;
      taken.swap(sentTo);
      return taken;
   }
   // The watches hold their engines.
   void DropWatches() {
      std::lock_guard<std::mutex> hold(mutex);
      watches.clear();
   }

   bool refuseWatch = false;

private:
   class Watch : public Pelion::System::ScheduledItemMixin, public Pelion::ObjectImpl {
   public:
      Watch(AnsweringSockets* sockets, int descriptor) : sockets(sockets), descriptor(descriptor) {}
      bool Cancel() override {
         std::lock_guard<std::mutex> hold(sockets->mutex);
         return sockets->watches.erase(descriptor) != 0;
      }

   private:
      AnsweringSockets* const sockets;
      const int descriptor;
   };
   struct Request {
      std::string to;
      Bytes bytes;
   };

   // What a raw IPv4 socket reads when the target answers: the payload behind a reply header,
   // with the IP header in front.
   static Bytes Echo(const Bytes& request) {
      Bytes packet(20, 0);
      packet[0] = 0x45;
      packet[9] = IPPROTO_ICMP;
      packet.insert(packet.end(), request.begin(), request.end());
      packet[20] = Csi::Cluster::kIcmpEchoReply;
      return packet;
   }

   std::mutex mutex;
   int nextDescriptor = 40;
   std::set<int> open;
   std::vector<Request> unanswered;
   std::vector<std::string> sentTo;
   std::map<int, std::deque<Bytes>> inbox;
   std::map<int, Pelion::Functor<void>> watches;
};

// One event as the monitors handed it on.
struct PostedEvent {
   // The event type id of an extended or HA event; "HostIsolationIpPingFailedEvent" for that
   // event.
   std::string typeId;
   std::string severity;
   std::string isolationIp;
   std::string unpingableAddrs;
   // Forwarded after SetEventHost, or posted as an HA event.
   bool forwarded = false;
   bool hostStamped = false;
};

// Registered for its lifetime.
class RecordingPoster : public Csi::Monitor::HealthEventPoster {
public:
   RecordingPoster() : previous(Csi::Monitor::SetHealthEventPoster(this)) {}
   ~RecordingPoster() { Csi::Monitor::SetHealthEventPoster(previous); }
   RecordingPoster(const RecordingPoster&) = delete;
   RecordingPoster& operator=(const RecordingPoster&) = delete;

   void SetEventHost(Tovan::Event::Event* event) override {
      std::lock_guard<std::mutex> hold(mutex);
      stamped.insert(event);
   }
   void ForwardEvent(Tovan::Event::Event* event) override {
      if (throwsForeign) {
         throw kForeignThrow;
      }
      PostedEvent posted;
      posted.forwarded = true;
      if (auto* ex = dynamic_cast<Tovan::Event::EventEx*>(event)) {
         posted.typeId = ex->GetEventTypeId();
         posted.severity = ex->GetSeverity().IsSet() ? *ex->GetSeverity() : "";
      } else if (auto* ping = dynamic_cast<Tovan::Event::HostIsolationIpPingFailedEvent*>(event)) {
         posted.typeId = "HostIsolationIpPingFailedEvent";
         posted.isolationIp = ping->GetIsolationIp();
      }
      {
         std::lock_guard<std::mutex> hold(mutex);
         posted.hostStamped = stamped.count(event) != 0;
      }
      events.Add(posted);
   }
   void PostHaEvent(const std::string& vmId, const std::string& eventTypeId,
                    const std::string& severity,
                    Ostra::DataArray<Ostra::KeyAnyValue>* arguments) override {
      EXPECT_EQ(vmId, "");
      PostedEvent posted;
      posted.typeId = eventTypeId;
      posted.severity = severity;
      for (size_t i = 0; arguments != nullptr && i < arguments->GetLength(); ++i) {
         const Ostra::KeyAnyValue* argument = arguments->Get(i);
         EXPECT_EQ(argument->GetKey(), "unpingableAddrs");
         auto* value = dynamic_cast<const Ostra::Primitive<std::string>*>(argument->GetValue());
         EXPECT_NE(value, nullptr);
         posted.unpingableAddrs = value != nullptr ? value->GetValue() : "";
      }
      events.Add(posted);
   }

   KelTest::RecordedValues<PostedEvent> events;
   // The event manager failing as a library below the agent may: with no exception type.
   std::atomic<bool> throwsForeign{false};
   static constexpr int kForeignThrow = 7;

private:
   std::mutex mutex;
   std::set<const Tovan::Event::Event*> stamped;
   Csi::Monitor::HealthEventPoster* previous;
};

inline Pelion::Ref<Csi::Cluster::HostAddrInfo> Ipv4Address(const std::string& ip) {
   sockaddr_in v4{};
   v4.sin_family = AF_INET;
   EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &v4.sin_addr), 1) << ip;
   return new Csi::Cluster::HostAddrInfo(reinterpret_cast<sockaddr*>(&v4), sizeof v4, ip);
}

// The isolation addresses, this host's id and the host list the test sets.
class HealthClusterManager : public CsiTest::NullClusterManager {
public:
   void GetHostId(std::string& out) override {
      std::lock_guard<std::mutex> hold(mutex);
      out = hostId;
   }
   void GetHostInfoMap(HostInfoMap& out) override {
      std::lock_guard<std::mutex> hold(mutex);
      out = hosts;
   }
   void GetIsolationAddresses(std::set<std::string>& out) override {
      std::lock_guard<std::mutex> hold(mutex);
      out = isolation;
   }

   void SetIsolation(const std::set<std::string>& ips) {
      std::lock_guard<std::mutex> hold(mutex);
      isolation = ips;
   }
   void AddHost(const std::string& id, const std::string& name,
                const std::vector<std::string>& ips) {
      Pelion::Ref<Csi::HostInfo> host(new Csi::HostInfo);
      host->SetHostId(id);
      host->SetHostName(name);
      Csi::Cluster::ClusterHostInfo::AddressList addresses;
      for (const std::string& ip : ips) {
         addresses.push_back(Ipv4Address(ip));
      }
      std::lock_guard<std::mutex> hold(mutex);
      hosts[id] = new Csi::Cluster::ClusterHostInfo(host.Get(), addresses);
   }
   void SetOwnId(const std::string& id) {
      std::lock_guard<std::mutex> hold(mutex);
      hostId = id;
   }

private:
   std::mutex mutex;
   std::string hostId;
   HostInfoMap hosts;
   std::set<std::string> isolation;
};

} // namespace HealthTest
