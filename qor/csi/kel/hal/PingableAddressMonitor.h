// The polling cycle that the host health monitors share: ping a list of addresses, collect
// those that do not answer, report the set when it changes, and poll again.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/UnderWay.h"
#include "qor/csi/kel/cluster/ClusterPing.h"
#include "qor/csi/kel/cluster/HostAddrInfo.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace Csi::Monitor {

// One sweep pings the whole list, or, while some address does not answer and the poll
// interval has not passed since the last full sweep, only the failing ones. A sweep waits the
// ping reply timeout for replies, then reports the failed set when its text changed.
//
// Threads: MonitorAccess and VerifyAllReplies run as work items and schedule each other, so
// they never overlap; ReplyReceived runs on the ping engine's reply thread; notifications on
// their posters' threads. The lock "PingableAddressMonitor" (level -1: no other named lock is
// taken under it) guards the fields marked below; ReportAccess runs without it.
class PingableAddressMonitor
    : public Csi::Notifications::NotificationHandler<Csi::Notifications::ClusterStateChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::ClusterConfigChange>,
      public Pelion::ObjectImpl {
public:
   using AddressList = std::list<Pelion::Ref<Csi::Cluster::HostAddrInfo>>;
   using StateNotification =
       Csi::Notifications::Notification<Csi::Notifications::ClusterStateChange>;
   using ConfigNotification =
       Csi::Notifications::Notification<Csi::Notifications::ClusterConfigChange>;

   // csi.ClusterInfo.ClusterState values.
   static constexpr uint32_t kStateStartup = 1;
   static constexpr uint32_t kStateSlave = 2;

   // Registers for cluster state and configuration changes, opens a new ping engine, binds the
   // reply callback and reads the poll interval and the reply timeout. Returns true.
   virtual bool Init();
   // Sets running and, unless a cycle is under way, posts the first sweep.
   void Start();
   // Only clears running: the cycle ends at its next sweep.
   void Stop();
   bool IsRunning();

   // Starts for "Slave", "Master" and "IsolatedMaster" (a cycle under way goes on); stops for
   // "Uninitialized" and "Startup".
   bool Handle(const Pelion::Ref<StateNotification>& notification) override;
   // The address list is rebuilt before the next sweep.
   bool Handle(const Pelion::Ref<ConfigNotification>& notification) override;

   uint32_t GetPollInterval() const { return pollInterval; }
   uint32_t GetRetryInterval() const { return retryInterval; }
   uint32_t GetPingReplyTimeout() const { return pingReplyTimeout; }
   std::string GetReportedText();

protected:
   PingableAddressMonitor(uint32_t pollInterval, const std::string& pollIntervalKey,
                          uint32_t minimum, uint32_t maximum, uint32_t retryInterval,
                          const std::string& pingerId);
   ~PingableAddressMonitor() override;
   // The ping engine may run a reply's callback after the pinger stopped: the last reference
   // waits for one under way, while every part of the monitor still stands, and lets no later
   // one in.
   void OnLastReference() override;

   // Called with the failed set's text ("a, b", empty when every address answered) whenever
   // it differs from the text reported last. Without the lock.
   virtual void ReportAccess(const std::string& text) = 0;
   // Rebuilds the address list (under the lock while replacing it); true when it may have
   // changed.
   virtual bool UpdateAddressList() = 0;

   // The first of the current state notification's changes; false when it has none.
   static bool StateOf(const Pelion::Ref<StateNotification>& notification, uint32_t& state);
   void MarkListChanged() { listChanged = true; }

   const Pelion::Ref<QorMutex> lock;
   // Guarded by the lock while replaced; read by the sweeps' work items.
   AddressList addressList;
   // Guarded by the lock.
   AddressList pingedList;

private:
   // Reads the key, clamping it into [minimum, maximum] with a log line.
   static uint32_t GetValue(const std::string& key, uint32_t defaultValue, uint32_t minimum,
                            uint32_t maximum);
   using Step = void (PingableAddressMonitor::*)(const Csi::UnderWay::Hold& step);
   // The cycle's mark for its next step, due in `delayUs`; empty when a new start took it.
   Csi::UnderWay::Hold BeginStep(uint64_t delayUs);
   // Ends this step's mark and schedules `next` with a mark of its own.
   void ScheduleStep(Step next, uint64_t delayUs);
   // What a step threw (logged as `failed`): the cycle goes on after the retry interval, as
   // after a pinger that could not start.
   void RetryAfterFailure(const char* tag, const char* failed, const std::exception_ptr& thrown);
   void MonitorAccess(const Csi::UnderWay::Hold& step);
   void SweepAddresses();
   void VerifyAllReplies(const Csi::UnderWay::Hold& step);
   void ReplyReceived(Csi::Cluster::HostPinger* pinger, const std::string& hostId,
                      const std::string& ip, uint64_t sendTime);
   void SetReportedText(const std::string& text);
   // Under the lock: drops the failed addresses that have left the address list.
   void ForgetRemovedFailures();
   // Under the lock.
   void RebuildRetryList();

   uint32_t pollInterval;
   const std::string pollIntervalKey;
   const uint32_t minimum;
   const uint32_t maximum;
   const uint32_t retryInterval;
   uint32_t pingReplyTimeout = 3;
   const std::string pingerId;
   // Seconds of the monotonic clock. Guarded by the lock.
   uint64_t lastFullSweep = 0;
   // Touched by the sweeps' work items only.
   AddressList retryList;
   AddressList pingerAddresses;
   Pelion::Ref<Csi::Cluster::HostPinger> pinger;
   // Guarded by the lock.
   std::string reportedText = "Uninitialized";
   bool running = false;
   // A cycle under way: each step's work item holds it, due by its delay and a poll interval
   // more; a step missed by then starts the cycle anew.
   Csi::UnderWay cycle{"host health sweep"};
   std::set<std::string> failedSet;
   std::atomic<bool> listChanged{true};
   std::atomic<bool> failedSetChanged{false};
   Pelion::Ref<Csi::Cluster::ClusterPing> engine;
   // The replies' way to the monitor, shared with the callback; closed by the last reference.
   struct ReplyGate {
      std::mutex mutex;
      PingableAddressMonitor* monitor = nullptr;
   };
   const std::shared_ptr<ReplyGate> replyGate;
   Csi::Cluster::HostPinger::ReplyCallback replyCallback;
};

} // namespace Csi::Monitor
