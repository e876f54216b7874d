// Network isolation: the isolation addresses, their pinger, the main loop's check, the replies
// that end isolation, and the renewal when the host agent connects.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorUtil.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/HostAgentCalls.h"

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

namespace {

constexpr size_t kMaxIsolationAddresses = 10;
constexpr const char* kIsolationPingerId = "isolationAddress";

} // namespace

void ClusterManagerImpl::SetIsolationAddresses(const QorRuvo::ClusterAdvancedSettings& config) {
   static const char* const kTag = "[ClusterManagerImpl::SetIsolationAddresses]";
   {
      QorLocker hold(*clusterLock);
      isolationAddresses.clear();
   }
   std::set<std::string> candidates = config.isolationAddresses;
   if (candidates.empty() || config.useDefaultIsolationAddress) {
      try {
         HostAgentCalls* calls = GetHostAgentCalls();
         if (calls == nullptr) {
            throw Pelion::NotInitializedException("No connection to the host agent");
         }
         std::string ipv4;
         std::string ipv6;
         calls->GetDefaultGateways(ipv4, ipv6);
         for (const std::string* gateway : {&ipv4, &ipv6}) {
            if (!gateway->empty()) {
               candidates.insert(*gateway);
            }
         }
      } catch (const Pelion::Exception& e) {
         // The configured addresses still tell isolation; only the gateways are missing.
         LogAt(kLogWarning, "%1 Exception getting default isolation address: %2", kTag, e);
      }
   }
   QorLocker hold(*clusterLock);
   for (const std::string& candidate : candidates) {
      if (isolationAddresses.size() >= kMaxIsolationAddresses) {
         break;
      }
      if (QorUtil::IsValidIpAddress(candidate)) {
         LogAt(kLogInfo, "%1 Adding isolation address %2", kTag, candidate);
         isolationAddresses.insert(candidate);
      } else {
         LogAt(kLogWarning, "%1 Isolation address %2 is not currently valid! Skipped!", kTag,
               candidate);
      }
   }
}

void ClusterManagerImpl::CreateIsolationPinger() {
   static const char* const kTag = "[ClusterManagerImpl::CreateIsolationPinger]";
   std::set<std::string> addresses;
   GetIsolationAddresses(addresses);
   ClusterPing::AddressList resolved;
   HostAddrInfo::GetAddrInfoList(addresses, resolved);
   QorLocker hold(*clusterLock);
   if (addresses.empty() || !clusterPing) {
      LogAt(kLogWarning, "%1 No isolation addresses! Isolation detection disabled", kTag);
      if (isolationPinger) {
         isolationPinger->Stop();
      }
      isolationPinger = nullptr;
      isolationPinging = false;
      return;
   }
   // The engine stops the pinger it replaces, so no old one pings on unseen.
   clusterPing->CreatePinger(resolved, kIsolationPingerId, pingReplyHandler, isolationPinger);
   isolationPinging = false;
}

void ClusterManagerImpl::CheckHostNetworkIsolation(uint32_t liveSlaveCount) {
   static const char* const kTag = "[ClusterManagerImpl::CheckHostNetworkIsolation]";
   bool post = false;
   bool postIsolated = false;
   {
      QorLocker hold(*clusterLock);
      const uint64_t now = Pelion::System::GetMonotonicTime();
      size_t hostCount = 0;
      {
         QorLocker holdList(*hostlistLock);
         hostCount = hostList ? hostList->GetList()->GetHost()->GetLength() : 0;
      }
      const bool noCheck = electionState == kSlave ||
                           (electionState == kMaster && (liveSlaveCount != 0 || hostCount == 1)) ||
                           !isolationPinger;
      if (noCheck) {
         post = EndIsolationLocked();
      } else if (!isolationPinging) {
         try {
            isolationPinger->Start(uint32_t(settings.icmpPingIntervalUs));
            isolationPinging = true;
            isolationPingStart = Pelion::System::GetMonotonicTime();
         } catch (const Pelion::Exception& e) {
            LogAt(kLogError,
                  "%1 Failed to create isolation pinger: %2. Not getting isolation detection!",
                  kTag, e);
         }
      } else if (now > isolationPingStart &&
                 now - isolationPingStart > uint64_t(settings.icmpPingTimeoutUs)) {
         if (!isolated) {
            LogAt(kLogVerbose, "%1 Waited %2 seconds for isolation icmp ping reply. Isolated", kTag,
                  settings.icmpPingTimeoutUs / 1000000);
            post = true;
            postIsolated = true;
         }
         isolated = true;
         NotePowerOnListIsolation();
         isolationPinger->Stop();
         isolationPinging = false;
      }
   }
   if (post) {
      PostIsolationChange(postIsolated);
   }
}

void ClusterManagerImpl::PingReply(HostPinger* pinger, const std::string& id, const std::string&,
                                   uint64_t) {
   bool post = false;
   {
      QorLocker hold(*clusterLock);
      if (pinger != nullptr && pinger == isolationPinger.Get()) {
         isolationPingStart = Pelion::System::GetMonotonicTime();
         post = EndIsolationLocked();
      } else {
         auto found = slaves.find(id);
         if (found != slaves.end()) {
            found->second->IcmpReplyReceived();
         } else {
            LogAt(kLogVerbose,
                  "[ClusterPingReplyHandler::PingReply] didn't find host %1 for pinger %2  "
                  "isolation pinger is %3",
                  id, pinger != nullptr ? pinger->GetId() : 0,
                  isolationPinger ? isolationPinger->GetId() : 0);
         }
      }
   }
   if (post) {
      PostIsolationChange(false);
   }
}

void ClusterManagerImpl::ClearIsolation() {
   bool post = false;
   {
      QorLocker hold(*clusterLock);
      post = EndIsolationLocked();
   }
   if (post) {
      PostIsolationChange(false);
   }
}

bool ClusterManagerImpl::EndIsolationLocked() {
   const bool wasIsolated = isolated;
   isolated = false;
   NotePowerOnListIsolation();
   if (isolationPinger && isolationPinging) {
      isolationPinger->Stop();
   }
   isolationPinging = false;
   return wasIsolated;
}

void ClusterManagerImpl::NotePowerOnListIsolation() {
   if (powerOnListIsolated == isolated) {
      return;
   }
   powerOnListIsolated = isolated;
   // One raise per unwritten change: the writer catches up with the latest value.
   if (poweredOnVmsVersion == publishedPoweredOnVmsVersion) {
      ++poweredOnVmsVersion;
   }
}

void ClusterManagerImpl::GetPowerOnListIsolation(bool& isolatedOut, uint64_t& version,
                                                 uint64_t& published) {
   QorLocker hold(*clusterLock);
   isolatedOut = powerOnListIsolated;
   version = poweredOnVmsVersion;
   published = publishedPoweredOnVmsVersion;
}

void ClusterManagerImpl::PostIsolationChange(bool isolatedNow) {
   IsolationNotification::Notify(
       new IsolationNotification(new Notifications::IsolationChange(isolatedNow)));
}

bool ClusterManagerImpl::Handle(const Pelion::Ref<HostAgentNotification>& notification) {
   LogAt(kLogVerbose, "%1 Processing host cnx notification", "[ClusterManagerImpl::Handle]");
   if (notification->GetChanges().empty() ||
       notification->GetChanges()[0]->state != Notifications::HostAgentCnxChange::kConnected) {
      return true;
   }
   if (parts.orfs != nullptr) {
      parts.orfs->KovdConnected();
   }
   QorRuvo::ClusterAdvancedSettings copy;
   {
      QorLocker hold(*clusterLock);
      copy = clusterConfigSettings;
   }
   SetIsolationAddresses(copy);
   CreateIsolationPinger();
   Pelion::Ref<ClusterManagerImpl> self(this);
   Csi::QueueWorkItem([self] { self->PushAllSslThumbprints(); });
   return true;
}

} // namespace Csi::Cluster
