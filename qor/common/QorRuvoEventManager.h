// De-duplication of HA events by their change tags "hostId:version:key".
#pragma once

#include "pelion/core/ObjectImpl.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Tovan::Event {
class Event;
}

// Remembers, per host, the version and key of the newest accepted event and answers whether a
// new one is a duplicate; with loss checking it also reports gaps in a host's keys. Written for
// batches processed newest first. Not locked: callers serialise every call.
class QorRuvoEventManager : public Pelion::ObjectImpl {
public:
   struct HostVersion {
      int32_t version = 0;
      int32_t key = 0;
   };
   using HostVersionMap = std::unordered_map<std::string, HostVersion>;
   using HostSet = std::unordered_set<std::string>;

   // With loss checking, gaps are reported and a parsed change tag is removed from its event.
   explicit QorRuvoEventManager(bool lossCheckEnabled);

   // False, after an error and an alert, unless the tag has exactly three non-empty pieces with
   // a decimal version and key; outputs written before a bad piece keep their values.
   bool ParseChangeTag(Tovan::Event::Event* event, std::string& hostId, int32_t& version,
                       int32_t& key);
   // The same test of a tag's text, silent: false unless it has the three pieces.
   static bool SplitChangeTag(const std::string& tag, std::string& hostId, int32_t& version,
                              int32_t& key);

   bool GetHostVersion(const std::string& hostId, int32_t& version, int32_t& key) const;
   void SetHostVersion(int32_t version, int32_t key, const std::string& hostId);

   // The batch containers belong to the caller, empty at the start of each batch; currentVersion
   // and currentKey are the pair stored for the host. An accepted event is recorded in the
   // batch.
   bool IsEventDuplicate(HostVersionMap& newestInBatch, HostVersionMap& oldestInBatch,
                         HostSet& currentVersionHosts, int32_t currentVersion, int32_t currentKey,
                         int32_t version, int32_t key, const std::string& hostId);

   // Ends a batch for one host: its stored pair becomes `newest`.
   void UpdateHostVersion(const HostVersionMap& oldestInBatch, const HostVersion& newest,
                          const std::string& hostId);

   // An empty id forgets every host.
   void CleanUp(const std::string& hostId);

   // Warns and raises an alert when keys between the two events were never seen.
   void CheckForMissingEvents(const std::string& hostId, const HostVersion& earlier,
                              const HostVersion& later);

private:
   HostVersionMap hosts;
   const bool lossCheckEnabled;
};
