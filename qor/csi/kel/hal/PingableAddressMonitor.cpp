// The polling cycle of the host health monitors.
#include "qor/csi/kel/hal/PingableAddressMonitor.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/hal/HealthMonitorLogger.h"

#include <algorithm>
#include <unordered_set>

namespace Csi::Monitor {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

constexpr uint64_t kPingableUsPerSecond = 1000000;
constexpr uint32_t kHealthPingerIntervalUs = 1000000;
constexpr const char* kHealthReplyTimeoutKey = "kel.hostHealthPingReplyTimeout";

bool SamePingerEntries(const PingableAddressMonitor::AddressList& one,
                       const PingableAddressMonitor::AddressList& two) {
   return std::equal(one.begin(), one.end(), two.begin(), two.end(),
                     [](const auto& a, const auto& b) { return a.Get() == b.Get(); });
}

} // namespace

PingableAddressMonitor::PingableAddressMonitor(uint32_t pollInterval,
                                               const std::string& pollIntervalKey, uint32_t minimum,
                                               uint32_t maximum, uint32_t retryInterval,
                                               const std::string& pingerId)
    : lock(new QorMutex("PingableAddressMonitor", -1, false)), pollInterval(pollInterval),
      pollIntervalKey(pollIntervalKey), minimum(minimum), maximum(maximum),
      retryInterval(retryInterval), pingerId(pingerId), replyGate(std::make_shared<ReplyGate>()) {
   replyGate->monitor = this;
   Csi::Cluster::ClusterPing::GetCurrent(engine);
}

void PingableAddressMonitor::OnLastReference() {
   std::lock_guard<std::mutex> hold(replyGate->mutex);
   replyGate->monitor = nullptr;
}

PingableAddressMonitor::~PingableAddressMonitor() {
   if (pinger) {
      pinger->Stop();
   }
}

bool PingableAddressMonitor::Init() {
   StateNotification::AddListener(this);
   ConfigNotification::AddListener(this);
   Csi::Cluster::ClusterPing::Init();
   // Without an engine at construction the monitor pings on the one just made.
   if (!engine) {
      Csi::Cluster::ClusterPing::GetCurrent(engine);
   }
   // The engine holds the pingers, which hold the callback: a reference back to the monitor
   // would keep it for ever, so the callback goes through the gate.
   replyCallback = [gate = replyGate](Csi::Cluster::HostPinger* from, const std::string& hostId,
                                      const std::string& ip, uint64_t sendTime) {
      std::lock_guard<std::mutex> hold(gate->mutex);
      if (gate->monitor != nullptr) {
         gate->monitor->ReplyReceived(from, hostId, ip, sendTime);
      }
   };
   pollInterval = GetValue(pollIntervalKey, pollInterval, minimum, maximum);
   pingReplyTimeout = GetValue(kHealthReplyTimeoutKey, 3, 1, 30);
   if (pingReplyTimeout > pollInterval) {
      pingReplyTimeout = pollInterval - 1;
      MonitorLog(kLogError,
                 "%1 poll interval: %2 shorter than input ping reply timeout. Adjusting ping "
                 "reply timeout to %3",
                 "[PingableAddressMonitor::Init]", pollInterval, pingReplyTimeout);
   }
   MonitorLog(kLogVerbose, "%1 poll interval: %2 Ping reply timeout: %3",
              "[PingableAddressMonitor::Init]", pollInterval, pingReplyTimeout);
   return true;
}

uint32_t PingableAddressMonitor::GetValue(const std::string& key, uint32_t defaultValue,
                                          uint32_t minimum, uint32_t maximum) {
   const int64_t read = QorConfig::GetLong(defaultValue, key);
   if (read >= int64_t(minimum) && read <= int64_t(maximum)) {
      return uint32_t(read);
   }
   // A negative value counts as a very large one.
   const uint32_t clamped = read < int64_t(minimum) && read >= 0 ? minimum : maximum;
   MonitorLog(kLogError, "%1 Invalid value for %2: %3", "GetValue", key, clamped);
   return clamped;
}

void PingableAddressMonitor::Start() {
   {
      QorLocker hold(*lock);
      running = true;
      if (started) {
         return;
      }
      started = true;
   }
   MonitorLog(kLogInfo, "%1 Starting", "[PingableAddressMonitor::Start]");
   Pelion::Ref<PingableAddressMonitor> self(this);
   Csi::QueueWorkItem([self] { self->MonitorAccess(); });
}

void PingableAddressMonitor::Stop() {
   QorLocker hold(*lock);
   running = false;
}

bool PingableAddressMonitor::IsRunning() {
   QorLocker hold(*lock);
   return running;
}

std::string PingableAddressMonitor::GetReportedText() {
   QorLocker hold(*lock);
   return reportedText;
}

bool PingableAddressMonitor::StateOf(const Pelion::Ref<StateNotification>& notification,
                                     uint32_t& state) {
   if (notification->GetChanges().empty()) {
      return false;
   }
   state = notification->GetChanges().front()->state;
   return true;
}

bool PingableAddressMonitor::Handle(const Pelion::Ref<StateNotification>& notification) {
   uint32_t state = 0;
   if (!StateOf(notification, state)) {
      return true;
   }
   if (state > kStateStartup) {
      if (!IsRunning()) {
         Start();
      }
   } else {
      Stop();
   }
   return true;
}

bool PingableAddressMonitor::Handle(const Pelion::Ref<ConfigNotification>&) {
   MonitorLog(kLogVerbose, "%1 Got a cluster config change",
              "[PingableAddressMonitor::Handle::ClusterConfigNotification]");
   listChanged = true;
   return true;
}

void PingableAddressMonitor::MonitorAccess() {
   constexpr const char* kTag = "[PingableAddressMonitor::MonitorAccess]";
   bool retrySweep = false;
   uint64_t now = 0;
   {
      QorLocker hold(*lock);
      if (!running) {
         started = false;
         return;
      }
      now = Pelion::System::GetMonotonicTime() / kPingableUsPerSecond;
      retrySweep = !failedSet.empty() && now < lastFullSweep + pollInterval;
   }
   if (listChanged.exchange(false)) {
      const bool changed = UpdateAddressList();
      if (changed) {
         QorLocker hold(*lock);
         ForgetRemovedFailures();
      }
      if (changed && addressList.empty()) {
         MonitorLog(kLogVerbose, "%1 Empty addr list", kTag);
      }
   }
   AddressList sweep;
   {
      QorLocker hold(*lock);
      if (retrySweep) {
         if (failedSetChanged.exchange(false)) {
            RebuildRetryList();
         }
         sweep = retryList;
      } else {
         sweep = addressList;
         lastFullSweep = now;
      }
   }
   try {
      if (!engine) {
         throw Pelion::NotInitializedException("no ping engine");
      }
      if (!pinger || !SamePingerEntries(pingerAddresses, sweep)) {
         if (pinger) {
            pinger->Stop();
         }
         engine->CreatePinger(sweep, pingerId, replyCallback, pinger);
         pingerAddresses = sweep;
      }
      {
         QorLocker hold(*lock);
         pingedList = sweep;
      }
      pinger->Start(kHealthPingerIntervalUs);
   } catch (const Pelion::Exception& e) {
      // Nothing was pinged, as if no address answered: the cycle goes on and tries again
      // after the retry interval, instead of staying silent until the role changes.
      MonitorLog(kLogWarning, "%1 Failed to start pinger: %2", kTag, e);
      Pelion::Ref<PingableAddressMonitor> self(this);
      Csi::ScheduleWorkItem([self] { self->MonitorAccess(); },
                            uint64_t(retryInterval) * kPingableUsPerSecond);
      return;
   }
   Pelion::Ref<PingableAddressMonitor> self(this);
   Csi::ScheduleWorkItem([self] { self->VerifyAllReplies(); },
                         uint64_t(pingReplyTimeout) * kPingableUsPerSecond);
}

void PingableAddressMonitor::ForgetRemovedFailures() {
   std::unordered_set<std::string> listed;
   for (const auto& address : addressList) {
      listed.insert(address->GetIp());
   }
   for (auto failed = failedSet.begin(); failed != failedSet.end();) {
      if (listed.count(*failed) == 0) {
         failed = failedSet.erase(failed);
         failedSetChanged = true;
      } else {
         ++failed;
      }
   }
}

void PingableAddressMonitor::RebuildRetryList() {
   retryList.clear();
   for (const std::string& ip : failedSet) {
      for (const auto& address : addressList) {
         if (address->GetIp() == ip) {
            retryList.push_back(address);
         }
      }
   }
}

void PingableAddressMonitor::ReplyReceived(Csi::Cluster::HostPinger* from, const std::string&,
                                           const std::string& ip, uint64_t) {
   bool allAnswered = false;
   {
      QorLocker hold(*lock);
      const auto found =
          std::find_if(pingedList.begin(), pingedList.end(),
                       [&ip](const auto& address) { return address->GetIp() == ip; });
      if (found != pingedList.end()) {
         pingedList.erase(found);
         allAnswered = pingedList.empty();
      }
      failedSet.erase(ip);
   }
   if (allAnswered) {
      from->Stop();
      SetReportedText("");
   }
   failedSetChanged = true;
}

void PingableAddressMonitor::VerifyAllReplies() {
   if (pinger) {
      pinger->Stop();
   }
   std::string text;
   {
      QorLocker hold(*lock);
      for (const auto& address : pingedList) {
         if (failedSet.insert(address->GetIp()).second) {
            MonitorLog(kLogInfo, "%1 no reply from %2",
                       "[PingableAddressMonitor::VerifyAllReplies]", address->GetIp());
            failedSetChanged = true;
         }
      }
      for (const std::string& ip : failedSet) {
         text += text.empty() ? ip : ", " + ip;
      }
   }
   SetReportedText(text);
   const uint32_t wait = text.empty() ? pollInterval : retryInterval;
   const uint64_t delay = wait > pingReplyTimeout ? wait - pingReplyTimeout : 0;
   Pelion::Ref<PingableAddressMonitor> self(this);
   Csi::ScheduleWorkItem([self] { self->MonitorAccess(); }, delay * kPingableUsPerSecond);
}

void PingableAddressMonitor::SetReportedText(const std::string& text) {
   {
      QorLocker hold(*lock);
      if (text == reportedText) {
         return;
      }
      reportedText = text;
   }
   ReportAccess(text);
}

} // namespace Csi::Monitor
