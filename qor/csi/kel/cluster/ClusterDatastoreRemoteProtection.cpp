// Protection changes through the slave that holds the datastore for the master: the master
// sends its batch (21), the slave writes it into the file it holds and answers (22).
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/ProtectionChangeMessages.h"

#include <cerrno>
#include <limits>

namespace Csi::Cluster {

namespace {

using Pelion::Optional;
using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

using Change = ClusterDatastore::VmProtectionChange;

void WriteOptional(std::ostream& text, const Optional<int64_t>& value) {
   text << ' ' << (value.IsSet() ? 1 : 0);
   if (value.IsSet()) {
      text << ' ' << *value;
   }
}

// False when the stream failed.
bool ReadOptional(std::istream& in, Optional<int64_t>& out) {
   int isSet = 0;
   in >> isSet;
   if (in && isSet != 0) {
      int64_t value = 0;
      in >> value;
      out = value;
   }
   return static_cast<bool>(in);
}

} // namespace

bool ClusterDatastore::WriteProtectedListRemotely(const std::vector<Pelion::Ref<Change>>& changes) {
   std::vector<Pelion::Ref<RemoteUpdate>> updates;
   for (const auto& change : changes) {
      if ((change->flags & Change::kProtect) != 0) {
         Pelion::Ref<VmProtectionState> state;
         uint32_t slot = kNoSlot;
         bool changed = false;
         if (!StartProtect(*change, state, slot, changed)) {
            LogAt(kLogWarning, "Failed to protect VM %1", change->cfgPath);
            // Refused for good, as in a local batch: dropped, not left to stop every batch.
            QorLocker hold(*datastoreLock);
            const auto pending = protectUpdateMap.find(change->cfgPath);
            if (pending != protectUpdateMap.end() && pending->second == change) {
               protectUpdateMap.erase(pending);
            }
            continue;
         }
         if (slot == kNoSlot) {
            QorLocker hold(*datastoreLock);
            FinishProtect(change, state, kNoSlot, changed);
         } else {
            updates.push_back(new RemoteUpdate(change.Get(), state.Get(), slot, changed));
         }
      } else {
         uint32_t slot = kNoSlot;
         StartUnprotect(*change, slot);
         if (slot == kNoSlot) {
            QorLocker hold(*datastoreLock);
            FinishUnprotect(change, kNoSlot);
         } else {
            updates.push_back(new RemoteUpdate(change.Get(), nullptr, slot, false));
         }
      }
   }
   if (updates.empty()) {
      return false;
   }
   QorLocker hold(*datastoreLock);
   if (!_protectedListInfo) {
      return false;
   }
   std::ostringstream text;
   Csi::WriteString(path, text);
   text << ' ' << (IsRetryIo() ? 1 : 0) << ' ' << _protectedListInfo->slots.size() << ' '
        << updates.size();
   for (const auto& update : updates) {
      text << ' ';
      Csi::WriteString(update->change->cfgPath, text);
      text << ' ' << update->slot << ' ' << (update->state ? 1 : 0) << ' '
           << update->change->version;
      if (update->state) {
         WriteOptional(text, update->state->memReservation);
         WriteOptional(text, update->state->cpuReservation);
         WriteOptional(text, update->state->staticMemOverhead);
         WriteOptional(text, update->state->GlintCacheReservation);
      }
   }
   if (_slave) {
      LogAt(kLogVerbose, "Sending update to %1 for %2", _slave->GetHostId(), path);
   }
   _protectedListInfo->remoteUpdateList = updates;
   if (!StartRemoteIO()) {
      if (_protectedListInfo) {
         _protectedListInfo->remoteUpdateList.clear();
      }
      return false;
   }
   std::string failure;
   if (!_slave) {
      failure = "_slave is null";
   } else {
      try {
         Pelion::Ref<ClusterDatastore> self(this);
         remoteProtectionHold =
             remoteProtection.Begin(2 * owner.GetDatastoreSettings().lockIOTimeoutUs,
                                    [self] { self->RemoteProtectionTimedOut(); });
         _slave->Send(MakeTextMessage(kProtectionChangeMsgType, text.str()));
         return true;
      } catch (const std::exception& e) {
         failure = e.what();
      } catch (...) {
         // Whatever failed, no batch is under way: its I/O ends here, not at a deadline.
         failure = "not a standard exception";
      }
   }
   LogAt(kLogVerbose, "Failed sending request to slave: %1", failure);
   remoteProtectionHold = Csi::UnderWay::Hold();
   _protectedListInfo->remoteUpdateList.clear();
   AbortRemoteIO();
   return false;
}

void ClusterDatastore::SlaveProtectedListWriteComplete(MsgConnection* connection,
                                                       std::istream& in) {
   static const char* const kTag = "[ClusterDatastore::SlaveProtectedListWriteComplete]";
   QorLocker hold(*datastoreLock);
   if (!_slave) {
      LogAt(kLogError, "%1 No slave", kTag);
      return;
   }
   if (_slave->GetConnection() != connection) {
      LogAt(kLogError, "%1 Slave mismatch", kTag);
      return;
   }
   Pelion::Ref<RemoteMountHost> host;
   if (!GetMountHost(_slave->GetHostId(), host)) {
      LogAt(kLogError, "%1 Slave %2 no longer mounts datastore %3", kTag, _slave->GetHostId(),
            path);
      return;
   }
   if (!_protectedListInfo) {
      return;
   }
   // Only the reply that ends the batch under way counts: one past the deadline finds its
   // I/O ended already.
   if (!remoteProtection.End()) {
      LogAt(kLogWarning, "%1 Reply from %2 for datastore %3 with no batch under way - dropped",
            kTag, _slave->GetHostId(), path);
      return;
   }
   std::vector<Pelion::Ref<RemoteUpdate>> updates;
   updates.swap(_protectedListInfo->remoteUpdateList);
   LogAt(kLogVerbose, "%1 From %2 remoteUpdateList %3", kTag, _slave->GetHostId(), updates.size());
   int status = 0;
   int32_t error = 0;
   long long good = 0;
   in >> status;
   if (in && status == 1) {
      good = static_cast<long long>(updates.size());
   } else {
      // A reply that cannot be read counts as one that handled nothing.
      status = 0;
      in >> error >> good;
      if (!in) {
         good = 0;
      }
      if (error != 0) {
         LogAt(kLogVerbose, "%1 Slave %2 returned error %3", kTag, _slave->GetHostId(), error);
      }
      if (good < 0 || good >= static_cast<long long>(updates.size())) {
         LogAt(kLogWarning, "%1 Bad good count (%2, %3) from protection change reply", kTag, good,
               updates.size());
      }
   }
   for (size_t i = 0; i < updates.size(); ++i) {
      const RemoteUpdate& update = *updates[i];
      if (static_cast<long long>(i) < good) {
         LogAt(kLogVerbose, "%1 Protection change complete for %2", kTag, update.change->cfgPath);
         if (update.state) {
            FinishProtect(update.change, update.state, update.slot, update.changed);
         } else {
            FinishUnprotect(update.change, update.slot);
         }
      } else {
         LogAt(kLogVerbose, "%1 Protection change failed for %2", kTag, update.change->cfgPath);
      }
   }
   RecordIOResult(error, host.Get());
   if (status == 0) {
      releasePending = true;
   }
   FinishRemoteIO();
   FinishIO();
}

void ClusterDatastore::RemoteProtectionTimedOut() {
   QorLocker hold(*datastoreLock);
   if (!_protectedListInfo || !_slave) {
      return;
   }
   LogAt(kLogWarning, "%1 No reply from slave %2 for the protection changes of datastore %3",
         "[ClusterDatastore::RemoteProtectionTimedOut]", _slave->GetHostId(), path);
   // None of the batch is known written: it stays pending for the next acquisition.
   _protectedListInfo->remoteUpdateList.clear();
   Pelion::Ref<RemoteMountHost> host;
   if (GetMountHost(_slave->GetHostId(), host)) {
      RecordIOResult(ETIMEDOUT, host.Get());
   }
   releasePending = true;
   FinishRemoteIO();
   FinishIO();
}

bool ClusterDatastore::BeginRemoteProtectionChange(MsgConnection* connection,
                                                   const Pelion::Ref<MsgStream>& msg) {
   QorLocker hold(*datastoreLock);
   if (!masterConnection || masterConnection.Get() != connection || !_protectedListInfo) {
      LogAt(kLogVerbose, "%1 Failure because message from non-master or unlocked datastore",
            "[ClusterDatastore::BeginRemoteProtectionChange]");
      return false;
   }
   int retry = 0;
   msg->stream >> retry;
   StartIO();
   Pelion::Ref<ClusterDatastore> self(this);
   owner.QueueIoWork(retry == 1, "ProcessProtectionChangeMsg " + path,
                     [self, msg] { self->ProcessProtectionChangeMsg(msg); });
   return true;
}

void ClusterDatastore::ProcessProtectionChangeMsg(const Pelion::Ref<MsgStream>& msg) {
   static const char* const kTag = "[ClusterDatastore::ProcessProtectionChangeMsg]";
   std::istream& in = msg->stream;
   Pelion::Ref<ProtectedListInfo> image;
   size_t tableLength = 0;
   {
      QorLocker hold(*datastoreLock);
      image = _protectedListInfo;
      tableLength = image ? image->slots.size() : 0;
   }
   long long numRecords = -1;
   long long count = -1;
   in >> numRecords >> count;
   // The table grows by at most the batch's new slots; a larger size would ask for memory
   // the list never needs, a smaller one would drop slots.
   if (!in || !image || numRecords < 0 || count < 0 ||
       count > std::numeric_limits<int32_t>::max() ||
       numRecords > static_cast<long long>(tableLength) + count) {
      LogAt(kLogError, "%1 Invalid value for numRecords (%2) or count (%3)", kTag, numRecords,
            count);
      QorLocker hold(*datastoreLock);
      FinishIO();
      return;
   }
   {
      QorLocker hold(*datastoreLock);
      if (static_cast<size_t>(numRecords) > image->slots.size()) {
         image->slots.resize(static_cast<size_t>(numRecords));
      }
   }
   bool status = true;
   int error = 0;
   int32_t good = 0;
   int64_t highest = 0;
   bool writeFailed = false;
   const auto invalid = [&](const char* field) {
      LogAt(kLogError, "%1 Invalid input stream: %2", kTag, field);
      msg->connection->Close();
      QorLocker hold(*datastoreLock);
      FinishIO();
   };
   for (long long i = 0; i < count; ++i) {
      std::string cfgPath;
      in >> std::ws;
      if (!Csi::ReadString(in, cfgPath) || cfgPath.empty()) {
         LogAt(kLogWarning, "%1 Missing cfgPath - dropping request", kTag);
         status = false;
         break;
      }
      long long slot = -1;
      in >> slot;
      if (!in || slot < 0 || slot >= numRecords) {
         LogAt(kLogWarning, "%1 Bad index - dropping request", kTag);
         status = false;
         break;
      }
      int vmProtected = 0;
      in >> vmProtected;
      if (!in) {
         return invalid("vmProtected");
      }
      int64_t version = 0;
      in >> version;
      if (!in) {
         return invalid("version");
      }
      if (i == 0 || version > highest) {
         highest = version;
      }
      const uint32_t index = static_cast<uint32_t>(slot);
      if (vmProtected != 0) {
         Optional<int64_t> mem, cpu, overhead, flash;
         if (!ReadOptional(in, mem)) {
            return invalid("memReservation");
         }
         if (!ReadOptional(in, cpu)) {
            return invalid("cpuReservation");
         }
         if (!ReadOptional(in, overhead)) {
            return invalid("staticMemOverhead");
         }
         if (!ReadOptional(in, flash)) {
            return invalid("GlintCacheReservation");
         }
         Pelion::Ref<VmProtectionState> state(
             new VmProtectionState(version, mem, cpu, overhead, flash));
         error = WriteProtect(cfgPath, *state, index);
         if (error != 0) {
            LogAt(kLogWarning, "%1 Failed to protect vm %2", kTag, cfgPath);
            writeFailed = true;
            break;
         }
         QorLocker hold(*datastoreLock);
         image->slots[index] = state;
         image->pathMap[cfgPath] = index;
      } else {
         error = ClearProtectedListSlot(*image->file, index);
         if (error != 0) {
            LogAt(kLogWarning, "%1 Failed to unprotect vm %2", kTag, cfgPath);
            writeFailed = true;
            break;
         }
         LogAt(kLogVerbose, "%1 unprotected vm %2 at index %3", kTag, cfgPath, index);
         QorLocker hold(*datastoreLock);
         image->pathMap.erase(cfgPath);
         image->slots[index] = nullptr;
      }
      ++good;
   }
   if (writeFailed) {
      // The records before the failed one are on disk, the rest are not: the master must
      // keep those pending.
      status = false;
   } else if (good > 0) {
      int headerError = UpdateOnDiskVersion(highest);
      if (headerError == 0) {
         headerError = GetClusterFileIO()->Fsync(*image->file);
         if (headerError != 0) {
            LogAt(kLogWarning,
                  "%1 Failed to sync protected list file for datastore %2 - master will release "
                  "the datastore",
                  kTag, path);
         }
      }
      if (headerError != 0) {
         good = 0;
         error = headerError;
         status = false;
      }
   }
   Record(error);
   try {
      msg->connection->AsyncWrite(MakeProtectionChangeReply(path, status, error, good));
   } catch (const Pelion::Exception& e) {
      LogAt(kLogVerbose, "%1 Couldn't send reply: %2", kTag, e.what());
   }
   QorLocker hold(*datastoreLock);
   FinishVerifyIO(status);
}

} // namespace Csi::Cluster
