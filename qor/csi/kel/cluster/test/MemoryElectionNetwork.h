// Election sockets in memory: every endpoint has an IP text, datagrams go between them at once,
// and the test moves a manual clock in steps once every running election waits for input.
#pragma once

#include "pelion/core/Clock.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/system/test/ManualClock.h"
#include "qor/csi/kel/cluster/ElectionTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace KelElectionTest {

// A socket address with the election's port for an IPv4 or IPv6 text; as an IPv4-mapped IPv6
// address when `asIpv6` and the text is IPv4.
inline socklen_t MakeAddress(const std::string& ip, bool asIpv6, sockaddr_storage& out) {
   std::memset(&out, 0, sizeof out);
   in_addr four{};
   if (inet_pton(AF_INET, ip.c_str(), &four) == 1) {
      if (!asIpv6) {
         auto* address = reinterpret_cast<sockaddr_in*>(&out);
         address->sin_family = AF_INET;
         address->sin_port = htons(8182);
         address->sin_addr = four;
         return sizeof(sockaddr_in);
      }
      auto* address = reinterpret_cast<sockaddr_in6*>(&out);
      address->sin6_family = AF_INET6;
      address->sin6_port = htons(8182);
      address->sin6_addr.s6_addr[10] = 0xff;
      address->sin6_addr.s6_addr[11] = 0xff;
      std::memcpy(address->sin6_addr.s6_addr + 12, &four, 4);
      return sizeof(sockaddr_in6);
   }
   auto* address = reinterpret_cast<sockaddr_in6*>(&out);
   address->sin6_family = AF_INET6;
   address->sin6_port = htons(8182);
   inet_pton(AF_INET6, ip.c_str(), &address->sin6_addr);
   return sizeof(sockaddr_in6);
}

// The IP text of a socket address, IPv4-mapped ones as IPv4; "" for other families.
inline std::string AddressText(const sockaddr* address) {
   char text[INET6_ADDRSTRLEN] = "";
   if (address->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                sizeof text);
   } else if (address->sa_family == AF_INET6) {
      const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
      if (IN6_IS_ADDR_V4MAPPED(&six)) {
         inet_ntop(AF_INET, six.s6_addr + 12, text, sizeof text);
      } else {
         inet_ntop(AF_INET6, &six, text, sizeof text);
      }
   }
   return text;
}

class MemoryNetwork {
public:
   struct Datagram {
      std::string from;
      std::string to;
      // The family the sender addressed the receiver with.
      int toFamily;
      std::string bytes;
   };

   explicit MemoryNetwork(Pelion::System::Testing::ManualClock& clock) : clock(clock) {}
   MemoryNetwork(const MemoryNetwork&) = delete;
   MemoryNetwork& operator=(const MemoryNetwork&) = delete;

   // The socket of the host with `ip`; it receives once opened.
   Pelion::Ref<Csi::Cluster::ElectionTransport> Attach(const std::string& ip) {
      std::lock_guard<std::mutex> hold(mutex);
      Pelion::Ref<Endpoint> endpoint(new Endpoint(*this, ip));
      endpoints[ip] = endpoint;
      return endpoint;
   }

   // Bytes to `to` as if `from` sent them.
   void Inject(const std::string& from, const std::string& to, const std::string& bytes) {
      Deliver(from, to, AF_INET, bytes, false);
   }

   std::vector<Datagram> Sent() {
      std::lock_guard<std::mutex> hold(mutex);
      return sent;
   }
   void ClearSent() {
      std::lock_guard<std::mutex> hold(mutex);
      sent.clear();
   }

   // Cuts `ip` off from every other host, or joins it again.
   void SetCutOff(const std::string& ip, bool cut) {
      std::lock_guard<std::mutex> hold(mutex);
      if (cut) {
         cutOff.insert(ip);
      } else {
         cutOff.erase(ip);
      }
   }

   // Moves the clock in steps of `stepUs`, each once every open endpoint waits for input
   // (or after a short real while, for an election that waits for something else).
   void RunFor(int64_t us, int64_t stepUs = 50000) {
      for (int64_t done = 0; done < us; done += stepUs) {
         WaitIdle();
         clock.Advance(std::min(stepUs, us - done));
         std::lock_guard<std::mutex> hold(mutex);
         changed.notify_all();
      }
      WaitIdle();
   }

   uint64_t Now() { return clock.Now(); }

   // True once the endpoint of `ip` is open and waits for input (its election runs).
   bool WaitRunning(const std::string& ip) {
      std::unique_lock<std::mutex> hold(mutex);
      return changed.wait_for(hold, std::chrono::seconds(10), [&] {
         const auto found = endpoints.find(ip);
         return found != endpoints.end() && found->second->family != AF_UNSPEC &&
                found->second->waitingUntil > clock.Now();
      });
   }

private:
   struct Queued {
      std::string from;
      std::string bytes;
   };

   class Endpoint : public Csi::Cluster::ElectionTransport, public Pelion::ObjectImpl {
   public:
      Endpoint(MemoryNetwork& network, const std::string& ip) : network(network), ip(ip) {}

      bool Open(int newFamily, uint16_t, uint32_t) override {
         std::lock_guard<std::mutex> hold(network.mutex);
         family = newFamily;
         return true;
      }
      void Close() override {
         std::lock_guard<std::mutex> hold(network.mutex);
         family = AF_UNSPEC;
      }
      int GetFamily() override {
         std::lock_guard<std::mutex> hold(network.mutex);
         return family;
      }
      int SendTo(const uint8_t* data, size_t size, const sockaddr* to, socklen_t) override {
         network.Deliver(ip, AddressText(to), to->sa_family,
                         std::string(reinterpret_cast<const char*>(data), size), true);
         return 0;
      }
      Received Receive(uint8_t* buffer, size_t size, uint64_t deadlineUs, int32_t,
                       const std::atomic<bool>& cancel, size_t& length, sockaddr_storage& source,
                       socklen_t& sourceLength) override {
         std::unique_lock<std::mutex> hold(network.mutex);
         for (;;) {
            if (!queue.empty()) {
               const Queued next = queue.front();
               queue.pop_front();
               length = std::min(size, next.bytes.size());
               std::memcpy(buffer, next.bytes.data(), length);
               sourceLength = MakeAddress(next.from, family == AF_INET6, source);
               waitingUntil = 0;
               return Received::kDatagram;
            }
            const uint64_t now = network.clock.Now();
            if (now >= deadlineUs || cancel) {
               waitingUntil = 0;
               return Received::kTimeout;
            }
            if (waitingUntil != deadlineUs) {
               waitingUntil = deadlineUs;
               network.changed.notify_all();
            }
            network.changed.wait_for(hold, std::chrono::milliseconds(1));
         }
      }

      MemoryNetwork& network;
      const std::string ip;
      int family = AF_UNSPEC;
      std::deque<Queued> queue;
      // The deadline of the receive it waits in; 0 while it runs.
      uint64_t waitingUntil = 0;
   };

   void Deliver(const std::string& from, const std::string& to, int toFamily,
                const std::string& bytes, bool record) {
      std::lock_guard<std::mutex> hold(mutex);
      if (record) {
         sent.push_back({from, to, toFamily, bytes});
      }
      if (cutOff.count(from) != 0 || cutOff.count(to) != 0) {
         return;
      }
      const auto found = endpoints.find(to);
      if (found == endpoints.end() || found->second->family == AF_UNSPEC) {
         return;
      }
      found->second->queue.push_back({from, bytes});
      changed.notify_all();
   }

   // Every open endpoint waits in a receive that has not timed out, with nothing queued.
   void WaitIdle() {
      std::unique_lock<std::mutex> hold(mutex);
      changed.wait_for(hold, std::chrono::milliseconds(50), [this] {
         const uint64_t now = clock.Now();
         for (const auto& [ip, endpoint] : endpoints) {
            if (endpoint->family != AF_UNSPEC &&
                (endpoint->waitingUntil <= now || !endpoint->queue.empty())) {
               return false;
            }
         }
         return true;
      });
   }

   Pelion::System::Testing::ManualClock& clock;
   std::mutex mutex;
   std::condition_variable changed;
   std::map<std::string, Pelion::Ref<Endpoint>> endpoints;
   std::set<std::string> cutOff;
   std::vector<Datagram> sent;
};

} // namespace KelElectionTest
