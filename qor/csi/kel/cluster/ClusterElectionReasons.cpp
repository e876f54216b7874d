// What keeps the election from running (its uninitialized reasons and the events they raise),
// goodness, the host agent's and the VM-process interface's state, names and the state dump.
#include "qor/csi/kel/cluster/ClusterElection.h"

#include "pelion/core/Formatter.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ElectionLogger.h"

#include <cstring>

namespace Csi::Cluster {
namespace {

// Tracks, as a bit set, the reasons that keep the election from running, and wakes waiters on the
// lock once the last one is cleared. Host agent, VM-process and datastore changes all end in
// setting or clearing a reason, and some of those changes also queue an event. The same state
// feeds the election's ranking: goodness and the tiviqOnly flag travel in datagrams, and IsBetter
// compares them. The lock guards the reasons, goodness and versions, while the tables below supply
// the texts for events, logs and the dump.
struct ReasonInfo {
   uint32_t bit;
   const char* text;
   const char* setWord;
   const char* clearedWord;
};

// Row order fixes the order of texts in GetUninitializedReasonsText. A reason without a row is
// reported as unknownReason and left out of that text.
const ReasonInfo kReasons[] = {
    {ClusterElection::kReasonHostAgent, "Not connected to host agent", "kovdNotConnected",
     "kovdConnected"},
    {ClusterElection::kReasonTcpSockets, "Tcp sockets not setup", "tcpSocketsNotSetup",
     "tcpSocketsSetup"},
    {ClusterElection::kReasonLocalStore, "Local datastore inaccessible", "localStoreInaccessible",
     "localStoreAccessible"},
    {ClusterElection::kReasonGoodness, "The node goodness has not been determined",
     "unknownElectionGoodness", "knownElectionGoodness"},
    {ClusterElection::kReasonFirewall, "Firewall closed", "firewallClosed", "firewallOpen"},
};

// Indexed by the datagram's version slot, so the order must match the one hosts exchange; slot 0
// is the host list.
const char* const kVersionNames[ElectionDatagram::kVersionCount] = {"hostlist", "cluster-config",
                                                                    "vm-metadata", "kv-store"};

constexpr int64_t kUsPerSecond = 1000000;

} // namespace

// The numeric state is the index, so the names must stay in the order of the state constants.
// Values past the end give "Bad state".
std::string ClusterElection::GetStateName(uint32_t value) {
   static const char* const kNames[] = {"Uninitialized",   "Startup", "ChoseMaster",
                                        "SlaveConnecting", "Slave",   "Candidate",
                                        "Master"};
   return value < sizeof kNames / sizeof kNames[0] ? kNames[value] : "Bad state";
}

// Matches exactly one bit; a mask of several reasons finds no row.
std::string ClusterElection::GetReasonName(uint32_t reason, bool set) {
   for (const ReasonInfo& info : kReasons) {
      if (info.bit == reason) {
         return set ? info.setWord : info.clearedWord;
      }
   }
   return "unknownReason";
}

// Joins the texts of all set bits: host agent plus firewall gives "Not connected to host agent and
// Firewall closed". An empty set gives an empty string.
std::string ClusterElection::GetUninitializedReasonsText(uint32_t set) {
   std::string text;
   for (const ReasonInfo& info : kReasons) {
      if ((set & info.bit) != 0) {
         text += (text.empty() ? "" : " and ");
         text += info.text;
      }
   }
   return text;
}

// Strict comparison: a must win outright, so equal datagrams give false. A host running on the
// VM-process watcher alone is never better, whatever its goodness.
bool ClusterElection::IsBetter(const ElectionDatagram& a, const ElectionDatagram& b) {
   if (a.IsTiviqOnly()) {
      return false;
   }
   if (a.GetGoodness() != b.GetGoodness()) {
      return a.GetGoodness() > b.GetGoodness();
   }
   const std::string aId = a.GetHostId();
   const std::string bId = b.GetHostId();
   // Ties are broken by the byte order of the host ids, not by number: at equal goodness "host-9"
   // beats "host-10", because '9' sorts after '1'.
   return std::strncmp(aId.c_str(), bId.c_str(), kElectionMaxIdLength) > 0;
}

uint64_t ClusterElection::GetGoodness() {
   // Read on every call, so a non-zero setting overrides the stored goodness for each datagram
   // built; zero means no override.
   const int64_t configured = QorConfig::GetLong(0, "kel.nodeGoodness");
   if (configured != 0) {
      return uint64_t(configured);
   }
   QorLocker hold(*lock);
   return goodness;
}

// Turns the datastore count into pending goodness; the value GetGoodness returns does not change
// here. The inventory is asked before the lock is taken.
void ClusterElection::UpdateGoodness() {
   const uint32_t count = inventory.GetLocalAccessibleDatastoreCount();
   if (count == 0) {
      ElectionLog(kLogWarning, "%1 IM reprts no locally accessible datastores.",
                  "[ClusterElection::UpdateGoodness]");
      {
         QorLocker hold(*lock);
         pendingGoodness = 0;
      }
      SetUninitializedReason(kReasonGoodness);
      return;
   }
   {
      // Stored before the reason is cleared, because clearing the last reason wakes waiters, who
      // must find the new value. The block ends first since ClearUninitializedReason locks for
      // itself.
      QorLocker hold(*lock);
      pendingGoodness = count;
   }
   ClearUninitializedReason(kReasonGoodness);
}

uint32_t ClusterElection::GetUninitializedReasons() {
   QorLocker hold(*lock);
   return reasons;
}

void ClusterElection::SetUninitializedReason(uint32_t reason) {
   QorLocker hold(*lock);
   if ((reasons & reason) == 0) {
      // Raised before the bit is added, so the event is judged by the reasons that already held.
      // In the other order, kReasonHostAgent would suppress its own event.
      RaiseReasonEvent(reason, true);
      reasons |= reason;
   }
}

void ClusterElection::ClearUninitializedReason(uint32_t reason) {
   QorLocker hold(*lock);
   if ((reasons & reason) != 0) {
      RaiseReasonEvent(reason, false);
      reasons &= ~reason;
      // Waiters are woken only when nothing is left: clearing the firewall reason while the host
      // agent is still missing wakes nobody.
      if (reasons == 0) {
         lock->Broadcast();
      }
   }
}

// Runs with the lock held by both callers. raisedReasons remembers which errors were queued, so an
// "info" event follows only an error that was really reported.
void ClusterElection::RaiseReasonEvent(uint32_t reason, bool set) {
   if ((reason & kEventReasons) == 0) {
      return;
   }
   if (set) {
      // No error is queued while the host id is unknown or the host agent is disconnected.
      if (hostId.empty() || (reasons & kReasonHostAgent) != 0) {
         return;
      }
      raisedReasons |= reason;
   } else {
      if ((raisedReasons & reason) == 0) {
         return;
      }
      raisedReasons &= ~reason;
   }
   QueueEvent({"com.zembla.brl.HA.HostAgentErrorEvent", set ? "error" : "info", "reason",
               GetReasonName(reason, set), false});
}

void ClusterElection::QueueEvent(const ElectionEvent& event) {
   ElectionEventPoster* poster = &events;
   // The event is copied into the task, but the poster is held by plain pointer and must outlive
   // the queued work.
   eventQueue->Enqueue([poster, event] { poster->PostElectionEvent(event); });
}

void ClusterElection::HostAgentConnectionChanged(bool connected) {
   static const char* const kTag = "[ClusterElection::Handle]";
   if (connected) {
      ElectionLog(kLogVerbose, "%1 Connected to the host agent", kTag);
      ClearUninitializedReason(kReasonHostAgent);
   } else {
      ElectionLog(kLogError, "%1 Lost connection to the host agent", kTag);
      SetUninitializedReason(kReasonHostAgent);
   }
   // Cleared on connect and on disconnect alike; only a later TiviqStateChanged(true) sets it
   // again.
   tiviqOnly = false;
}

void ClusterElection::TiviqStateChanged(bool initialized) {
   if (!initialized) {
      return;
   }
   ElectionLog(kLogVerbose, "%1  TiviqSupport is initialized", "[ClusterElection::Handle]");
   // The watcher stands in for the host agent, so its reason is lifted although the agent may be
   // away. The flag set below tells other hosts and keeps IsBetter from preferring this one.
   ClearUninitializedReason(kReasonHostAgent);
   tiviqOnly = true;
}

void ClusterElection::Dump(Pelion::Writer& writer, const std::string& prefix) {
   const std::string inner = prefix + "   ";
   // Held for the whole dump so that all lines describe the same moment.
   QorLocker hold(*lock);
   Pelion::Format(writer, "%1ClusterElection:\n", prefix);
   Pelion::Format(writer, "%1hostListValid=%2 state=%3 id=%4\n", inner, hostListValid,
                  GetStateName(state), electionId);
   if (reasons != 0) {
      Pelion::Format(writer, "%1UninitializedReasons: %2\n", inner,
                     GetUninitializedReasonsText(reasons));
   }
   // Whole seconds, rounded down: 2500000 microseconds prints as 2. The message period below stays
   // in microseconds.
   Pelion::Format(writer, "%1Timeouts: startup=%2 delay=%3 master=%4 election %5\n", inner,
                  settings.startupTimeoutUs / kUsPerSecond, settings.startupDelayUs / kUsPerSecond,
                  settings.masterTimeoutUs / kUsPerSecond,
                  settings.electionTimeoutUs / kUsPerSecond);
   Pelion::Format(writer, "%1electionMsgFrequency=%2 hostId=%3 udpPort=%4 tcpPort=%5\n", inner,
                  settings.msgPeriodUs, hostId, settings.electionPort, settings.tcpPort);
   if (state == kSlave) {
      Pelion::Format(writer, "%1slaveTimeout=%2 masterDead=%3\n", inner, uint64_t(slaveDeadline),
                     bool(masterShutdown));
   }
   if (pendingHostList && pendingHostList->GetList() != nullptr) {
      Pelion::Format(writer, "%1newHostList: version=%2\n", inner,
                     int64_t(pendingHostList->GetList()->GetVersion()));
   }
   if (!pendingHostId.empty()) {
      Pelion::Format(writer, "%1newHostId: %2\n", inner, pendingHostId);
   }
   if (versionsPending) {
      Pelion::Format(writer, "%1version change pending:", inner);
      for (size_t i = 0; i < ElectionDatagram::kVersionCount; ++i) {
         // Zero marks a slot without a pending change, so only the others are printed.
         if (pendingVersions[i] != 0) {
            Pelion::Format(writer, "%1newVersion[%2]: %3", inner, kVersionNames[i],
                           pendingVersions[i]);
         }
      }
   }
   for (size_t i = 0; i < ElectionDatagram::kVersionCount; ++i) {
      Pelion::Format(writer, "%1version[%2]: %3\n", inner, kVersionNames[i], versions[i]);
   }
   Pelion::Format(writer, "%1SendToList:\n", inner);
   for (const Pelion::Ref<SendToInfo>& destination : destinations) {
      Pelion::Format(writer, "%1%2\n", inner + "   ", destination->GetIp());
   }
}

} // namespace Csi::Cluster
