// The functions of the election's states: each runs until its state changes or it is
// cancelled (false), waiting at most a message period between looks at what changed.
#include "qor/csi/kel/cluster/ClusterElection.h"

#include "pelion/core/Clock.h"
#include "qor/csi/kel/cluster/ElectionLogger.h"

#include <algorithm>

namespace Csi::Cluster {
namespace {

// Carries a host through the election: startup announces and listens, a quiet startup leads to
// candidacy, and an unanswered candidacy leads to mastership. Hearing another candidate leads to
// ChoseMaster, and hearing a master leads to SlaveConnecting and then Slave; losing the master
// starts over. The states hand on their result in `current`, which holds this host's own message
// while it announces itself and the followed host's message otherwise. The loops share one pattern
// of checking for updates, sending if due, then reading until the next send or the deadline.
constexpr uint64_t kSlaveReadUs = 1000000;
constexpr uint64_t kBetterMasterLogIntervalUs = 60000000;

uint64_t Now() {
   return Pelion::System::GetMonotonicTime();
}

// The pace of a state's own message: sent at once, then again each period.
class SendPace {
public:
   explicit SendPace(uint64_t period) : period(period) {}
   // True when a send is due at `now`, which then counts as the last send.
   bool Due(uint64_t now) {
      // The flag makes the first call due whatever the clock reads. With a period of 1000000 and a
      // last send at 5000000, 5999999 is too early and 6000000 is due.
      if (sent && now - last < period) {
         return false;
      }
      sent = true;
      // Counted from the actual send, so a late pass delays the following sends instead of causing
      // a burst.
      last = now;
      return true;
   }
   // When the next send falls due.
   uint64_t Next() const { return last + period; }

private:
   const uint64_t period;
   bool sent = false;
   uint64_t last = 0;
};

} // namespace

// Announces this host and waits for a master, a candidate or silence. A better host's startup
// message prolongs the wait, so that host gets the chance to stand first.
bool ClusterElection::StartupStateFunc() {
   BuildMsg(current.datagram, kStartupMsg, 0);
   current.ip.clear();
   current.hostId = current.datagram.GetHostId();
   const uint64_t now0 = Now();
   uint64_t deadline = now0 + uint64_t(settings.startupTimeoutUs);
   // Caps the prolonging below, so repeated startup messages cannot hold the host here forever.
   // With the defaults it is 5 + 5 + 10 = 20 seconds after entry.
   const uint64_t limit = now0 + uint64_t(settings.startupTimeoutUs + settings.startupDelayUs +
                                          settings.masterTimeoutUs);
   SendPace pace(uint64_t(settings.msgPeriodUs));
   ElectionMsg received;
   while (Now() < deadline) {
      if (!CheckForUpdates(true)) {
         return false;
      }
      const uint64_t now = Now();
      if (pace.Due(now)) {
         // The clock is read again after the loop's test and may have passed the deadline; the
         // unsigned difference would then wrap to a huge value.
         current.datagram.SetTimeLeft(uint32_t(deadline > now ? deadline - now : 0));
         SendAll(current);
      }
      const bool got = ReadMsg(received, std::min(pace.Next(), deadline));
      if (got) {
         owner.ClearIsolation();
         // A datagram may have waited while the host was not ready: it acts only on one that is.
         if (!CheckForUpdates(true)) {
            return false;
         }
      }
      // Called even when nothing was read, because a verification begun on an earlier pass may
      // have finished since. On success it has already put the forcing master's message into
      // `current`.
      if (ForcingMasterConfirmed(got ? &received : nullptr, current)) {
         ElectionLog(kLogInfo, "Got a forced master. Changing state to Slave");
         ChangeState(kSlaveConnecting, "Forced by master");
         return true;
      }
      if (!got) {
         continue;
      }
      switch (received.datagram.GetType()) {
      case kAmMasterMsg:
         ElectionLog(kLogInfo, "Startup: Got AmMaster with goodness value %1",
                     received.datagram.GetGoodness());
         // Goodness is logged but not compared: a host that is starting follows a master that
         // already exists.
         current = received;
         ChangeState(kSlaveConnecting, "StartupStateFunc");
         return true;
      case kStartElectionMsg:
         current = received;
         ChangeState(kChoseMaster, "Got StartElection");
         return true;
      case kForceMasterMsg:
         // Taken above once verified.
         break;
      case kStartupMsg:
         // With tiviqOnly set, any startup message prolongs the wait, whichever host is better.
         if (!tiviqOnly && !IsBetter(received.datagram, current.datagram)) {
            ElectionLog(kLogInfo, "ClusterElection::StartupStateFunc: I'm better than host %1",
                        received.hostId);
         } else {
            ElectionLog(kLogInfo,
                        "ClusterElection::StartupStateFunc: Found better goodness host %1",
                        received.hostId);
            // Allows for the sender's remaining startup plus the startup delay. Heard 3 seconds in
            // from a host with 4 seconds left, it gives 3 + 5 + 4 = 12 seconds. The max keeps the
            // deadline from moving earlier, and the min holds it to the limit.
            const uint64_t later =
                Now() + uint64_t(settings.startupDelayUs) + received.datagram.GetTimeLeft();
            deadline = std::min(limit, std::max(deadline, later));
         }
         break;
      default:
         ElectionLog(kLogInfo, "Ignoring message of type %1 from %2",
                     ElectionMsgTypeName(received.datagram.GetType()), received.ip);
         break;
      }
   }
   // An isolated host does not stand for election: it returns true with its state still kStartup.
   if (state == kStartup && !owner.IsIsolated()) {
      BuildMsg(current.datagram, kStartElectionMsg, Now());
      current.ip.clear();
      ChangeState(kCandidate, "Startup Timeout");
   }
   return true;
}

// Announces the candidacy for electionTimeoutUs and becomes master if no existing master, better
// candidate or confirmed forcing master turns up in that time.
bool ClusterElection::CandidateStateFunc() {
   if (!candidateAllowed) {
      return false;
   }
   const uint64_t deadline = Now() + uint64_t(settings.electionTimeoutUs);
   SendPace pace(uint64_t(settings.msgPeriodUs));
   ElectionMsg received;
   while (Now() < deadline) {
      if (!CheckForUpdates(false)) {
         return false;
      }
      const uint64_t now = Now();
      if (pace.Due(now)) {
         // Refreshed before each send, so the datagram does not carry versions from when the
         // candidacy began.
         CopyVersionsInto(current.datagram);
         current.datagram.SetTimeLeft(uint32_t(deadline > now ? deadline - now : 0));
         SendAll(current);
      }
      const bool got = ReadMsg(received, std::min(pace.Next(), deadline));
      if (ForcingMasterConfirmed(got ? &received : nullptr, current)) {
         ElectionLog(kLogInfo, "Got a force master. Changing state to Slave");
         ChangeState(kSlaveConnecting, "Forced by master");
         return true;
      }
      if (!got) {
         continue;
      }
      switch (received.datagram.GetType()) {
      case kAmMasterMsg:
         current = received;
         ChangeState(kSlaveConnecting, "CandidateStateFunc");
         return true;
      case kStartElectionMsg:
         // A weaker candidate is ignored and this host goes on announcing. With tiviqOnly set, any
         // other candidacy is yielded to without a comparison.
         if (tiviqOnly || IsBetter(received.datagram, current.datagram)) {
            current = received;
            ChangeState(kChoseMaster, "NodeGoodnessBetter");
            return true;
         }
         break;
      default:
         break;
      }
   }
   ChangeState(kMaster, "Master selected");
   // The election id stays that of this candidacy.
   current.datagram.SetType(kAmMasterMsg);
   return true;
}

// Waits out the candidacy of the host in `current`, moving to a better candidate if one appears.
bool ClusterElection::ChoseMasterStateFunc() {
   // The candidate announced how long its candidacy still runs, so this wait ends at about the
   // time it should become master.
   uint64_t deadline = Now() + current.datagram.GetTimeLeft();
   const uint64_t period = uint64_t(settings.msgPeriodUs);
   ElectionMsg received;
   while (Now() < deadline) {
      if (!CheckForUpdates(false)) {
         return false;
      }
      const bool got = ReadMsg(received, std::min(Now() + period, deadline));
      if (ForcingMasterConfirmed(got ? &received : nullptr, current)) {
         ElectionLog(kLogInfo, "Got a forced master. Changing state to Slave");
         ChangeState(kSlaveConnecting, "Forced by master");
         return true;
      }
      if (!got) {
         continue;
      }
      switch (received.datagram.GetType()) {
      case kAmMasterMsg:
         current = received;
         ChangeState(kSlaveConnecting, "ChoseMasterStateFunc");
         return true;
      case kStartElectionMsg:
         if (tiviqOnly || IsBetter(received.datagram, current.datagram)) {
            ElectionLog(kLogInfo, "Changed from election %1 (%2) to election %3 (%4)", current.ip,
                        current.hostId, received.ip, received.hostId);
            current = received;
            // The wait now follows the new candidate's remaining time, which may end sooner or
            // later than the old one's.
            deadline = Now() + current.datagram.GetTimeLeft();
         }
         break;
      case kForceMasterMsg:
         // Taken above once verified.
         break;
      default:
         ElectionLog(kLogInfo, "Ignoring message of type %1 from %2 (%3)",
                     ElectionMsgTypeName(received.datagram.GetType()), received.ip,
                     received.hostId);
         break;
      }
   }
   ElectionLog(kLogInfo, "ChoseMaster timeout");
   // `current` still holds the StartElection message here, so the next state first waits for the
   // candidate to announce itself as master.
   ChangeState(kSlaveConnecting, "ChoseMasterStateFunc");
   return true;
}

// Settles which master to follow, connects to it and enters kSlave. A missing master message, an
// unlisted host or a failed connection leads back to startup.
bool ClusterElection::SlaveConnectingStateFunc() {
   if (forceMaster) {
      return false;
   }
   const uint32_t type = current.datagram.GetType();
   // A force message also enters this wait. If no AmMaster replaces it before the deadline, its
   // type still passes the test after the loop and the connection goes ahead.
   if (type != kAmMasterMsg) {
      const uint64_t deadline = Now() + uint64_t(settings.masterTimeoutUs);
      ElectionMsg received;
      while (Now() < deadline) {
         if (!CheckForUpdates(false)) {
            return false;
         }
         const bool got =
             ReadMsg(received, std::min(Now() + uint64_t(settings.msgPeriodUs), deadline));
         // The read may have blocked for a whole message period, so the host's condition is looked
         // at again before the message is acted on.
         if (!CheckForUpdates(false)) {
            return false;
         }
         if (ForcingMasterConfirmed(got ? &received : nullptr, current)) {
            break;
         }
         if (got && received.datagram.GetType() == kAmMasterMsg) {
            current = received;
            break;
         }
      }
   }
   if (current.datagram.GetType() == kForceMasterMsg) {
      ElectionLog(kLogInfo, "SlaveConnectingStateFunc got a force master. Connecting to Master");
   } else if (current.datagram.GetType() != kAmMasterMsg) {
      ElectionLog(kLogWarning, "Didn't get any master message - back to startup");
      ChangeState(kStartup, "SlaveConnectingStateFunc");
      return true;
   }
   // Last look before the hello: the master records a host Live when it says hello.
   if (!CheckForUpdates(false)) {
      return false;
   }
   // Cleared before connecting, so a shutdown reported once the connection is under way is not
   // wiped out.
   masterShutdown = false;
   Pelion::Ref<ClusterMaster> master;
   // The datagram's source alone does not say where its host is.
   const std::string address = ListedAddress(current);
   if (address.empty() ||
       !owner.ConnectToMaster(address, int32_t(current.datagram.GetTcpPort()),
                              current.datagram.GetElectionId(), current.hostId, master)) {
      // Only a connection that was tried and failed marks an address as bad; an empty one means
      // the host list gave nowhere to connect.
      if (!address.empty()) {
         owner.AddBadIP(address, 1);
      }
      ChangeState(kStartup, "SlaveConnectingStateFunc");
      return true;
   }
   owner.RemoveBadIP(address, 1);
   // Set before the state changes, so the slave starts with a full timeout and not with a deadline
   // left from an earlier master.
   slaveDeadline = Now() + uint64_t(settings.masterTimeoutUs);
   ElectionLog(kLogInfo, "Slave to host %1", current.hostId);
   ChangeState(kSlave, "SlaveConnectingStateFunc", master);
   return true;
}

// Stays a slave until the master shuts down or slaveDeadline passes; both end in startup. The
// bounded read lets either be noticed after about a second at most.
bool ClusterElection::SlaveStateFunc() {
   ElectionMsg discarded;
   while (!masterShutdown) {
      if (!CheckForUpdates(false)) {
         return false;
      }
      if (Now() > slaveDeadline) {
         ElectionLog(kLogInfo, "Slave timed out");
         break;
      }
      // Reading keeps the version exchange going and drains the socket.
      ReadMsg(discarded, Now() + kSlaveReadUs);
   }
   ChangeState(kStartup, "Lost master");
   return true;
}

// Announces mastership each period and steps down only for a verified master. A ChangeState within
// the loop ends it through the loop's condition.
bool ClusterElection::MasterStateFunc() {
   static const char* const kTag = "[ClusterElection::MasterStateFunc]";
   SendPace pace(uint64_t(settings.msgPeriodUs));
   ElectionMsg received;
   while (state == kMaster) {
      if (!CheckForUpdates(true)) {
         return false;
      }
      if (owner.IsIsolated()) {
         ElectionLog(kLogVerbose, "%1 Am isolated! Dropping to STARTUP!", kTag);
         return false;
      }
      // Refreshed on each pass, because it is both sent to the others and compared with a rival
      // master's below.
      current.datagram.SetGoodness(GetGoodness());
      const uint64_t now = Now();
      if (pace.Due(now)) {
         CopyVersionsInto(current.datagram);
         // The full timeout is sent every time, not a countdown, since mastership has no planned
         // end.
         current.datagram.SetTimeLeft(uint32_t(settings.masterTimeoutUs));
         if (settings.debugLevel != 0) {
            ElectionLog(kLogInfo, "%1 Sending AmMaster", kTag);
         }
         SendAll(current);
      }
      const bool got = ReadMsg(received, pace.Next());
      // A host that is itself forced to be master skips the call, so it neither starts nor follows
      // up the verification of another forcing master.
      if (!forceMaster && ForcingMasterConfirmed(got ? &received : nullptr, current)) {
         ElectionLog(kLogInfo, "Got a force master. Changing state to SlaveConnecting");
         ChangeState(kSlaveConnecting, "Forced by master");
         continue;
      }
      if (!got) {
         continue;
      }
      const uint32_t type = received.datagram.GetType();
      if (settings.debugLevel > 1) {
         ElectionLog(kLogInfo, "%1 Master read message of type %2", kTag,
                     ElectionMsgTypeName(type));
      }
      if (type == kAmMasterMsg && (tiviqOnly || IsBetter(received.datagram, current.datagram))) {
         bool logged = false;
         const uint64_t at = Now();
         // At most one report a minute, though a rival may announce itself every period. The flag
         // lets the first one through.
         if (!betterMasterLogged || at - lastBetterMasterLog >= kBetterMasterLogIntervalUs) {
            ElectionLog(kLogInfo,
                        "%1 A better master was detected at %2 with goodness value %3. My "
                        "goodness value is %4",
                        kTag, received.hostId, received.datagram.GetGoodness(),
                        current.datagram.GetGoodness());
            betterMasterLogged = true;
            lastBetterMasterLog = at;
            logged = true;
         }
         // The first sighting usually only starts the verification and gives false. This host
         // stays master, and a later AmMaster from the rival finds the stored answer.
         if (MasterNodeVerified(received)) {
            ChangeState(kStartup, "Another master detected");
         } else if (logged) {
            ElectionLog(kLogVerbose, "%1 Master at %2 hasn't been verified", kTag, received.hostId);
         }
      }
   }
   return true;
}

} // namespace Csi::Cluster
