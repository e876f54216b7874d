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

// Runs a repeating cycle of work items: MonitorAccess sweeps the addresses with a pinger, replies
// strike them off `pingedList`, and VerifyAllReplies records what is left and schedules the next
// sweep. While addresses fail, short retry sweeps ping only those, until a poll interval has
// passed since the last full one. Subclasses supply the list and report changes of the outcome.
// The lock guards the lists and the running flag and is released before ReportAccess. Init must
// come before Start, as it sets the intervals and the reply callback.
constexpr uint64_t kPingableUsPerSecond = 1000000;
constexpr uint32_t kHealthPingerIntervalUs = 1000000;
constexpr const char* kHealthReplyTimeoutKey = "kel.hostHealthPingReplyTimeout";

// Compares by object, not by IP text: the pinger works on these very address objects, so equal
// texts in new objects still call for a new pinger.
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
   // The gate is shared with the reply callback and may outlive the monitor; its pointer says
   // whether the monitor can still be called.
   replyGate->monitor = this;
   Csi::Cluster::ClusterPing::GetCurrent(engine);
}

void PingableAddressMonitor::OnLastReference() {
   // The callback holds this mutex while it runs, so this waits for a reply in progress. Later
   // replies find null and are dropped.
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
   // The configured value replaces the constructor's default, which must therefore be read first
   // as the fallback.
   pollInterval = GetValue(pollIntervalKey, pollInterval, minimum, maximum);
   pingReplyTimeout = GetValue(kHealthReplyTimeoutKey, 3, 1, 30);
   // The wait for replies has to fit into one poll interval. With the defaults of 300 and 3
   // seconds nothing is adjusted.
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

// Reads a setting in seconds and forces it into the range. With a range of 30 to 86400, 10 becomes
// 30, while 100000 and -1 both become 86400.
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
      // Set before a step is asked for, so that a step already queued finds the flag true and goes
      // on even when this call gets no hold and returns.
      running = true;
   }
   const Csi::UnderWay::Hold step = BeginStep(0);
   if (!step) {
      return;
   }
   MonitorLog(kLogInfo, "%1 Starting", "[PingableAddressMonitor::Start]");
   Pelion::Ref<PingableAddressMonitor> self(this);
   // The captured reference keeps the monitor alive until the work item has run.
   Csi::QueueWorkItem([self, step] { self->MonitorAccess(step); });
}

// Registers the next step with a deadline of its own delay plus one poll interval: a check due in
// 3 seconds with a 300-second poll gets 303. The callback starts a new cycle, but only if the
// monitor hasn't been stopped meanwhile.
Csi::UnderWay::Hold PingableAddressMonitor::BeginStep(uint64_t delayUs) {
   Pelion::Ref<PingableAddressMonitor> self(this);
   return cycle.Begin(delayUs + uint64_t(pollInterval) * kPingableUsPerSecond, [self] {
      if (self->IsRunning()) {
         self->Start();
      }
   });
}

void PingableAddressMonitor::ScheduleStep(Step next, uint64_t delayUs) {
   // The current step is closed before the next one begins, so the two don't overlap in `cycle`.
   cycle.End();
   const Csi::UnderWay::Hold step = BeginStep(delayUs);
   if (!step) {
      return;
   }
   Pelion::Ref<PingableAddressMonitor> self(this);
   Csi::ScheduleWorkItem([self, step, next] { ((*self).*next)(step); }, delayUs);
}

// Rethrows the stored exception only to find its type and log it in the fitting form, then
// schedules a new sweep after the retry interval. Both steps of the cycle use it, so that a throw
// doesn't end the polling.
void PingableAddressMonitor::RetryAfterFailure(const char* tag, const char* failed,
                                               const std::exception_ptr& thrown) {
   try {
      std::rethrow_exception(thrown);
   } catch (const Pelion::Exception& e) {
      MonitorLog(kLogWarning, "%1 %2: %3", tag, failed, e);
   } catch (const std::exception& e) {
      MonitorLog(kLogWarning, "%1 %2: %3", tag, failed, e.what());
   } catch (...) {
      MonitorLog(kLogWarning, "%1 %2: not a standard exception", tag, failed);
   }
   ScheduleStep(&PingableAddressMonitor::MonitorAccess,
                uint64_t(retryInterval) * kPingableUsPerSecond);
}

void PingableAddressMonitor::Stop() {
   QorLocker hold(*lock);
   // Only the flag changes. A sweep already under way still gets its replies checked and reported,
   // and the cycle ends when the next MonitorAccess sees the flag.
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

// Takes the state from the first change in the notification. Returns false and leaves `state`
// alone when there are no changes, which the handlers treat as nothing to do.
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
   // States above startup run the cycle, the others stop it. A subclass may narrow this by
   // overriding the handler.
   if (state > kStateStartup) {
      Start();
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

void PingableAddressMonitor::MonitorAccess(const Csi::UnderWay::Hold& step) {
   // A step missed past its deadline: a new cycle runs in its place.
   if (!step.IsHeld()) {
      return;
   }
   {
      QorLocker hold(*lock);
      if (!running) {
         // Ends the step without scheduling another, which is how a stopped cycle comes to rest; a
         // later Start can begin a new one.
         cycle.End();
         return;
      }
   }
   // Whatever a sweep throws, the cycle goes on: a cycle that ended here would stay silent
   // until the role changes.
   try {
      SweepAddresses();
   } catch (...) {
      RetryAfterFailure("[PingableAddressMonitor::MonitorAccess]", "Failed to start pinger",
                        std::current_exception());
   }
}

void PingableAddressMonitor::SweepAddresses() {
   constexpr const char* kTag = "[PingableAddressMonitor::MonitorAccess]";
   bool retrySweep = false;
   uint64_t now = 0;
   {
      QorLocker hold(*lock);
      now = Pelion::System::GetMonotonicTime() / kPingableUsPerSecond;
      // Retries only the failed addresses while the last full sweep is recent. With a full sweep
      // at second 1000 and a poll interval of 300, second 1299 still retries and second 1300
      // sweeps everything.
      retrySweep = !failedSet.empty() && now < lastFullSweep + pollInterval;
   }
   // The flag is cleared before the list is rebuilt, so a change that arrives during the rebuild
   // sets it again and is picked up by the next sweep.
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
            // Rebuilt only after the failed set changed; otherwise the same list goes out again
            // and the pinger can be kept.
            RebuildRetryList();
         }
         sweep = retryList;
      } else {
         sweep = addressList;
         lastFullSweep = now;
      }
   }
   // Nothing pinged counts as no address answering: the caller tries again after the retry
   // interval.
   if (!engine) {
      throw Pelion::NotInitializedException("no ping engine");
   }
   if (!pinger || !SamePingerEntries(pingerAddresses, sweep)) {
      if (pinger) {
         // The old pinger is stopped before its replacement is made, so the two don't ping side by
         // side.
         pinger->Stop();
      }
      engine->CreatePinger(sweep, pingerId, replyCallback, pinger);
      pingerAddresses = sweep;
   }
   {
      QorLocker hold(*lock);
      // Filled before the pinger starts, so that even the first reply finds its address to strike
      // off.
      pingedList = sweep;
   }
   pinger->Start(kHealthPingerIntervalUs);
   ScheduleStep(&PingableAddressMonitor::VerifyAllReplies,
                uint64_t(pingReplyTimeout) * kPingableUsPerSecond);
}

// Drops failures whose address is no longer listed, which would otherwise stay in the reported
// text because no ping could clear them. The caller holds the lock.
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

// Collects the listed address objects whose IP has failed, reusing the objects of `addressList`
// rather than making new ones. The caller holds the lock.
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

// Strikes the answering IP off the sweep and the failed set. When the last awaited address
// answers, it stops the pinger and reports success at once instead of waiting for
// VerifyAllReplies. It runs under the gate's mutex.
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
         // Set only by the reply that removes the last entry. A repeated reply from the same IP
         // finds nothing in the list and doesn't trigger the report again.
         allAnswered = pingedList.empty();
      }
      failedSet.erase(ip);
   }
   if (allAnswered) {
      from->Stop();
      // Called after the lock is released, because SetReportedText takes it itself.
      SetReportedText("");
   }
   failedSetChanged = true;
}

void PingableAddressMonitor::VerifyAllReplies(const Csi::UnderWay::Hold& step) {
   constexpr const char* kTag = "[PingableAddressMonitor::VerifyAllReplies]";
   if (!step.IsHeld()) {
      return;
   }
   std::string text;
   try {
      // Stopped first, so that no more pings go out for a sweep that is now being judged.
      if (pinger) {
         pinger->Stop();
      }
      {
         QorLocker hold(*lock);
         for (const auto& address : pingedList) {
            // The insert succeeds only for an address that wasn't failing already, so one that
            // stays silent over many retries is logged once.
            if (failedSet.insert(address->GetIp()).second) {
               MonitorLog(kLogInfo, "%1 no reply from %2", kTag, address->GetIp());
               failedSetChanged = true;
            }
         }
         // The text covers the whole failed set, not just this sweep's silent addresses. IPs x and
         // y give "x, y", and an empty set gives the empty text that means success.
         for (const std::string& ip : failedSet) {
            text += text.empty() ? ip : ", " + ip;
         }
      }
      SetReportedText(text);
   } catch (...) {
      RetryAfterFailure(kTag, "Failed to report the replies", std::current_exception());
      return;
   }
   const uint32_t wait = text.empty() ? pollInterval : retryInterval;
   // The reply wait counts towards the interval, so sweeps start about one interval apart: 300 - 3
   // waits 297 seconds after a success, 10 - 3 waits 7 after a failure. A timeout of 30 with a
   // retry interval of 10 gives 0 rather than wrapping below zero.
   const uint64_t delay = wait > pingReplyTimeout ? wait - pingReplyTimeout : 0;
   ScheduleStep(&PingableAddressMonitor::MonitorAccess, delay * kPingableUsPerSecond);
}

// Reports only when the text differs from the last one, so an unchanged outcome raises no new
// event. A change in which addresses fail counts as a new outcome.
void PingableAddressMonitor::SetReportedText(const std::string& text) {
   {
      QorLocker hold(*lock);
      if (text == reportedText) {
         return;
      }
      reportedText = text;
   }
   // Outside the lock, since ReportAccess may take it and posts events.
   ReportAccess(text);
}

} // namespace Csi::Monitor
