// HA event de-duplication by change tag.
#include "qor/common/QorRuvoEventManager.h"

#include "gen/tovan/event/Event.h"
#include "gen/tovan/event/EventEx.h"
#include "ostra/Type.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/StringUtil.h"
#include "pelion/main/Alerts.h"
#include "qor/common/QorRuvoLog.h"

#include <vector>

namespace {

using QorRuvo::LogAt;

// Logs the message at `level` and raises it as an alert.
template <typename... Args>
void LogAndAlert(int32_t level, const char* format, const Args&... args) {
   // The level can suppress this log line but not the alert, which is raised below whatever the
   // logger's level is.
   LogAt(level, format, args...);
   const std::string text = Pelion::FormatString(format, args...);
   Pelion::Service::RaiseAlert(text.c_str(), __FILE__, __LINE__);
}

} // namespace

// The 10 is an initial bucket count for the hash map, not a limit on the number of hosts.
QorRuvoEventManager::QorRuvoEventManager(bool lossCheckEnabled)
    : hosts(10), lossCheckEnabled(lossCheckEnabled) {}

bool QorRuvoEventManager::ParseChangeTag(Tovan::Event::Event* event, std::string& hostId,
                                         int32_t& version, int32_t& key) {
   // An EventEx carries its own event type id, which is more telling than its class name. The name
   // is used just for the error message.
   const auto* extended = dynamic_cast<const Tovan::Event::EventEx*>(event);
   const std::string name =
       extended != nullptr ? extended->GetEventTypeId() : event->GetType()->GetName();
   // The tag is copied out because the event's own tag may be reset below. An absent tag becomes
   // an empty string, which the split then rejects.
   const std::string tag = event->GetChangeTag().GetValue(); // "" when absent
   const char* invalid = "%1 Invalid change tag for event %2: %3 - skipping event";
   const char* method = "[QorRuvoEventManager::ParseChangeTag]";

   if (!SplitChangeTag(tag, hostId, version, key)) {
      LogAndAlert(Pelion::Service::kLogError, invalid, method, name, tag);
      return false;
   }
   // The tag is removed only after a successful parse, so an event with an invalid tag keeps it.
   // Parsing the same event a second time in this mode fails, because the tag is gone.
   if (lossCheckEnabled) {
      event->ResetChangeTag();
   }
   return true;
}

bool QorRuvoEventManager::SplitChangeTag(const std::string& tag, std::string& hostId,
                                         int32_t& version, int32_t& key) {
   std::vector<std::string> pieces;
   // "h7:3:12" gives host "h7", version 3 and key 12. A host id that itself contains a colon
   // yields too many pieces and is refused.
   if (Pelion::StringUtil::Tokenize(tag, pieces, ":") != 3) {
      return false;
   }
   hostId = pieces[0];
   try {
      version = Pelion::StringUtil::ToInt32(pieces[1]);
      key = Pelion::StringUtil::ToInt32(pieces[2]);
   } catch (const Pelion::Exception&) {
      return false;
   }
   return true;
}

// An unknown host gives false and leaves both outputs untouched, so they must not be read in that
// case.
bool QorRuvoEventManager::GetHostVersion(const std::string& hostId, int32_t& version,
                                         int32_t& key) const {
   auto it = hosts.find(hostId);
   if (it == hosts.end()) {
      return false;
   }
   version = it->second.version;
   key = it->second.key;
   return true;
}

// Overwrites the stored pair without comparing it to the old one, so it can also move a host
// backwards. No gap check runs here, unlike in UpdateHostVersion.
void QorRuvoEventManager::SetHostVersion(int32_t version, int32_t key, const std::string& hostId) {
   hosts[hostId] = HostVersion{version, key};
}

bool QorRuvoEventManager::IsEventDuplicate(HostVersionMap& newestInBatch,
                                           HostVersionMap& oldestInBatch,
                                           HostSet& currentVersionHosts, int32_t currentVersion,
                                           int32_t currentKey, int32_t version, int32_t key,
                                           const std::string& hostId) {
   // Within one version a key at or below the stored one has been seen: with (3,10) stored, (3,10)
   // is a duplicate and (3,11) is not. The host is noted before the key test, so even a duplicate
   // marks that the batch has reached the current version.
   if (version == currentVersion) {
      currentVersionHosts.insert(hostId);
      if (key <= currentKey) {
         LogAt(Pelion::Service::kLogVerbose,
               "%1 Ignoring event which we've seen before from host %2: currentVersion=%3, "
               "version=%4, currentKey=%5, newKey=%6",
               "[QorRuvoEventManager::IsEventDuplicate]", hostId, currentVersion, version,
               currentKey, key);
         return true;
      }
   } else if (currentVersionHosts.count(hostId) != 0) {
      LogAt(Pelion::Service::kLogVerbose,
            "%1 Ignoring event from host %2 with version %3 since it comes before current "
            "version %4",
            "[QorRuvoEventManager::IsEventDuplicate]", hostId, version, currentVersion);
      return true;
   }

   const HostVersion event{version, key};
   auto oldest = oldestInBatch.find(hostId);
   // The recorded oldest event is the one accepted just before this one for the host, and is
   // therefore the later of the two. The gap check must read it before it is replaced below.
   if (oldest != oldestInBatch.end()) {
      if (lossCheckEnabled) {
         CheckForMissingEvents(hostId, event, oldest->second);
      }
      oldest->second = event;
   } else {
      // With newest-first order the first accepted event is the newest of its host. It is also the
      // oldest so far, and just that entry moves on with later events.
      oldestInBatch[hostId] = event;
      newestInBatch[hostId] = event;
   }
   return false;
}

// Closes the gap between batches, while IsEventDuplicate checks the gaps inside one. With (3,10)
// stored and 13 as the oldest key of version 3 in the batch, keys 11 and 12 are reported. The
// check needs the old stored pair, so it runs before the overwrite.
void QorRuvoEventManager::UpdateHostVersion(const HostVersionMap& oldestInBatch,
                                            const HostVersion& newest, const std::string& hostId) {
   // The calling order always has both entries; should one be missing, the gap check is
   // skipped and the newest pair is still stored.
   auto stored = hosts.find(hostId);
   auto oldest = oldestInBatch.find(hostId);
   if (lossCheckEnabled && stored != hosts.end() && oldest != oldestInBatch.end()) {
      CheckForMissingEvents(hostId, stored->second, oldest->second);
   }
   hosts[hostId] = newest;
}

void QorRuvoEventManager::CleanUp(const std::string& hostId) {
   const char* method = "[QorRuvoEventManager::CleanUp]";
   if (hostId.empty()) {
      LogAt(Pelion::Service::kLogVerbose,
            "%1 Clearing out all the event tracking history since the host has transitioned "
            "to a non-master state",
            method);
      hosts.clear();
   } else if (hosts.erase(hostId) != 0) {
      LogAt(Pelion::Service::kLogVerbose, "%1 Clearing out event tracking history for hostId %2",
            method, hostId);
   } else {
      LogAt(Pelion::Service::kLogVerbose, "%1 Cannot find hostId %2", method, hostId);
   }
}

void QorRuvoEventManager::CheckForMissingEvents(const std::string& hostId,
                                                const HostVersion& earlier,
                                                const HostVersion& later) {
   // Within one version the keys strictly between the two are counted: 5 then 9 gives 9 - 1 - 5 =
   // 3. Equal or adjacent keys give none. The 64-bit arithmetic keeps the subtraction from
   // overflowing at the ends of the key range.
   int64_t lost = 0;
   if (earlier.version == later.version) {
      if (int64_t(earlier.key) < int64_t(later.key) - 1) {
         lost = int64_t(later.key) - 1 - earlier.key;
      }
   } else if (later.key != 0) {
      lost = later.key;
   }
   if (lost == 0) {
      return;
   }
   LogAndAlert(Pelion::Service::kLogWarning,
               "%1 %2 event(s) have been lost from host %3: earlierVersion=%4, laterVersion=%5, "
               "earlierKey=%6, laterKey=%7",
               "[QorRuvoEventManager::CheckForMissingEvents]", lost, hostId, earlier.version,
               later.version, earlier.key, later.key);
}
