// The datastore record's heartbeat checks of slaves the master no longer hears: the slaves'
// heartbeat files (or the ORFS heartbeat region) and power-on lists, read here or through a
// slave that mounts the datastore.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "ostra/Array.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/SystemError.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/ClusterDirectory.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/OrfsUtils.h"
#include "qor/csi/kel/cluster/ReadHeartbeatMessages.h"
#include "qor/csi/kel/msgLib/Msg.h"

#include <cerrno>
#include <sstream>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using Pelion::System::GetErrorText;
using Pelion::System::GetMonotonicTime;

// A power-on list read through a slave crosses in one agent message.
constexpr uint64_t kPowerOnListMaxBytes = MsgLib::kMaxMsgLength;

bool IsPartitioned(const ClusterSlave& slave) {
   return slave.GetState() == ClusterSlave::SlaveState::Partitioned;
}

// An unreachable host's list is read too: a master that took over from that host knows its
// VMs from nowhere else.
bool ReadsPowerOnList(const ClusterSlave& slave) {
   return IsPartitioned(slave) || slave.GetState() == ClusterSlave::SlaveState::KELUnreachable;
}

} // namespace

// Decides when the list is read again after a successful read. For a partitioned slave the file's
// time is kept, so CheckPowerOnList answers "unchanged" until the host rewrites it. For an
// unreachable slave the check time goes back to 0 and the kept file time is left as it was, so the
// list is due again on the next pass instead of after the full interval.
void ClusterDatastore::HeartbeatSlave::RecordPowerOnListRead(uint64_t modTime) {
   if (IsPartitioned(*slave)) {
      powerOnListModTime = modTime;
   } else {
      lastPowerOnListCheck = 0;
   }
}

// Registers the slave for checking and returns how many slaves this datastore now checks, 0 for
// Kessa. Registering a host ID again replaces its record, so its last timestamp and list times
// start afresh.
size_t ClusterDatastore::StartHBDatastoreChecking(ClusterSlave& slave) {
   static const char* const kTag = "[ClusterDatastore::StartHBDatastoreChecking]";
   if (type == kTypeKessa) {
      LogAt(kLogError, "%1 No HB Datastore Checking for Kessa datastore %2", kTag, path);
      return 0;
   }
   const ClusterDatastoreSettings settings = owner.GetDatastoreSettings();
   std::string uuidMac;
   const Pelion::Ref<OrfsUtils> orfs = GetOrfsUtils();
   // Without the utilities the slave is known by the MACs of its host record.
   if (type == kTypeOrfs && slave.HasHostUuid() && orfs) {
      // Looked up before datastoreLock is taken, so a slow lookup holds up no other user of this
      // record. If uuidMac stays empty, the host record's MACs are used below.
      orfs->GetMacAddrFromUUID(slave.GetHostUuid(), uuidMac);
   }
   QorLocker hold(*datastoreLock);
   LogAt(kLogVerbose, "%1 path %2 slave %3", kTag, path, slave.GetHostId());
   Pelion::Ref<HeartbeatSlave> checked(new HeartbeatSlave(&slave));
   hbSlaves[slave.GetHostId()] = checked;
   if (type == kTypeOrfs) {
      if (!uuidMac.empty()) {
         LogAt(kLogVerbose, "%1 slave %2 uuid.mac %3", kTag, slave.GetHostId(), uuidMac);
         // This is a second record for the same slave. On ORFS the last timestamp lives in the
         // record found by MAC, while the power-on list times and the set of MACs live in the one
         // found by host ID.
         hbSlavesByMac[uuidMac] = new HeartbeatSlave(&slave);
         checked->macs.insert(uuidMac);
      } else if (slave.GetHostInfo()) {
         bool first = true;
         for (const std::string& mac : slave.GetHostInfo()->GetMac()->GetElements()) {
            LogAt(kLogVerbose, "%1 slave %2 mac %3", kTag, slave.GetHostId(), mac);
            // Further MACs get their own record because a timestamp may only be compared with
            // earlier ones of the same slot. If two MACs shared one, with slots standing at 100
            // and 200, the second slot would differ from the stored 100 and the slave would look
            // alive though neither slot had moved.
            hbSlavesByMac[mac] =
                first ? checked : Pelion::Ref<HeartbeatSlave>(new HeartbeatSlave(&slave));
            checked->macs.insert(mac);
            first = false;
         }
      }
   }
   const uint64_t now = GetMonotonicTime();
   // A slave connected for at least this long does not wait for the rest of the check interval:
   // with the last check time at 0, the next CheckSlaveHeartbeats passes its interval test.
   if (now - slave.GetConnectTime() >= settings.forceHBCheckSlaveConnectTimeUs) {
      LogAt(kLogVerbose, "%1 Forcing heartbeat check on datastore %2 for slave %3", kTag, path,
            slave.GetHostId());
      lastHbCheckTime = 0;
   }
   return hbSlaves.size();
}

// Undoes StartHBDatastoreChecking and returns the number of slaves left, which tells the caller
// whether the datastore still has any to check. An unknown slave changes nothing. The MAC entries
// go first, because the set naming them belongs to the host record erased after them.
size_t ClusterDatastore::StopHBDatastoreChecking(ClusterSlave& slave) {
   static const char* const kTag = "[ClusterDatastore::StopHBDatastoreChecking]";
   if (type == kTypeKessa) {
      LogAt(kLogError, "%1 No HB Datastore Checking for Kessa datastore %2", kTag, path);
      return 0;
   }
   QorLocker hold(*datastoreLock);
   const auto found = hbSlaves.find(slave.GetHostId());
   if (found != hbSlaves.end()) {
      for (const std::string& mac : found->second->macs) {
         LogAt(kLogVerbose, "%1 slave %2 mac %3", kTag, slave.GetHostId(), mac);
         hbSlavesByMac.erase(mac);
      }
      hbSlaves.erase(found);
   }
   return hbSlaves.size();
}

// Drops every slave at once and tells each that this datastore no longer checks it.
// RemoveHeartbeatDatastore runs inside the loop over hbSlaves, so it must not lead back into
// StopHBDatastoreChecking for this datastore, whose erase would invalidate the iteration.
void ClusterDatastore::StopAllHeartbeatChecks() {
   QorLocker hold(*datastoreLock);
   for (const auto& [hostId, checked] : hbSlaves) {
      checked->slave->RemoveHeartbeatDatastore(path);
   }
   hbSlaves.clear();
   hbSlavesByMac.clear();
}

// Starts at most one pass per check interval and does no heartbeat I/O itself: it either sends a
// request to a slave that mounts the datastore or queues DoCheckHeartbeats for this host. The
// choice is made under datastoreLock, the local reading runs later without it.
void ClusterDatastore::CheckSlaveHeartbeats(uint64_t now) {
   static const char* const kTag = "[ClusterDatastore::CheckSlaveHeartbeats]";
   const ClusterDatastoreSettings settings = owner.GetDatastoreSettings();
   QorLocker hold(*datastoreLock);
   if (now - lastHbCheckTime < settings.heartbeatCheckIntervalUs) {
      return;
   }
   // Set before a host is chosen, so a pass that finds no mount host or fails to send also uses up
   // its interval.
   lastHbCheckTime = now;
   Pelion::Ref<RemoteMountHost> host;
   SelectRemoteSlave(host, true);
   if (!host) {
      LogAt(kLogVerbose, "%1 No mount host found", kTag);
      return;
   }
   if (host->slave) {
      LogAt(kLogVerbose, "%1 Checking heartbeat datastore %2 via slave %3", kTag, path,
            host->slave->GetHostId());
      ReadHeartbeatRequest request{path, IsRetryIo(), KnownHeartbeatValues(), {}};
      for (const auto& checked : GetPowerOnListChecks(now)) {
         request.powerOnLists.push_back(PowerOnListRequest{
             checked->slave->GetHostId(), checked->slave->GetId(), checked->powerOnListModTime});
      }
      try {
         // The mark begins before the message goes out, so the deadline is already set when an
         // answer can arrive. The hold moves to the host record only once Send has returned; if
         // Send throws, it goes out of scope here instead.
         Csi::UnderWay::Hold reading =
             BeginHeartbeatReading(host->hbCheck, host->slave->GetHostId());
         host->slave->Send(MakeReadHeartbeatRequest(request));
         host->hbCheckHold = std::move(reading);
      } catch (const Pelion::Exception& e) {
         LogAt(kLogVerbose, "%1 Error sending message to slave %2: %3",
               "[ClusterDatastore::CheckSlaveHeartbeatsViaSlave]", host->slave->GetHostId(),
               e.what());
      }
      return;
   }
   // Times of 0 mean no error, whenever the process started.
   const uint64_t ioFailTime = GetIOErrorState().ioFailTime;
   // A local reading is not started while another is under way or soon after an I/O failure. With
   // a retry time of 10 s and a failure at 100 s, passes before 110 s are skipped. The separate
   // test for 0 matters just after start: at 5 s, 5 - 0 < 10 would otherwise pass for a recent
   // failure.
   if (localHbCheck.IsUnderWay() ||
       (ioFailTime != 0 && now - ioFailTime < settings.ioRetryTimeUs)) {
      return;
   }
   LogAt(kLogVerbose, "%1 Checking heartbeat datastore %2 on localhost", kTag, path);
   // The queued work holds a reference to this record and a copy of the hold, so both outlive this
   // call until the work has run.
   Pelion::Ref<ClusterDatastore> self(this);
   const Csi::UnderWay::Hold reading = BeginHeartbeatReading(localHbCheck, owner.GetHostId());
   owner.QueueIoWork(IsRetryIo(), "DoCheckHeartbeats " + path,
                     [self, reading] { self->DoCheckHeartbeats(reading); });
}

// Marks a reading as under way and arms its deadline. Half the check interval leaves room to read
// again through HeartbeatReadingTimedOut before the next regular pass: with a 10 s interval, a
// reading silent for 5 s is given up.
Csi::UnderWay::Hold ClusterDatastore::BeginHeartbeatReading(Csi::UnderWay& mark,
                                                            const std::string& hostId) {
   Pelion::Ref<ClusterDatastore> self(this);
   return mark.Begin(owner.GetDatastoreSettings().heartbeatCheckIntervalUs / 2,
                     [self, hostId] { self->HeartbeatReadingTimedOut(hostId); });
}

// Charges the silent host with ETIMEDOUT and starts a new pass at once. Nothing happens if no
// slave is being checked any more or the host is no longer a mount host. The inner block ends
// before CheckSlaveHeartbeats, which takes datastoreLock itself.
void ClusterDatastore::HeartbeatReadingTimedOut(const std::string& hostId) {
   {
      QorLocker hold(*datastoreLock);
      Pelion::Ref<RemoteMountHost> host;
      if (hbSlaves.empty() || !GetMountHost(hostId, host)) {
         return;
      }
      LogAt(kLogWarning, "%1 No heartbeat reading of %2 through %3 - reading again",
            "[ClusterDatastore::HeartbeatReadingTimedOut]", path, hostId);
      if (host->slave) {
         RecordHostResult(ETIMEDOUT, *host);
      } else {
         RecordIOResult(ETIMEDOUT, host.Get());
      }
      lastHbCheckTime = 0;
   }
   CheckSlaveHeartbeats(GetMonotonicTime());
}

// Copies the last timestamps, keyed by MAC on ORFS and by host ID elsewhere, the same keys
// UpdateSlaveHeartbeats looks up. Call it with datastoreLock held; the copy lets the reading go on
// without the lock.
ClusterDatastore::HeartbeatValues ClusterDatastore::KnownHeartbeatValues() {
   HeartbeatValues known;
   for (const auto& [key, checked] : type == kTypeOrfs ? hbSlavesByMac : hbSlaves) {
      known[key] = checked->lastTimestamp;
   }
   return known;
}

// Picks the slaves whose power-on list is due and stamps them as checked straight away. A list
// that then cannot be read therefore waits a full interval. Call it with datastoreLock held.
std::vector<Pelion::Ref<ClusterDatastore::HeartbeatSlave>>
ClusterDatastore::GetPowerOnListChecks(uint64_t now) {
   const uint64_t interval = owner.GetDatastoreSettings().powerOnListCheckIntervalUs;
   std::vector<Pelion::Ref<HeartbeatSlave>> due;
   for (const auto& [hostId, checked] : hbSlaves) {
      if (ReadsPowerOnList(*checked->slave) && now - checked->lastPowerOnListCheck >= interval) {
         checked->lastPowerOnListCheck = now;
         due.push_back(checked);
      }
   }
   return due;
}

// Does the local reading in turns: copy state under datastoreLock, read files without it, then
// take it again to store results. A hung read must not hold the lock, since
// HeartbeatReadingTimedOut needs it to move the reading elsewhere. The last error found becomes
// the result of the whole pass.
void ClusterDatastore::DoCheckHeartbeats(const Csi::UnderWay::Hold& reading) {
   static const char* const kTag = "[ClusterDatastore::DoCheckHeartbeats]";
   if (type == kTypeKessa) {
      LogAt(kLogError, "%1 Ignoring HB Datastore Checking for Kessa datastore %2", kTag, path);
      return;
   }
   std::string directory;
   int error = GetAndVerifyKELPath(true, directory);
   if (error != 0) {
      LogAt(kLogVerbose, "%1 Invalid datastore path %2", kTag, path);
   } else {
      HeartbeatValues known;
      {
         QorLocker hold(*datastoreLock);
         known = KnownHeartbeatValues();
      }
      HeartbeatValues changed;
      error = ReadHeartbeats(directory, known, changed);
      if (error != 0) {
         LogAt(kLogVerbose, "%1 Failed to read heartbeats for %2", kTag, path);
      } else {
         std::vector<Pelion::Ref<HeartbeatSlave>> due;
         {
            QorLocker hold(*datastoreLock);
            // A reading past its deadline was made again elsewhere: its values are stale.
            if (!changed.empty() && reading.IsHeld()) {
               UpdateSlaveHeartbeats(changed);
            }
            due = GetPowerOnListChecks(GetMonotonicTime());
         }
         for (const auto& checked : due) {
            PowerOnList list;
            int status = 2;
            int listError = 0;
            CheckPowerOnList(directory, checked->slave->GetHostId(), checked->powerOnListModTime,
                             list, status, listError);
            if (status == 0) {
               Pelion::Ref<PartitionedHostStateChange> change(new PartitionedHostStateChange());
               change->isolated = list.isolated;
               change->listVersion = list.version;
               change->poweredOnVms = std::move(list.vms);
               // Handed over before the file's time is recorded, so a list counts as read only
               // after its content was passed on. The counted reference keeps the record valid
               // even if the slave was dropped during the read.
               owner.AddSlavePowerOnListChange(*checked->slave, change.Get());
               QorLocker hold(*datastoreLock);
               checked->RecordPowerOnListRead(list.modTime);
            } else if (listError != 0) {
               // A real I/O error ends the loop, as the remaining lists lie on the same datastore.
               // An unchanged, busy or missing list has listError 0 and does not stop the others.
               error = listError;
               break;
            }
         }
      }
   }
   QorLocker hold(*datastoreLock);
   // When the hold has lapsed, the timeout was already charged to this host and a newer reading
   // may own the mark. Recording a late result or ending the mark here would disturb that one.
   if (!reading.IsHeld()) {
      return;
   }
   Pelion::Ref<RemoteMountHost> local;
   GetMountHost(owner.GetHostId(), local);
   RecordIOResult(error, local.Get());
   localHbCheck.End();
}

// Puts into changed just the values that differ from known. With known {h1: 100, h2: 0}, a file
// time of 130 for h1 and no file for h2, changed is {h1: 130}. The first error stops the file
// loop; changed may then be partly filled, and DoCheckHeartbeats ignores it.
int ClusterDatastore::ReadHeartbeats(const std::string& directory, const HeartbeatValues& known,
                                     HeartbeatValues& changed) {
   if (type == kTypeOrfs) {
      // Without the utilities the volume's heartbeats cannot be read, as with their library
      // not loaded.
      const Pelion::Ref<OrfsUtils> orfs = GetOrfsUtils();
      return orfs ? orfs->ReadOrfsHeartbeats(path, headPartitionPath, known, changed) : ENOENT;
   }
   for (const auto& [hostId, value] : known) {
      uint64_t time = 0;
      const int error = GetHeartbeatTime(directory, hostId, time);
      if (error != 0) {
         LogAt(kLogVerbose, "%1 Failed to read heartbeat for %2, error %3",
               "[ClusterDatastore::ReadHeartbeats]", hostId, error);
         return error;
      }
      if (time != value) {
         changed[hostId] = time;
      }
   }
   return 0;
}

// Gives the heartbeat file's modification time in seconds, or 0 with no error when there is no
// file. Absence says something about the slave, whereas other stat errors say something about the
// datastore and are returned.
int ClusterDatastore::GetHeartbeatTime(const std::string& directory, const std::string& hostId,
                                       uint64_t& time) {
   const std::string file = GetHeartbeatFilePath(directory, hostId);
   time = 0;
   if (file.empty()) {
      return 0;
   }
   struct stat status;
   const int error = GetClusterFileIO()->Stat(file, status);
   if (error == ENOENT) {
      return 0;
   }
   if (error != 0) {
      LogAt(kLogWarning, "%1 Failed to stat heartbeat file %2: %3",
            "[ClusterDatastore::GetHeartbeatTime]", file, GetErrorText(error));
      return error;
   }
   // Heartbeat times are compared just for being different, so the storage's clock need not agree
   // with this host's and a step backwards counts as a change too.
   time = static_cast<uint64_t>(static_cast<int64_t>(status.st_mtime));
   return 0;
}

// Applies new timestamps; call it with datastoreLock held. A key may be missing because the slave
// was dropped while the files were read without the lock.
void ClusterDatastore::UpdateSlaveHeartbeats(const HeartbeatValues& changed) {
   static const char* const kTag = "[ClusterDatastore::UpdateSlaveHeartbeats]";
   const auto& slaves = type == kTypeOrfs ? hbSlavesByMac : hbSlaves;
   for (const auto& [key, value] : changed) {
      const auto found = slaves.find(key);
      if (found == slaves.end()) {
         LogAt(kLogVerbose, "%1 Didn't find %2", kTag, key);
         continue;
      }
      HeartbeatSlave& checked = *found->second;
      // No file (or no live slot) is no heartbeat: neither life nor a new base line.
      if (value == 0 || value == checked.lastTimestamp) {
         continue;
      }
      // The first value seen is a base line, since an old file may have been left by a host long
      // gone. From 0, reading 100 reports progress, 100 again is skipped, and 130 reports the
      // slave alive.
      if (checked.lastTimestamp != 0) {
         LogAt(kLogVerbose, "%1 (%2) %3 @ %4 is ALIVE", kTag, type == kTypeOrfs ? "ORFS" : "NFS",
               checked.slave->GetHostId(), key);
         checked.slave->DatastoreHeartbeatSeen();
      } else {
         checked.slave->DatastoreHeartbeatProgress();
      }
      checked.lastTimestamp = value;
   }
}

// Sets status to 0 for a list read and parsed, 1 for one unchanged since lastModTime, and 2 for
// nothing usable. error is nonzero just for I/O failures that count against the datastore; a
// missing, busy, oversized, short or malformed file gives status 2 with error 0.
void ClusterDatastore::CheckPowerOnList(const std::string& directory, const std::string& hostId,
                                        uint64_t lastModTime, PowerOnList& out, int& status,
                                        int& error) {
   static const char* const kTag = "[ClusterDatastore::CheckPowerOnList]";
   static const char* const kRetry = " - will retry later";
   ClusterFileIO& fileIO = *GetClusterFileIO();
   const std::string file = GetPowerOnListFilePath(directory, hostId);
   status = 2;
   error = 0;
   if (file.empty()) {
      return;
   }
   struct stat info;
   int result = fileIO.Stat(file, info);
   if (result == EBUSY || result == ENOENT) {
      return;
   }
   if (result != 0) {
      LogAt(kLogWarning, "%1 Failed to stat file %2: %3%4", kTag, file, GetErrorText(result),
            kRetry);
      error = result;
      return;
   }
   if (static_cast<uint64_t>(static_cast<int64_t>(info.st_mtime)) == lastModTime) {
      status = 1;
      return;
   }
   Pelion::Ref<ClusterFileIO::File> opened;
   result = fileIO.OpenFile(file, kExclusiveOpenFlag, 0, opened);
   if (result == EBUSY || result == ENOENT) {
      return;
   }
   if (result != 0) {
      LogAt(kLogWarning, "%1 Failed to open file %2: %3%4", kTag, file, GetErrorText(result),
            kRetry);
      error = result;
      return;
   }
   // The file may have been rewritten between the first stat and the open. Size and time are taken
   // again from the open file, so that they belong to the text read below.
   result = fileIO.Fstat(*opened, info);
   if (result != 0) {
      LogAt(kLogWarning, "%1 Failed to stat file %2: %3%4", kTag, file, GetErrorText(result),
            kRetry);
      error = result;
      opened->Close();
      return;
   }
   // The text is allocated from the size, and a list larger than a message could carry is
   // none a host writes; the last list read stays in force.
   if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kPowerOnListMaxBytes) {
      LogAt(kLogWarning, "%1 Power-on list %2 has %3 bytes, more than the %4 a list may have%5",
            kTag, file, static_cast<int64_t>(info.st_size), kPowerOnListMaxBytes, kRetry);
      opened->Close();
      return;
   }
   std::string text(static_cast<size_t>(info.st_size), '\0');
   size_t got = 0;
   result = fileIO.Read(*opened, text.data(), text.size(), got);
   opened->Close();
   if (result != 0) {
      LogAt(kLogWarning, "%1 Failed to read file %2: %3%4", kTag, file, GetErrorText(result),
            kRetry);
      error = result;
      return;
   }
   // Status stays 2, so the file's time is not recorded and a later check reads the list again.
   if (got < text.size()) {
      LogAt(kLogWarning, "%1 Short read for file %2", kTag, file);
      return;
   }
   out.modTime = static_cast<uint64_t>(static_cast<int64_t>(info.st_mtime));
   if (ParsePowerOnList(text, out)) {
      status = 0;
   }
}

// Reads a header of version, isolated flag and count, then that many strings: a header of "7 0 2"
// means version 7, not isolated, two VMs to follow. Nothing is allocated from count, and the loop
// ends at the first string that cannot be read. On failure the set is emptied, so no partial list
// is passed on.
bool ClusterDatastore::ParsePowerOnList(const std::string& text, PowerOnList& out) {
   std::istringstream stream(text);
   uint32_t count = 0;
   stream >> out.version >> out.isolated >> count;
   if (!stream) {
      LogAt(kLogError, "%1 Bad power-on list header", "[ClusterDatastore::CheckPowerOnList]");
      return false;
   }
   out.vms.clear();
   for (uint32_t i = 0; i < count; ++i) {
      std::string cfgPath;
      if (!Csi::ReadString(stream, cfgPath)) {
         LogAt(kLogError, "%1 Error reading vm config path",
               "[ClusterDatastore::CheckPowerOnList]");
         out.vms.clear();
         return false;
      }
      out.vms.insert(cfgPath);
   }
   return true;
}

} // namespace Csi::Cluster
