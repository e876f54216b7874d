// ICMP echo pinging of hosts: an engine with its raw IPv4 and IPv6 sockets, one timer for all
// its pingers and one reply watch per socket, and one pinger per pinged host.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "pelion/system/ScheduledItem.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/cluster/ClusterPingData.h"
#include "qor/csi/kel/cluster/ClusterPingSockets.h"
#include "qor/csi/kel/cluster/HostAddrInfo.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

namespace Csi::Cluster {

class ClusterPing;

// Pings the addresses of one host through its engine every interval and hands each reply
// that matches it to its callback. Made by ClusterPing::CreatePinger, not pinging. While it
// pings, the engine holds it: stop it to let it go.
class HostPinger : public Pelion::ObjectImpl {
public:
   // (the pinger, then as read from the reply: host id, address text, send time). Runs on the
   // thread that read the reply, with no lock of the engine held, so it may start and stop
   // pingers.
   using ReplyCallback =
       Pelion::Functor<void, HostPinger*, const std::string&, const std::string&, uint64_t>;

   // Pings at once and then every `intervalUs` microseconds; on a pinger that pings already,
   // only the interval changes (and its next ping moves by the difference).
   // NotSupportedException, changing nothing, for an IPv6 address when the engine has no IPv6
   // socket; Pelion::Exception when the replies cannot be watched.
   void Start(uint32_t intervalUs);
   void Stop();

   const std::string& GetHostId() const { return hostId; }
   uint32_t GetId() const { return id; }

private:
   friend class ClusterPing;
   using AddressList = std::list<Pelion::Ref<HostAddrInfo>>;

   HostPinger(ClusterPing* engine, const AddressList& addresses, const std::string& hostId,
              const ReplyCallback& callback, uint32_t id);
   ~HostPinger() override;

   // Sends one request to every address, all with the next ping number.
   void Ping();
   // Under the engine's lock.
   void MarkPinged(uint64_t now);
   void Dump(Pelion::Writer& writer, const std::string& indent, uint64_t now) const;

   const Pelion::Ref<ClusterPing> engine;
   const AddressList addresses;
   const std::string hostId;
   const ReplyCallback callback;
   const uint32_t id;
   // A timer run and Start may ping at once.
   std::atomic<uint32_t> pingNumber{0};

   // Guarded by the engine's lock.
   bool pinging = false;
   uint32_t intervalUs = 0;
   uint64_t lastPingTime = 0;
   uint64_t nextPingTime = 0;
   uint64_t startTime = 0;
   uint32_t ipv4Count = 0;
   uint32_t ipv6Count = 0;
};

// Every engine has sockets of its own and so sees every ICMP reply; a reply reaches a pinger
// of this engine only when its payload names the pinger's id and host id. Thread safe; its
// lock "ClusterPing" (level 0) is held only for its own state, never while a reply callback
// runs.
class ClusterPing : public Pelion::ObjectImpl {
public:
   using AddressList = HostPinger::AddressList;

   // Makes a new engine over the sockets in use (GetClusterPingSockets), opens its sockets
   // and then makes it the process's current engine, releasing the one before. IOException
   // ("IO error") when no IPv4 ICMP socket can be had, the current engine staying as it was;
   // without an IPv6 one the engine works on IPv4 alone.
   static void Init();
   // The current engine; null before the first Init. Holders keep the engine they took.
   static void GetCurrent(Pelion::Ref<ClusterPing>& out);
   // An engine over `sockets` that does not become the current one; throws as Init.
   static void Create(ClusterPingSockets& sockets, Pelion::Ref<ClusterPing>& out);

   // The shortest delay of the engines' timers (1,000,000 µs unless set); pingers due within
   // half of it are pinged in the same timer run.
   static uint64_t GetMinPingTimerTimeUs();
   static void SetMinPingTimerTimeUs(uint64_t us);
   // Takes it from "kel.minPingTimerTimeUS" (a negative value counts as 0).
   static void ReadSettings();

   // Stops the pinger `out` holds, if any, and stores in it a new pinger (not pinging) with
   // a copy of the addresses, the host id and the callback.
   void CreatePinger(const AddressList& addresses, const std::string& hostId,
                     const HostPinger::ReplyCallback& callback, Pelion::Ref<HostPinger>& out);

   // The state-dump section, indented by `indent`.
   void Dump(Pelion::Writer& writer, const std::string& indent);

   // The reply path, for bytes read from the sockets: a whole IPv4 packet with its IP header,
   // an ICMPv6 packet, or the ICMP data after the echo reply's header. Malformed, foreign and
   // unmatched replies are logged (verbose) or ignored; a matching one goes to its pinger's
   // callback on the calling thread.
   void ReceivedIpv4Packet(const uint8_t* packet, size_t size);
   void ReceivedIpv6Packet(const uint8_t* packet, size_t size);
   void ReplyReceived(const uint8_t* data, size_t size);

   bool HasIpv6Socket() const { return ipv6Socket >= 0; }
   // False when the engine computes the ICMPv6 checksum itself.
   bool KernelComputesIpv6Checksum() const { return kernelIpv6Checksum; }

private:
   friend class HostPinger;

   explicit ClusterPing(ClusterPingSockets& sockets);
   ~ClusterPing() override;

   void OpenSockets();
   void Start(HostPinger& pinger, uint32_t intervalUs);
   void Stop(HostPinger& pinger);
   // Under the lock: a timer for a pinger whose next ping time may be the earliest, and the
   // timer for the engine's next ping time.
   void UpdateTimer(const HostPinger& pinger);
   void ScheduleTimer();
   void TimerCallback(uint64_t generation);
   void Ipv4Callback();
   void Ipv6Callback();
   // Reads what arrived on one family's socket, then watches it again while pingers wait.
   void ReceiveAndWatchAgain(bool ipv6, const char* tag);
   using FindEchoReplyData = EchoReplyCheck (*)(const uint8_t*, size_t, size_t&);
   void ReceivedPacket(const uint8_t* packet, size_t size, FindEchoReplyData find);
   // Under the lock.
   void WatchIpv4();
   void WatchIpv6();

   const Pelion::Ref<ClusterPingSockets> sockets;
   const Pelion::Ref<QorMutex> lock;
   const uint16_t identifier;
   // Set while the engine is made, then only read.
   int ipv4Socket = -1;
   int ipv6Socket = -1;
   bool kernelIpv6Checksum = false;

   // Guarded by the lock.
   std::unordered_map<uint32_t, Pelion::Ref<HostPinger>> pingers;
   int32_t ipv4Pending = 0;
   int32_t ipv6Pending = 0;
   uint32_t nextId = 1;
   uint64_t nextPingTime = 0;
   Pelion::Ref<Pelion::System::ScheduledItem> timer;
   // Tells the run of the current timer from one cancelled too late.
   uint64_t timerGeneration = 0;
   Pelion::Ref<Pelion::System::ScheduledItem> ipv4Poll;
   Pelion::Ref<Pelion::System::ScheduledItem> ipv6Poll;
};

} // namespace Csi::Cluster
