// Heartbeat checks through a slave: the slave reads the files for the master (request 24) and
// the master takes the values and power-on lists of the reply (25). Keys, host ids and paths
// come from a peer: keys that could name another file are refused, paths are length-prefixed.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/ReadHeartbeatMessages.h"

#include <vector>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

struct PowerOnListEntry {
   std::string hostId;
   uint64_t instanceId = 0;
   uint64_t modTime = 0;
   Pelion::Ref<PartitionedHostStateChange> change;
};

} // namespace

void ClusterDatastore::ProcessReadHBMsg(const Pelion::Ref<MsgStream>& request) {
   static const char* const kTag = "[ClusterDatastore::ProcessReadHBMsg]";
   std::istream& in = request->stream;
   std::ostringstream reply;
   Csi::WriteString(path, reply);
   long long count = -1;
   in >> count;
   if (!in) {
      LogAt(kLogError, "%1 Invalid input stream: %2", kTag, "idTsCount");
      return;
   }
   if (count < 0) {
      LogAt(kLogError, "%1 Invalid value for idTsCount: %2", kTag, count);
      return;
   }
   uint32_t complete = 0;
   int error = 0;
   bool answerNow = false;
   HeartbeatValues known;
   for (long long i = 0; i < count && !answerNow; ++i) {
      std::string id;
      in >> id;
      if (!IsValidHeartbeatKey(id)) {
         LogAt(kLogVerbose, "%1 Missing id for id-ts map", kTag);
         answerNow = true;
         break;
      }
      uint64_t timestamp = 0;
      in >> timestamp;
      if (!in) {
         LogAt(kLogError, "%1 Invalid input stream: %2", kTag, "timestamp");
         return;
      }
      known[id] = timestamp;
   }
   std::string directory;
   if (!answerNow && GetAndVerifyKELPath(true, directory) != 0) {
      LogAt(kLogVerbose, "%1 Invalid datastore path %2", kTag, path);
      answerNow = true;
   }
   if (!answerNow) {
      HeartbeatValues changed;
      error = ReadHeartbeats(directory, known, changed);
      if (error == 0) {
         complete = 1;
         reply << ' ' << changed.size();
         for (const auto& [key, value] : changed) {
            reply << ' ' << key << ' ' << value;
         }
         if (GetPoweredOnListForHBMsg(directory, in, reply, complete) == 0) {
            reply << " 0";
         }
      }
      Record(error);
   }
   try {
      request->connection->AsyncWrite(
          MakeReadHeartbeatReply(complete, static_cast<uint32_t>(error), reply.str()));
   } catch (const Pelion::Exception& e) {
      LogAt(kLogVerbose, "%1 Couldn't send reply: %2", kTag, e.what());
   }
}

size_t ClusterDatastore::GetPoweredOnListForHBMsg(const std::string& directory, std::istream& in,
                                                  std::ostream& reply, uint32_t& complete) {
   static const char* const kTag = "[ClusterDatastore::GetPoweredOnListForHBMsg]";
   long long count = -1;
   in >> count;
   if (!in) {
      return 0;
   }
   if (count < 0) {
      LogAt(kLogError, "%1 Invalid value for powerOnListHostCount: %2", kTag, count);
      return 0;
   }
   size_t written = 0;
   for (long long i = 0; i < count; ++i) {
      std::string hostId;
      in >> hostId;
      if (!IsValidHeartbeatKey(hostId)) {
         LogAt(kLogVerbose, "%1 Missing id for power-ons to read - aborting operation", kTag);
         complete = 0;
         break;
      }
      uint64_t instanceId = 0;
      uint64_t modTime = 0;
      in >> instanceId >> modTime;
      if (!in) {
         break;
      }
      PowerOnList list;
      int status = 2;
      int error = 0;
      CheckPowerOnList(directory, hostId, modTime, list, status, error);
      if (status == 2) {
         complete = 0;
      }
      if (status != 0) {
         if (error == 0) {
            continue;
         }
         break;
      }
      if (written++ == 0) {
         reply << " 1";
      }
      reply << ' ' << hostId << ' ' << instanceId << ' ' << (list.isolated ? 1 : 0) << ' '
            << list.modTime << ' ' << list.version << ' ' << list.vms.size();
      for (const std::string& vm : list.vms) {
         // Length-prefixed: configuration paths often hold blanks.
         reply << ' ';
         Csi::WriteString(vm, reply);
      }
   }
   return written;
}

void ClusterDatastore::ProcessReadHBReply(MsgConnection* connection, uint32_t complete,
                                          uint32_t error, std::istream& reply) {
   static const char* const kTag = "[ClusterDatastore::ProcessReadHBReply]";
   {
      QorLocker hold(*datastoreLock);
      const std::string hostId = connection->GetPeerId();
      Pelion::Ref<RemoteMountHost> found;
      if (!GetMountHost(hostId, found)) {
         LogAt(kLogVerbose, "%1 Host %2 not found in mountHosts", kTag, hostId);
         return;
      }
      RemoteMountHost& host = *found;
      // One given up at its deadline is no longer in progress: its late answer is dropped.
      if (!host.hbCheck.End()) {
         LogAt(kLogVerbose, "%1 No heartbeat read in progress for %2", kTag, hostId);
         return;
      }
      RecordIOResult(static_cast<int>(error), &host);
      if (complete == 0) {
         // Values follow the path only when the heartbeats were read: then a power-on list
         // alone failed, and dropping the values too would let one such pass turn a
         // partitioned host Dead.
         reply >> std::ws;
         if (reply.peek() == std::char_traits<char>::eof()) {
            LogAt(kLogWarning, "%1 Failure for %2 from slave %3. Retry later.", kTag, path, hostId);
            return;
         }
         LogAt(kLogWarning,
               "%1 Incomplete power-on lists for %2 from slave %3; heartbeats taken, lists "
               "retried later.",
               kTag, path, hostId);
      }
   }
   if (ProcessUpdatedHeartbeats(reply)) {
      ProcessUpdatedPowerOnLists(reply);
   }
}

bool ClusterDatastore::ProcessUpdatedHeartbeats(std::istream& in) {
   static const char* const kTag = "[ClusterDatastore::ProcessUpdatedHeartbeats]";
   long long count = -1;
   in >> count;
   if (!in || count < 0) {
      LogAt(kLogError, "%1 Invalid input stream: %2", kTag, "idTsCount");
      return false;
   }
   HeartbeatValues changed;
   for (long long i = 0; i < count; ++i) {
      std::string id;
      in >> id;
      if (!IsValidHeartbeatKey(id)) {
         LogAt(kLogVerbose, "%1 Missing id in stream", kTag);
         return false;
      }
      uint64_t timestamp = 0;
      in >> timestamp;
      if (!in) {
         LogAt(kLogError, "%1 Invalid input stream: %2", kTag, "timestamp");
         return false;
      }
      changed[id] = timestamp;
   }
   QorLocker hold(*datastoreLock);
   UpdateSlaveHeartbeats(changed);
   return true;
}

bool ClusterDatastore::ProcessUpdatedPowerOnLists(std::istream& in) {
   static const char* const kTag = "[ClusterDatastore::ProcessUpdatedPowerOnLists]";
   int any = -1;
   in >> any;
   if (!in) {
      return false;
   }
   if (any == 0) {
      return true;
   }
   std::vector<PowerOnListEntry> entries;
   for (;;) {
      PowerOnListEntry entry;
      in >> entry.hostId;
      if (entry.hostId.empty()) {
         break;
      }
      entry.change = new PartitionedHostStateChange();
      long long size = -1;
      in >> entry.instanceId >> entry.change->isolated >> entry.modTime >>
          entry.change->listVersion >> size;
      if (!in) {
         LogAt(kLogError, "%1 Invalid input stream: %2", kTag, entry.hostId);
         return false;
      }
      if (size < 0) {
         LogAt(kLogError, "%1 Invalid value for powerOnListSize: %2", kTag, size);
         return false;
      }
      for (long long i = 0; i < size; ++i) {
         std::string cfgPath;
         in >> std::ws;
         if (!Csi::ReadString(in, cfgPath)) {
            LogAt(kLogVerbose, "%1 Missing cfgPath in stream", kTag);
            return false;
         }
         entry.change->poweredOnVms.insert(cfgPath);
      }
      entries.push_back(entry);
   }
   std::vector<std::pair<Pelion::Ref<ClusterSlave>, Pelion::Ref<PartitionedHostStateChange>>>
       accepted;
   {
      QorLocker hold(*datastoreLock);
      for (const PowerOnListEntry& entry : entries) {
         const auto found = hbSlaves.find(entry.hostId);
         if (found == hbSlaves.end()) {
            LogAt(kLogVerbose, "%1 Couldn't find slave %2 for %3", kTag, entry.hostId, path);
         } else if (found->second->slave->GetId() != entry.instanceId) {
            LogAt(kLogVerbose, "%1 Slave %2 has old instance id for %3", kTag, entry.hostId, path);
         } else {
            found->second->RecordPowerOnListRead(entry.modTime);
            accepted.emplace_back(found->second->slave, entry.change);
         }
      }
   }
   // The cluster manager's locks rank above this record's: told without it.
   for (const auto& [slave, change] : accepted) {
      owner.AddSlavePowerOnListChange(*slave, change.Get());
   }
   return true;
}

} // namespace Csi::Cluster
