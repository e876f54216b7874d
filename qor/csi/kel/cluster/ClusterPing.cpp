// The ping engine: its sockets, starting and stopping pingers, the one timer of all its
// pingers, and its state dump.
#include "qor/csi/kel/cluster/ClusterPing.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/SystemError.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <netinet/in.h>
#include <unistd.h>
#include <vector>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogTrivia;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

// The offset of the checksum in the ICMPv6 header.
constexpr int kIcmp6ChecksumOffset = 2;

std::atomic<uint64_t> minPingTimerTimeUs{1000000};

std::mutex currentLock;
Pelion::Ref<ClusterPing>& Current() {
   static auto* const current = new Pelion::Ref<ClusterPing>();
   return *current;
}

} // namespace

void ClusterPing::Init() {
   Pelion::Ref<ClusterPing> engine;
   Create(*GetClusterPingSockets(), engine);
   Pelion::Ref<ClusterPing> previous;
   std::lock_guard<std::mutex> hold(currentLock);
   previous = std::move(Current());
   Current() = engine;
}

void ClusterPing::GetCurrent(Pelion::Ref<ClusterPing>& out) {
   std::lock_guard<std::mutex> hold(currentLock);
   out = Current();
}

void ClusterPing::Create(ClusterPingSockets& sockets, Pelion::Ref<ClusterPing>& out) {
   Pelion::Ref<ClusterPing> engine(new ClusterPing(sockets));
   engine->OpenSockets();
   out = engine;
}

uint64_t ClusterPing::GetMinPingTimerTimeUs() {
   return minPingTimerTimeUs.load();
}

void ClusterPing::SetMinPingTimerTimeUs(uint64_t us) {
   minPingTimerTimeUs.store(us);
}

void ClusterPing::ReadSettings() {
   const int64_t us = QorConfig::GetLong(1000000, "kel.minPingTimerTimeUS");
   SetMinPingTimerTimeUs(us < 0 ? 0 : uint64_t(us));
}

ClusterPing::ClusterPing(ClusterPingSockets& sockets)
    : sockets(&sockets), lock(new QorMutex("ClusterPing", 0, false)),
      identifier(uint16_t(getpid() % 65535)) {
   pingers.reserve(10);
   pingers.max_load_factor(1.0);
}

ClusterPing::~ClusterPing() {
   if (ipv4Socket >= 0) {
      sockets->Close(ipv4Socket);
   }
   if (ipv6Socket >= 0) {
      sockets->Close(ipv6Socket);
   }
}

void ClusterPing::OpenSockets() {
   int descriptor = sockets->Open(AF_INET, IPPROTO_ICMP);
   if (descriptor < 0) {
      LogAt(kLogError, "Failed to create ipv4 icmp ping socket");
      throw Pelion::IOException();
   }
   if (const int error = sockets->SetNonBlocking(descriptor); error != 0) {
      LogAt(kLogError, "fcntl(O_NONBLOCK) on ipv4 ping socket: %1",
            Pelion::System::GetErrorText(error));
      sockets->Close(descriptor);
      throw Pelion::IOException();
   }
   ipv4Socket = descriptor;

   descriptor = sockets->Open(AF_INET6, IPPROTO_ICMPV6);
   if (descriptor < 0) {
      LogAt(kLogWarning, "Failed to create ipv6 icmp ping socket");
      return;
   }
   if (const int error = sockets->SetNonBlocking(descriptor); error != 0) {
      LogAt(kLogError, "fcntl(O_NONBLOCK) on ipv6 ping socket: %1",
            Pelion::System::GetErrorText(error));
      sockets->Close(descriptor);
      return;
   }
   ipv6Socket = descriptor;
   if (sockets->SetIpv6ChecksumOffset(descriptor, kIcmp6ChecksumOffset) != 0) {
      LogAt(kLogError, "setsockopt() IPV6_CHECKSUM failed");
   } else {
      kernelIpv6Checksum = true;
   }
}

void ClusterPing::CreatePinger(const AddressList& addresses, const std::string& hostId,
                               const HostPinger::ReplyCallback& callback,
                               Pelion::Ref<HostPinger>& out) {
   if (out) {
      out->Stop();
   }
   Pelion::Ref<HostPinger> created;
   {
      QorLocker hold(*lock);
      created = new HostPinger(this, addresses, hostId, callback, nextId++);
   }
   // The pinger `out` held may go away here, outside the lock its destructor takes.
   out = created;
}

void ClusterPing::Start(HostPinger& pinger, uint32_t intervalUs) {
   Pelion::Ref<HostPinger> replaced; // released after the lock
   QorLocker hold(*lock);
   const uint64_t now = Pelion::System::GetMonotonicTime();
   if (pinger.pinging) {
      if (intervalUs >= pinger.intervalUs) {
         pinger.nextPingTime += intervalUs - pinger.intervalUs;
      } else {
         const uint64_t earlier = pinger.intervalUs - intervalUs;
         pinger.nextPingTime = earlier > pinger.nextPingTime ? now : pinger.nextPingTime - earlier;
      }
      pinger.intervalUs = intervalUs;
      UpdateTimer(pinger);
      return;
   }

   uint32_t ipv4Count = 0;
   uint32_t ipv6Count = 0;
   for (const auto& address : pinger.addresses) {
      ipv4Count += address->GetFamily() == AF_INET ? 1 : 0;
      ipv6Count += address->GetFamily() == AF_INET6 ? 1 : 0;
   }
   if (ipv6Count > 0 && ipv6Socket < 0) {
      LogAt(kLogWarning, "ClusterPing::Start: Can't ping ipv6 host %1", pinger.hostId);
      throw Pelion::NotSupportedException();
   }
   pinger.intervalUs = intervalUs;
   ipv4Pending += int32_t(ipv4Count);
   ipv6Pending += int32_t(ipv6Count);
   // A pinger that did not start must not keep the reply watches alive.
   Pelion::ScopeExitGuard uncount([this, ipv4Count, ipv6Count] {
      ipv4Pending -= int32_t(ipv4Count);
      ipv6Pending -= int32_t(ipv6Count);
   });
   pinger.MarkPinged(now);
   pinger.Ping();
   UpdateTimer(pinger);
   try {
      if (ipv4Pending >= 1 && !ipv4Poll) {
         WatchIpv4();
      }
      if (ipv6Pending >= 1 && !ipv6Poll) {
         WatchIpv6();
      }
   } catch (const Pelion::Exception& e) {
      LogAt(kLogWarning, "%1: Failed to schedule poll callback %2", "[ClusterPing::Start]", e);
      throw;
   }
   uncount.Dismiss();

   pinger.ipv4Count = ipv4Count;
   pinger.ipv6Count = ipv6Count;
   pinger.startTime = now;
   pinger.pinging = true;
   Pelion::Ref<HostPinger>& slot = pingers[pinger.id];
   replaced = std::move(slot);
   slot = &pinger;
}

void ClusterPing::Stop(HostPinger& pinger) {
   Pelion::Ref<HostPinger> removed; // released after the lock
   QorLocker hold(*lock);
   if (!pinger.pinging) {
      return;
   }
   ipv4Pending -= int32_t(pinger.ipv4Count);
   ipv6Pending -= int32_t(pinger.ipv6Count);
   if (auto found = pingers.find(pinger.id);
       found != pingers.end() && found->second.Get() == &pinger) {
      removed = std::move(found->second);
      pingers.erase(found);
   }
   pinger.pinging = false;
}

void ClusterPing::UpdateTimer(const HostPinger& pinger) {
   if (!timer) {
      nextPingTime = pinger.nextPingTime;
      ScheduleTimer();
   } else if (pinger.nextPingTime < nextPingTime) {
      timer->Cancel();
      nextPingTime = pinger.nextPingTime;
      ScheduleTimer();
   }
}

void ClusterPing::ScheduleTimer() {
   const uint64_t now = Pelion::System::GetMonotonicTime();
   uint64_t delayUs = 1;
   if (nextPingTime <= now) {
      LogAt(kLogVerbose, "%1 Next ping time is in the past (%2 < %3) - scheduling timer at 1 us",
            "[ClusterPing::ScheduleTimer]", nextPingTime, now);
   } else {
      delayUs = std::max(nextPingTime - now, GetMinPingTimerTimeUs());
   }
   const uint64_t generation = ++timerGeneration;
   Pelion::Ref<ClusterPing> self(this);
   timer = nullptr;
   timer = Csi::ScheduleWorkItem([self, generation] { self->TimerCallback(generation); }, delayUs,
                                 "ClusterPing::TimerCallback");
}

void ClusterPing::TimerCallback(uint64_t generation) {
   std::vector<Pelion::Ref<HostPinger>> due; // pinged after the lock
   {
      QorLocker hold(*lock);
      if (!timer || generation != timerGeneration) {
         LogAt(kLogVerbose, "%1 Not the currently scheduled timer", "[ClusterPing::TimerCallback]");
         return;
      }
      if (pingers.empty()) {
         LogAt(kLogTrivia, "%1 !Rescheduling", "[ClusterPing::TimerCallback]");
         timer = nullptr;
         return;
      }
      const uint64_t now = Pelion::System::GetMonotonicTime();
      const uint64_t soon = now + GetMinPingTimerTimeUs() / 2;
      nextPingTime = std::numeric_limits<uint64_t>::max();
      for (auto& [id, pinger] : pingers) {
         if (pinger->nextPingTime < soon) {
            pinger->MarkPinged(now);
            due.push_back(pinger);
         }
         nextPingTime = std::min(nextPingTime, pinger->nextPingTime);
      }
      ScheduleTimer();
   }
   for (const auto& pinger : due) {
      pinger->Ping();
   }
}

void ClusterPing::Dump(Pelion::Writer& writer, const std::string& indent) {
   QorLocker hold(*lock);
   const uint64_t now = Pelion::System::GetMonotonicTime();
   const std::string inner = indent + "   ";
   Pelion::Format(writer, "%1ClusterPing:\n", indent);
   Pelion::Format(writer, "%1 ipv4Pending=%2 ipv6Pending=%3 nextId=%4\n", inner, ipv4Pending,
                  ipv6Pending, nextId);
   if (pingers.empty()) {
      return;
   }
   Pelion::Format(writer, "%1 _nextPingTime=%2 timeToNextPing=%3\n", inner, nextPingTime,
                  int64_t(nextPingTime - now));
   for (const auto& [id, pinger] : pingers) {
      pinger->Dump(writer, inner, now);
   }
}

} // namespace Csi::Cluster
