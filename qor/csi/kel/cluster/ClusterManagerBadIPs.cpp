// The bad peer addresses: why each is bad (untrusted certificate, failed connects) and for how
// long.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "lib/log/panic.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Formatter.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

#include <algorithm>

namespace Csi::Cluster {

using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

namespace {

constexpr uint64_t kUsPerSecond = 1000000;

const char* ReasonName(int32_t reason) {
   switch (reason) {
   case 0:
      return "Invalid Credentials";
   case 1:
      return "Unreachable IP";
   default:
      NOT_REACHED();
   }
}

bool ValidReason(int32_t reason) {
   return reason == 0 || reason == 1;
}

} // namespace

// Bad for a fixed time after the latest certificate failure, however few failures there were. An
// expired mark stays in its slot, so firstTime and warned still cover the whole run of failures
// until RemoveBadIP or an eviction clears it.
class ClusterManagerImpl::InvalidCredentialsIP : public BadIPTypeEntry {
public:
   using BadIPTypeEntry::BadIPTypeEntry;

   int IsBadIP(const std::string& address, uint64_t now) override {
      if (now - lastTime <= uint64_t(owner.settings.hostBlacklistTimeUs)) {
         return 1;
      }
      LogAt(kLogVerbose, "%1 %2 has been in bad ip map long enough so declaring good",
            "[ClusterManagerImpl::InvalidCredentialsIP::IsBadIP]", address);
      // Zero, not 2: the address passes, but IsBadIP of the manager keeps the slot.
      return 0;
   }
   void SetBadIP(const std::string& address, uint64_t now) override {
      static const char* const kTag = "[ClusterManagerImpl::InvalidCredentialsIP::SetBadIP]";
      LogAt(kLogVerbose, "%1 Blacklisting ip address %2 for %3 seconds", kTag, address,
            owner.settings.hostBlacklistTimeUs / int64_t(kUsPerSecond));
      // Measured from the first failure, not the latest. Warned once per slot; a slot made anew
      // after removal can warn again.
      if (!warned && now - firstTime >= uint64_t(owner.settings.badHostLogThresholdUs)) {
         LogAt(kLogWarning, "%1 IP %2 has had invalid credentials for more than %3 seconds", kTag,
               address, owner.settings.badHostLogThresholdUs / int64_t(kUsPerSecond));
         warned = true;
      }
   }
   void DumpLine(Pelion::Writer& writer, const std::string& prefix, uint64_t now) override {
      Pelion::Format(writer, "%1Invalid Credentials for %2 seconds, last time %3 seconds ago\n",
                     prefix, (now - firstTime) / kUsPerSecond, (now - lastTime) / kUsPerSecond);
   }

private:
   bool warned = false;
};

// Bad only after enough failed connects. The verdicts are 1 for bad, 0 for not bad and 2 for
// expired, which asks the caller to remove the slot.
class ClusterManagerImpl::UnreachableIP : public BadIPTypeEntry {
public:
   using BadIPTypeEntry::BadIPTypeEntry;

   int IsBadIP(const std::string& address, uint64_t now) override {
      if (now - lastTime <= uint64_t(owner.settings.maxUnreachableIPTimeUs)) {
         // With a threshold of 3, the second mark still gives 0 and the third gives 1. Each mark
         // renews the window, so failures spaced closer than it keep adding up.
         return count >= uint64_t(owner.settings.unreachableIPCountThreshold) ? 1 : 0;
      }
      LogAt(kLogVerbose, "%1 %2 seconds since IP %3 declared bad - removing from bad ip map",
            "[ClusterManagerImpl::UnreachableIP::IsBadIP]", (now - lastTime) / kUsPerSecond,
            address);
      // Removal also drops the count, so the next failure starts again at 1.
      return 2;
   }
   void SetBadIP(const std::string&, uint64_t) override {}
   void DumpLine(Pelion::Writer& writer, const std::string& prefix, uint64_t now) override {
      Pelion::Format(writer, "%1Unreachable for %2 seconds, last time %3 seconds ago\n", prefix,
                     (now - firstTime) / kUsPerSecond, (now - lastTime) / kUsPerSecond);
   }
};

void ClusterManagerImpl::AddBadIP(const std::string& address, int32_t reason) {
   if (!ValidReason(reason)) {
      NOT_REACHED();
   }
   QorLocker hold(*badIPLock);
   const uint64_t now = Pelion::System::GetMonotonicTime();
   // Only a new address can grow the map, so marking a known one evicts nothing even when the map
   // is full.
   if (badIps.size() >= kMaxBadIps && badIps.count(address) == 0) {
      DropLeastRecentBadIP();
   }
   Pelion::Ref<BadIPEntry>& entry = badIps[address];
   if (!entry) {
      entry = new BadIPEntry();
   }
   Pelion::Ref<BadIPTypeEntry>& slot = entry->slots[reason];
   if (!slot) {
      if (reason == 0) {
         slot = new InvalidCredentialsIP(*this, now);
      } else {
         slot = new UnreachableIP(*this, now);
      }
      // The entry's count is the number of filled slots, which RemoveBadIPType uses to know when
      // the entry is empty. The slot's own count below is the number of marks.
      ++entry->count;
   }
   ++slot->count;
   slot->SetBadIP(address, now);
   slot->lastTime = now;
   LogAt(kLogVerbose, "%1 IP %2 marked bad for reason %3", "[ClusterManagerImpl::AddBadIP]",
         address, ReasonName(reason));
}

void ClusterManagerImpl::RemoveBadIP(const std::string& address, int32_t reason) {
   if (!ValidReason(reason)) {
      NOT_REACHED();
   }
   QorLocker hold(*badIPLock);
   auto found = badIps.find(address);
   if (found != badIps.end() && found->second->slots[reason]) {
      RemoveBadIPType(found, reason);
   }
}

// Reason 0 is tried first and wins when both apply. The reason argument is written only when the
// result is true.
bool ClusterManagerImpl::IsBadIP(const std::string& address, int32_t& reason) {
   QorLocker hold(*badIPLock);
   auto found = badIps.find(address);
   if (found == badIps.end()) {
      return false;
   }
   const uint64_t now = Pelion::System::GetMonotonicTime();
   // The entry may go away with its last reason: keep it while its slots are read.
   const Pelion::Ref<BadIPEntry> entry = found->second;
   for (int32_t each = 0; each < 2; ++each) {
      if (!entry->slots[each]) {
         continue;
      }
      const int verdict = entry->slots[each]->IsBadIP(address, now);
      if (verdict == 1) {
         reason = each;
         return true;
      }
      if (verdict == 2) {
         RemoveBadIPType(found, each);
         // The removal may have erased the map node and left the iterator dangling. If the lookup
         // now gives end(), the entry had no other filled slot, so the loop does not use it again.
         found = badIps.find(address);
      }
   }
   return false;
}

// Called with badIPLock held. An address ranks by the later of its two marks, so one old reason
// does not evict an address that failed again recently.
void ClusterManagerImpl::DropLeastRecentBadIP() {
   auto lastMarked = [](const BadIPEntry& entry) {
      uint64_t last = 0;
      for (const Pelion::Ref<BadIPTypeEntry>& slot : entry.slots) {
         if (slot) {
            last = std::max(last, slot->lastTime);
         }
      }
      return last;
   };
   auto oldest = std::min_element(badIps.begin(), badIps.end(), [&](const auto& a, const auto& b) {
      return lastMarked(*a.second) < lastMarked(*b.second);
   });
   if (oldest == badIps.end()) {
      return;
   }
   LogAt(kLogVerbose, "%1 Too many bad IPs (%2): forgetting %3, marked least recently",
         "[ClusterManagerImpl::AddBadIP]", badIps.size(), oldest->first);
   badIps.erase(oldest);
}

size_t ClusterManagerImpl::GetBadIPCount() {
   QorLocker hold(*badIPLock);
   return badIps.size();
}

// Needs badIPLock held and a filled slot, or the count would go wrong. The position may be invalid
// afterwards, which is why the address is logged first.
void ClusterManagerImpl::RemoveBadIPType(BadIpMap::iterator position, int32_t reason) {
   LogAt(kLogVerbose, "%1 IP %2 no longer bad for reason %3",
         "[ClusterManagerImpl::RemoveBadIPType]", position->first, ReasonName(reason));
   position->second->slots[reason] = nullptr;
   if (--position->second->count == 0) {
      badIps.erase(position);
   }
}

} // namespace Csi::Cluster
