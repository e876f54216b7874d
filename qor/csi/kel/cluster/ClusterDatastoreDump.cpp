// The datastore record's part of the agent's state dump.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "pelion/core/Formatter.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/QorLocker.h"

#include <cstdint>

namespace Csi::Cluster {

namespace {

constexpr const char* kIndent = "   ";

std::string ChangeFlag(uint32_t flags, uint32_t flag, const char* name) {
   return (flags & flag) != 0 ? name : "";
}

} // namespace

void ClusterDatastore::Dump(Pelion::Writer& writer, bool brief, const std::string& prefix) {
   const std::string i1 = prefix + kIndent;
   const std::string i2 = brief ? i1 : i1 + kIndent;
   const std::string i3 = i2 + kIndent;
   const IOError::State errors = GetIOErrorState();
   DumpLocked(writer, brief, prefix, errors);
   if (type != kTypeKessa || !owner.GetDatastoreSettings().dumpKessaMetadata) {
      return;
   }
   // Read without the lock: a hung host agent must not hold up the datastore's checks.
   Pelion::Ref<ProtectedListInfo> records(new ProtectedListInfo("", nullptr));
   int error = 0;
   ReadProtectedListFromKessa(*records, error);
   if (error != 0) {
      return;
   }
   Pelion::Format(writer, "%1Kessa Datastore VM Metadata %2\n", i2, path);
   for (const auto& [cfgPath, slot] : records->pathMap) {
      const VmProtectionState& state = *records->slots[slot];
      Pelion::Format(writer, "%1VM %2 version:%3, generation:%4\n", i3, cfgPath,
                     static_cast<uint64_t>(state.version), state.listGeneration);
   }
}

void ClusterDatastore::DumpLocked(Pelion::Writer& writer, bool brief, const std::string& prefix,
                                  const IOError::State& errors) {
   const std::string i1 = prefix + kIndent;
   const std::string i2 = brief ? i1 : i1 + kIndent;
   const std::string i3 = i2 + kIndent;
   QorLocker hold(*datastoreLock);
   Pelion::Format(writer, "%1Datastore @ path %2\n", prefix, path);
   Pelion::Format(writer, "%1locked=%2 acquiring=%3 release=%4", i1,
                  static_cast<bool>(_protectedListInfo), acquiring.IsUnderWay(), releasePending);
   if (!brief || lastAcquireTryTime != 0) {
      Pelion::Format(writer, " lastAcquireTryTime=%1", static_cast<int64_t>(lastAcquireTryTime));
   }
   writer.Write("\n", 1);
   const Pelion::Ref<Pelion::StringWriter> parts = Pelion::NewStringWriter();
   if (!brief || errors.ioError != 0) {
      Pelion::Format(*parts, "ioError=%1 ", errors.ioError);
   }
   if (!brief || errors.ioFailTime != 0) {
      Pelion::Format(*parts, "ioFailTime=%1 ", errors.ioFailTime);
   }
   if (!brief || errors.lastIOError != 0) {
      Pelion::Format(*parts, "lastIOError=%1 ", errors.lastIOError);
   }
   if (!brief || errors.lastIOFailTime != 0) {
      Pelion::Format(*parts, "lastIOFailTime=%1 ", errors.lastIOFailTime);
   }
   if (parts->GetLength() != 0) {
      Pelion::Format(writer, "%1%2\n", i1, parts->GetString());
   }
   if (!_ioFailSlave.empty() || !_ioSuccessSlave.empty()) {
      Pelion::Format(writer, "%1 _ioFailSlave=%2 _ioSuccessSlave=%3\n", i1, _ioFailSlave,
                     _ioSuccessSlave);
   }
   if (!brief) {
      Pelion::Format(writer, "%1mountHosts:\n", i1);
      if (mountedLocally) {
         Pelion::Format(writer, "%1Mounted locally: accessible=%2\n", i2, accessible);
      }
      for (const auto& [hostId, host] : mountHosts) {
         Pelion::Format(
             writer, "%1%2(%3): hbCheckInProgress %4 isAccessible %5 ioFailTime %6 ioErr %7\n", i2,
             hostId, host->slave ? SlaveStateToString(host->slave->GetState()) : "n/a",
             host->hbCheck.IsUnderWay(), host->isAccessible, host->ioFailTime, host->ioErr);
      }
   }
   if (_protectedListInfo) {
      const ProtectedListInfo& image = *_protectedListInfo;
      Pelion::Format(writer, "%1protected list @ %2:\n", i1, image.path);
      Pelion::Format(writer, "%1ioCount=%2 trackingProtectionChanges=%3\n", i2, image.ioCount,
                     image.trackingProtectionChanges);
      if (_slave) {
         Pelion::Format(writer, "%1Proxying datastore through slave %2\n", i2, _slave->GetHostId());
      }
      if (masterConnection) {
         Pelion::Format(writer, "%1Proxying datastore for master %2\n", i2,
                        masterConnection->GetPeerId());
      }
      if (!brief) {
         Pelion::Format(writer, "%1protectedList:\n", i2);
         for (const auto& [cfgPath, slot] : image.pathMap) {
            Pelion::Format(writer, "%1[%2] index=%3\n", i3, cfgPath, slot);
         }
      }
      if (image.trackingProtectionChanges) {
         for (const auto& [name, set] :
              {std::pair{"protectedChangeSet", &image.protectedChangeSet},
               std::pair{"unprotectedChangeSet", &image.unprotectedChangeSet}}) {
            if (!set->empty()) {
               Pelion::Format(writer, "%1%2:\n", i2, name);
               for (const std::string& cfgPath : *set) {
                  Pelion::Format(writer, "%1%2\n", i3, cfgPath);
               }
            }
         }
      }
   }
   if (!protectUpdateMap.empty()) {
      Pelion::Format(writer, "%1protectUpdateMap:\n", i2);
      for (const auto& [cfgPath, change] : protectUpdateMap) {
         const uint32_t flags = change->flags;
         Pelion::Format(writer, "%1%2: %3 %4 %5 %6\n", i3, cfgPath,
                        ChangeFlag(flags, VmProtectionChange::kProtect, "PROTECTED"),
                        ChangeFlag(flags, VmProtectionChange::kUnprotect, "UNPROTECTED"),
                        ChangeFlag(flags, VmProtectionChange::kVerify, "VERIFY"),
                        ChangeFlag(flags, VmProtectionChange::kKessaRetry, "KESSA_RETRY"));
      }
   }
}

} // namespace Csi::Cluster
