// The master's slave record: its checks, state changes and datastore heartbeat checks.
#include "qor/csi/kel/cluster/ClusterSlave.h"

#include "ostra/Array.h"
#include "ostra/CheckedCast.h"
#include "ostra/EnumType.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/LogLevel.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/MasterSlaveMessages.h"
#include "qor/csi/kel/cluster/OrfsUtils.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Csi::Cluster {
namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;

// Runs the state machine of one slave on the master, driven by repeated Tick calls and fed by
// reply reports that renew timestamps. A Live slave that fails on the network is reported to the
// owner, whose MarkUnreachableOrDead call makes it KELUnreachable with pinging, or Dead at once.
// Unanswered pings end the ping phase, after which datastore heartbeats decide between Partitioned
// and Dead; a ping reply or a datastore heartbeat can still lead a Dead slave out of that state.
// The owner supplies the settings, the pinger and the check of each datastore. Nothing here
// returns a record to Live.
const std::vector<std::string>& Strings(Ostra::Array<std::string>* array) {
   static const std::vector<std::string> kNone;
   return array == nullptr ? kNone : array->GetElements();
}

bool Contains(const std::vector<std::string>& list, const std::string& value) {
   return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

const std::string& SlaveStateToString(Csi::SlaveInfo::SlaveState state) {
   auto* type = Ostra::CheckedCast<Ostra::EnumType>(Ostra::GetType<Csi::SlaveInfo::SlaveState>());
   return type->GetName(static_cast<int32_t>(state));
}

// lastReplyTime starts at the current time, so a new record gets the full host time-out for its
// first reply. hostId is a copy, which the log lines keep using when UpdateHostInfo swaps the host
// entry.
ClusterSlave::ClusterSlave(ClusterSlaveOwner& owner, uint64_t id, MsgConnection* connection,
                           const Pelion::Ref<Csi::HostInfo>& hostInfo,
                           const ClusterPing::AddressList& addresses, uint64_t electionId,
                           uint64_t connectTime, const OrfsHostUuid* hostUuid)
    : owner(owner), id(id), connection(connection), hostId(hostInfo->GetHostId()),
      lastReplyTime(Pelion::System::GetMonotonicTime()), electionId(electionId), hostInfo(hostInfo),
      connectTime(connectTime) {
   owner.CreateSlavePinger(addresses, hostId, pinger);
   if (hostUuid != nullptr) {
      hasHostUuid = true;
      this->hostUuid = *hostUuid;
   }
}

ClusterSlave::~ClusterSlave() {
   pinger->Stop();
}

void ClusterSlave::Send(const Pelion::Ref<MsgLib::Msg>& msg) {
   if (!connection) {
      throw Pelion::NotInitializedException("Not initialized");
   }
   try {
      connection->AsyncWrite(msg);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "[ClusterSlave::SendMsg] Error %1 sending message to slave @ %2", e.what(),
            hostId);
      // Kept because a caller may swallow the exception, as SendTimestamp does: the next pass of a
      // Live slave still reports the failure.
      deadConnection = true;
      throw;
   }
}

const std::string& ClusterSlave::GetHostId() const {
   return hostInfo->GetHostId();
}

// The checks share one clock reading, but each tests the state as the step before left it: a slave
// that fails the network check can begin its ping phase in the same pass.
void ClusterSlave::Tick() {
   const uint64_t now = Pelion::System::GetMonotonicTime();
   if (state == SlaveState::Live) {
      NetworkHeartbeatCheck(now);
   }
   if (pinging) {
      IcmpCheck(now);
   }
   if (state == SlaveState::Dead) {
      DeadPingCheck();
   }
   if (datastoreChecking && !pinging) {
      DatastoreHeartbeatCheck(now);
   }
}

void ClusterSlave::NetworkHeartbeatCheck(uint64_t now) {
   const ClusterSlaveSettings& settings = owner.GetSlaveSettings();
   if (deadConnection) {
      LogAt(kLogError, "[ClusterSlave::Tick] Dead connection for slave @ %1", hostId);
      owner.HandleSlaveFailure(*this);
      return;
   }
   const int64_t sinceReply = int64_t(now - lastReplyTime);
   if (sinceReply > settings.hostTimeoutUs) {
      LogAt(kLogError, "[ClusterSlave::Tick] Timeout for slave @ %1", hostId);
      owner.HandleSlaveFailure(*this);
      return;
   }
   // No second heartbeat goes out while one is unanswered. With the defaults and the last reply at
   // 0 s, a pass at 4 s starts the datastore checks here, and a pass at 11 s fails the slave
   // above.
   if (heartbeatPending) {
      LogAt(kLogVerbose, "[ClusterSlave::Tick] Heartbeat still pending for slave @ %1", hostId);
      if (sinceReply > settings.datastoreHBCheckingStartTimeUs) {
         StartDatastoreHeartbeatChecks();
      }
      return;
   }
   // No answer is outstanding, so the network serves and the datastores need not be watched.
   StopDatastoreHeartbeatChecks();
   SendHeartbeat();
   if (int64_t(now - lastTimestampTime) > settings.timestampIntervalUs) {
      lastTimestampTime = now;
      SendTimestamp();
   }
}

void ClusterSlave::SendHeartbeat() {
   heartbeatPending = true;
   try {
      Send(new MsgLib::Msg(0, KEL_MS_HEARTBEAT_MSG));
   } catch (const Pelion::Exception&) {
      // Send logged it.
      heartbeatPending = false;
      // Reported at once rather than when the next pass finds the dead connection.
      owner.HandleSlaveFailure(*this);
   }
}

void ClusterSlave::SendTimestamp() {
   try {
      Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(kTimestampBodyLength, KEL_TIMESTAMP_MSG));
      const int64_t wallUs = Pelion::System::GetWallClockUs();
      StoreLE64(reinterpret_cast<uint8_t*>(msg->GetBody()), uint64_t(wallUs));
      Send(msg);
   } catch (const Pelion::Exception&) {
      // Logged by Send.
   }
}

// Replies are not matched to a particular heartbeat: whichever arrives clears the pending flag and
// lets the next pass send again.
void ClusterSlave::HeartbeatReplyReceived() {
   ++replyCount;
   lastReplyTime = Pelion::System::GetMonotonicTime();
   heartbeatPending = false;
}

void ClusterSlave::IcmpReplyReceived() {
   icmpReplySeen = true;
   lastIcmpReplyTime = Pelion::System::GetMonotonicTime();
}

// Only puts off the datastore time-out; unlike DatastoreHeartbeatSeen it gives no ground for
// Partitioned.
void ClusterSlave::DatastoreHeartbeatProgress() {
   lastDatastoreHeartbeatTime = Pelion::System::GetMonotonicTime();
}

void ClusterSlave::DatastoreHeartbeatSeen() {
   lastDatastoreHeartbeatTime = Pelion::System::GetMonotonicTime();
   datastoreHeartbeatSeen = true;
}

void ClusterSlave::SetState(SlaveState newState) {
   // Set first, so the owner finds the new state on the record when it is told.
   state = newState;
   owner.AddSlaveStateChange(*this, newState);
}

void ClusterSlave::MarkUnreachableOrDead() {
   // A repeated failure report ends here, so it neither restarts the ping phase nor releases the
   // mount hosts again.
   if (state != SlaveState::Live) {
      return;
   }
   if (owner.GetSlaveSettings().icmpPingTimeoutUs != 0) {
      LogAt(kLogVerbose, "[ClusterSlave::MarkUnreachableOrDead] Marking slave %1 as unreachable",
            hostId);
      SetState(SlaveState::KELUnreachable);
      // Only a request: IcmpCheck starts the pinger when it next runs.
      pinging = true;
   } else {
      LogAt(kLogVerbose, "[ClusterSlave::MarkUnreachableOrDead] Marking slave %1 as dead", hostId);
      // Stopped first, because a Dead slave with checks still running would go through
      // DatastoreHeartbeatCheck and could turn Partitioned.
      StopDatastoreHeartbeatChecks();
      MarkDead();
   }
   owner.ReleaseSlaveMountHosts(*this);
}

// Keeps pinging the dead host at its own interval, so that DeadPingCheck can notice it coming
// back; an interval of 0 leaves this out. When the pinger fails to start, the error is logged and
// the slave becomes Dead all the same.
void ClusterSlave::MarkDead() {
   const int64_t intervalUs = owner.GetSlaveSettings().deadIcmpPingIntervalUs;
   if (intervalUs > 0) {
      try {
         pinger->Start(uint32_t(intervalUs));
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "[ClusterSlave::MarkDead] Error %1 pinging slave @ %2", e.what(), hostId);
      }
      // Drops replies from the ping phase, which would otherwise take the slave straight out of
      // Dead.
      icmpReplySeen = false;
   }
   SetState(SlaveState::Dead);
}

void ClusterSlave::IcmpCheck(uint64_t now) {
   const ClusterSlaveSettings& settings = owner.GetSlaveSettings();
   // Repeated on each pass, which retries the datastores whose check did not start earlier.
   StartDatastoreHeartbeatChecks();
   if (!pinger->IsPinging() && settings.icmpPingTimeoutUs > 0) {
      const bool firstTry = !pingStartFailed;
      if (firstTry) {
         LogAt(kLogVerbose, "[ClusterSlave::Tick] Beginning ICMP pings every %1 microseconds to %2",
               settings.icmpPingIntervalUs, hostId);
         // The wait for a reply is counted from this pass, not from an earlier phase.
         icmpReplySeen = false;
         lastIcmpReplyTime = now;
      }
      try {
         pinger->Start(uint32_t(settings.icmpPingIntervalUs));
         pingStartFailed = false;
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "[ClusterSlave::Tick] Error %1 pinging slave @ %2", e.what(), hostId);
         pingStartFailed = true;
      }
      if (firstTry) {
         return;
      }
      // Retried every pass, but the time-out runs from the first try: a pinger that never
      // starts leads on as a host that never answers, and its datastore check can decide.
   }
   // Replies come in on other threads and can be later than `now`. The signed result then is a
   // small negative wait, 100 - 150 = -50, instead of a huge unsigned one.
   const int64_t waited = int64_t(now - lastIcmpReplyTime.load());
   if (waited > settings.icmpPingTimeoutUs) {
      LogAt(kLogVerbose, "[ClusterSlave::Tick] Waited %1 seconds for icmp ping reply for host %2",
            waited / 1000000, hostId);
      pinger->Stop();
      // With checks running the slave stays KELUnreachable and the datastore heartbeats decide its
      // fate. They are not running when the host entry lists no heartbeat datastore, and then
      // nothing else could show that the host is alive.
      if (datastoreChecking) {
         LogAt(kLogVerbose, "[ClusterSlave::Tick] Checking for Partition");
      } else {
         LogAt(kLogVerbose, "[ClusterSlave::Tick] No datastore heartbeat checking => Dead");
         MarkDead();
      }
      // Also opens the way for the datastore check, which Tick skips while pinging.
      pinging = false;
      pingStartFailed = false;
   }
}

void ClusterSlave::DeadPingCheck() {
   if (!icmpReplySeen) {
      return;
   }
   LogAt(kLogVerbose,
         "[ClusterSlave::Tick] Dead slave %1 responded to icmp ping - going to KELUnreachable",
         hostId);
   SetState(SlaveState::KELUnreachable);
   pinging = true;
   // Makes IcmpCheck start the pinger afresh at the ping phase's interval. With the defaults, dead
   // pings come 10 s apart and would overrun the 5 s ping time-out.
   pinger->Stop();
}

void ClusterSlave::DatastoreHeartbeatCheck(uint64_t now) {
   const ClusterSlaveSettings& settings = owner.GetSlaveSettings();
   if (state == SlaveState::Dead) {
      if (datastoreHeartbeatSeen) {
         LogAt(kLogVerbose,
               "[ClusterSlave::Tick] Slave %1 heartbeating again => Dead to Partitioned", hostId);
         SetState(SlaveState::Partitioned);
         // Stopping clears the flag and the set, so the start that follows opens each check anew
         // and restarts the datastore time-out.
         StopDatastoreHeartbeatChecks();
         StartDatastoreHeartbeatChecks();
      } else if (int64_t(now - deadSince) > settings.afterDeathHeartbeatTimeoutUs) {
         LogAt(kLogVerbose,
               "[ClusterSlave::Tick] No heartbeat for %1 for %2 seconds - stop checking for "
               "partition",
               hostId, settings.afterDeathHeartbeatTimeoutUs / 1000000);
         // From here on only a ping reply can take the slave out of Dead.
         StopDatastoreHeartbeatChecks();
      }
   } else if (int64_t(now - lastDatastoreHeartbeatTime.load()) >
              settings.datastoreHeartbeatTimeoutUs) {
      // With the default limit of 15000000, a last heartbeat at 20 s and a pass at 36 s give
      // 16000000, and the slave is declared dead.
      LogAt(kLogVerbose,
            "[ClusterSlave::Tick] Waited %1 seconds for disk heartbeat for host %2 - declaring "
            "dead",
            settings.datastoreHeartbeatTimeoutUs / 1000000, hostId);
      MarkDead();
      if (settings.afterDeathHeartbeatTimeoutUs == 0) {
         StopDatastoreHeartbeatChecks();
      } else {
         // Only a heartbeat seen after this point may turn the Dead slave Partitioned; deadSince
         // starts the period in which one is awaited.
         datastoreHeartbeatSeen = false;
         deadSince = now;
      }
   } else if (state != SlaveState::Partitioned && datastoreHeartbeatSeen) {
      // Reached once per partition, as the condition leaves out slaves already Partitioned.
      SetState(SlaveState::Partitioned);
   }
   // Retries datastores whose check did not start, for example 2 under check of 3 listed. The flag
   // is tested again because a branch above may just have stopped the checks, and they must stay
   // stopped.
   if (datastoreChecking && datastoresUnderCheck.size() < HeartbeatDatastoreCount()) {
      StartDatastoreHeartbeatChecks();
   }
}

size_t ClusterSlave::HeartbeatDatastoreCount() const {
   return Strings(hostInfo->GetHeartbeatDatastore()).size();
}

// Can be called on every pass: paths already under check are skipped, and one the owner refuses
// stays out of the set for a later try. Without heartbeat datastores nothing starts and the flag
// stays as it is.
void ClusterSlave::StartDatastoreHeartbeatChecks() {
   // A copy: the owner may hand the record a new host entry while it starts checks.
   const std::vector<std::string> datastores = Strings(hostInfo->GetHeartbeatDatastore());
   if (datastores.empty()) {
      return;
   }
   if (datastoresUnderCheck.size() < datastores.size()) {
      for (const std::string& path : datastores) {
         if (datastoresUnderCheck.count(path) == 0 && owner.StartHBDatastoreChecking(path, *this)) {
            datastoresUnderCheck.insert(path);
            // Each newly started check gets the whole time-out to show a heartbeat.
            lastDatastoreHeartbeatTime = Pelion::System::GetMonotonicTime();
         }
      }
   }
   if (!datastoreChecking) {
      LogAt(kLogVerbose,
            "[ClusterSlave::StartDatastoreHeartbeatChecks] Starting datastore heartbeat checking "
            "for slave %1",
            hostId);
      // Set even when the owner started none of the checks, so the time-out still runs and can end
      // in Dead.
      datastoreChecking = true;
      lastDatastoreHeartbeatTime = Pelion::System::GetMonotonicTime();
   }
}

void ClusterSlave::StopDatastoreHeartbeatChecks() {
   if (!datastoreChecking) {
      return;
   }
   LogAt(kLogVerbose,
         "[ClusterSlave::StopDatastoreHeartbeatChecks] Stopping datastore heartbeat checks for "
         "slave %1",
         hostId);
   // Taken out of the member before the loop, so an owner call that reaches
   // RemoveHeartbeatDatastore cannot disturb the iteration.
   const std::unordered_set<std::string> paths = std::move(datastoresUnderCheck);
   // A moved-from set is valid but its content is unspecified.
   datastoresUnderCheck.clear();
   for (const std::string& path : paths) {
      LogAt(kLogVerbose, "[ClusterSlave::StopDatastoreHeartbeatChecks] %1 %2", path, hostId);
      owner.StopHBDatastoreChecking(path, *this);
   }
   datastoreChecking = false;
}

bool ClusterSlave::RemoveHeartbeatDatastore(const std::string& path) {
   return datastoresUnderCheck.erase(path) > 0;
}

// While checks run, the owner's checks have to follow the new entry: changed MAC addresses restart
// them all, otherwise only added and dropped datastores are started and stopped. With no checks
// running the entry is simply replaced.
void ClusterSlave::UpdateHostInfo(const Pelion::Ref<Csi::HostInfo>& newHostInfo) {
   if (!datastoreChecking) {
      hostInfo = newHostInfo;
      return;
   }
   const std::vector<std::string>& oldMacs = Strings(hostInfo->GetMac());
   const std::vector<std::string>& newMacs = Strings(newHostInfo->GetMac());
   // Order does not count: {a, b} against {b, a} is unchanged, while {a, c} differs because b is
   // missing.
   bool macsChanged = oldMacs.size() != newMacs.size();
   for (const std::string& mac : oldMacs) {
      if (!Contains(newMacs, mac)) {
         LogAt(kLogVerbose, "[ClusterSlave::UpdateHostInfo] Mac %1 not present in new mac list",
               mac);
         macsChanged = true;
      }
   }
   if (macsChanged) {
      StopDatastoreHeartbeatChecks();
      hostInfo = newHostInfo;
      StartDatastoreHeartbeatChecks();
   }
   // After a restart above hostInfo already is the new entry, so both lists are equal and the
   // loops below do nothing.
   const std::vector<std::string> current = Strings(hostInfo->GetHeartbeatDatastore());
   const std::vector<std::string> next = Strings(newHostInfo->GetHeartbeatDatastore());
   for (const std::string& path : next) {
      if (!Contains(current, path) && owner.StartHBDatastoreChecking(path, *this)) {
         datastoresUnderCheck.insert(path);
      }
   }
   for (const std::string& path : current) {
      // The owner is told only about a path that really was under check, since one that never
      // started has nothing to stop.
      if (!Contains(next, path) && RemoveHeartbeatDatastore(path)) {
         owner.StopHBDatastoreChecking(path, *this);
      }
   }
   hostInfo = newHostInfo;
}

void ClusterSlave::Dump(Pelion::Writer& writer, const std::string& prefix) {
   const std::string prefix2 = prefix + "   ";
   const uint64_t now = Pelion::System::GetMonotonicTime();
   Pelion::Format(writer, "%1Slave @ hostId=%2", prefix, GetHostId());
   if (connection) {
      std::string address;
      uint32_t port = 0;
      connection->GetAddr(address, port);
      Pelion::Format(writer, " ipAddr=%1 port=%2", address, port);
   }
   writer.Write("\n", 1);
   Pelion::Format(writer, "%1state=%2 electionId=%3\n", prefix2, SlaveStateToString(state),
                  electionId);
   if (state == SlaveState::Live) {
      Pelion::Format(writer, "%1netHeartbeat: timeSinceLastReply=%2 pending=%3 count=%4\n", prefix2,
                     int64_t(now - lastReplyTime), heartbeatPending, replyCount);
      if (hasHostUuid) {
         OrfsUtils::WriteHostUuid(hostUuid, writer, prefix2);
      }
   } else if (state == SlaveState::KELUnreachable) {
      Pelion::Format(writer, "%1icmpPing: timeSinceLastReply=%2\n", prefix2,
                     int64_t(now - lastIcmpReplyTime.load()));
   }
}

} // namespace Csi::Cluster
