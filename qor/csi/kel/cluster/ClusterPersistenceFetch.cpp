// Fetching a cluster object from a peer that announced a newer version (messages 5 and 6),
// and answering such fetches.
#include "qor/csi/kel/cluster/ClusterPersistence.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/PersistenceFetchMessages.h"

#include <cstring>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::System::GetMonotonicTime;

// The cluster manager's kind of bad address for a failed fetch.
constexpr int32_t kBadIpFetch = 1;
constexpr uint32_t kFetchRequestLength = MsgLib::kMsgHdrSize + kFetchRequestBodyLength;
static_assert(kFetchRequestLength == 20);

uint8_t* BodyBytes(MsgLib::Msg& msg) {
   return reinterpret_cast<uint8_t*>(msg.GetBody());
}

} // namespace

ClusterPersistence::FetchInfo::~FetchInfo() {
   if (connection) {
      connection->Close();
   }
}

void ClusterPersistence::BuildFetchReply(uint32_t type, uint64_t requestedVersion,
                                         uint64_t dataVersion, KELData* data,
                                         Pelion::Ref<MsgLib::Msg>& out) {
   const uint32_t length = data != nullptr ? data->GetLength() : 0;
   out = new MsgLib::Msg(kFetchReplyHeadLength + length, KEL_FETCH_PERSISTENT_DATA_REPLY);
   uint8_t* body = BodyBytes(*out);
   StoreLE32(body, type);
   StoreLE64(body + 4, requestedVersion);
   StoreLE64(body + 12, dataVersion);
   StoreLE32(body + 20, length);
   StoreLE32(body + 24, data != nullptr ? data->GetUncompressedLength() : 0);
   if (length != 0) {
      std::memcpy(body + kFetchReplyHeadLength, data->GetData(), length);
   }
}

void ClusterPersistence::VersionChange(uint32_t type, uint64_t version, const std::string& hostId,
                                       const std::string& ipAddress, int32_t port) {
   static const char* const kTag = "[ClusterPersistence::VersionChange]";
   if (type >= kTypeCount) {
      TypeToString(type);
      return;
   }
   LogAt(kLogVerbose, "%1 version[%2] %3 from %4,%5", kTag, TypeToString(type), version, hostId,
         ipAddress);
   const bool viaMaster = !hostId.empty() && owner.GetMasterHostId() == hostId;
   std::string thumbprint;
   if (!owner.GetHostThumbprint(hostId, thumbprint)) {
      LogAt(kLogInfo, "%1 Host %2 not in host list - aborting fetch for %3", kTag, hostId,
            TypeToString(type));
      return;
   }

   Pelion::Ref<FetchInfo> timedOut;
   {
      QorLocker hold(*lock);
      const Pelion::Ref<FetchInfo>& pending = pendingFetches[type];
      if (pending) {
         if (GetMonotonicTime() - pending->startTime < uint64_t(fetchTimeout) * 1000000) {
            if (pending->version >= version) {
               LogAt(kLogVerbose, "%1 Already fetching newer version %2 > %3", kTag,
                     pending->version, version);
               return;
            }
         } else {
            LogAt(kLogError, "%1 Fetch timeout of %2 seconds from host %3,%4 for version [%5] %6",
                  kTag, fetchTimeout, hostId, pending->ipAddress, TypeToString(type),
                  pending->version);
            timedOut = pending;
         }
      }
   }
   if (timedOut) {
      AbortFetch(type, timedOut->id);
   }
   LogAt(kLogInfo, "%1 fetching version[%2] %3 from %4,%5", kTag, TypeToString(type), version,
         hostId, ipAddress);
   StartFetch(type, version, hostId, ipAddress, port, viaMaster, thumbprint);
}

void ClusterPersistence::StartFetch(uint32_t type, uint64_t version, const std::string& hostId,
                                    const std::string& ipAddress, int32_t port, bool viaMaster,
                                    const std::string& thumbprint) {
   Pelion::Ref<FetchInfo> fetch(new FetchInfo);
   fetch->type = type;
   fetch->version = version;
   fetch->startTime = GetMonotonicTime();
   fetch->viaMaster = viaMaster;
   fetch->ipAddress = ipAddress;
   Pelion::Ref<FetchInfo> replaced;
   Connector connect;
   {
      QorLocker hold(*lock);
      fetch->id = nextFetchId++;
      replaced = pendingFetches[type];
      pendingFetches[type] = fetch;
      connect = connector;
   }
   // Releasing the replaced fetch closes its connection, outside the lock.
   replaced.Reset();
   if (viaMaster) {
      SendFetchRequest(*fetch, nullptr);
      return;
   }

   // The callbacks name the fetch by type and id, so one that comes before the connection is
   // recorded, or after the fetch was replaced, finds the right slot or none.
   Pelion::Ref<ClusterPersistence> self(this);
   const uint64_t id = fetch->id;
   const MsgLib::ConnectCallback onConnect = [self, type, id](MsgConnection* connection,
                                                              bool success) {
      self->FetchConnectComplete(type, id, connection, success);
   };
   const MsgLib::DeadCallback onDead = [self, type, id](MsgConnection*) {
      self->FetchConnectionDead(type, id);
   };
   Pelion::Ref<MsgConnection> connection;
   try {
      connect(hostId, thumbprint, ipAddress, port, onConnect, onDead, connection);
   } catch (const Pelion::Exception& e) {
      owner.AddBadIP(ipAddress, kBadIpFetch);
      LogAt(kLogError, "%1 AsyncConnect failed %2", "[ClusterPersistence::VersionChange]", e);
      QorLocker hold(*lock);
      if (pendingFetches[type] == fetch) {
         pendingFetches[type].Reset();
      }
      return;
   }
   bool kept;
   {
      QorLocker hold(*lock);
      kept = pendingFetches[type] == fetch;
      if (kept) {
         fetch->connection = connection;
      }
   }
   // Ended or replaced while connecting: nothing will use the connection.
   if (!kept && connection) {
      connection->Close();
   }
}

void ClusterPersistence::SendFetchRequest(const FetchInfo& fetch, MsgConnection* connection) {
   Pelion::Ref<MsgLib::Msg> msg(
       new MsgLib::Msg(kFetchRequestBodyLength, KEL_FETCH_PERSISTENT_DATA_MSG));
   StoreLE32(BodyBytes(*msg), fetch.type);
   StoreLE64(BodyBytes(*msg) + 4, fetch.version);
   try {
      if (connection == nullptr) {
         owner.SendMsgToMaster(msg);
      } else {
         connection->AsyncWrite(msg);
         connection->SetReadTimeout(FetchReadTimeoutUs());
         connection->AsyncRead();
      }
   } catch (const Pelion::Exception& e) {
      LogAt(kLogInfo, "VersionChange: Error sending to %1: %2", fetch.ipAddress, e);
      AbortFetch(fetch.type, fetch.id);
   }
}

void ClusterPersistence::FetchConnectComplete(uint32_t type, uint64_t id, MsgConnection* connection,
                                              bool success) {
   Pelion::Ref<FetchInfo> fetch;
   {
      QorLocker hold(*lock);
      if (!pendingFetches[type] || pendingFetches[type]->id != id) {
         return;
      }
      fetch = pendingFetches[type];
   }
   if (success) {
      SendFetchRequest(*fetch, connection);
   } else {
      AbortFetch(type, id);
   }
}

void ClusterPersistence::FetchConnectionDead(uint32_t type, uint64_t id) {
   AbortFetch(type, id);
}

void ClusterPersistence::AbortFetch(uint32_t type, uint64_t id) {
   Pelion::Ref<FetchInfo> aborted;
   {
      QorLocker hold(*lock);
      if (!pendingFetches[type] || pendingFetches[type]->id != id) {
         return;
      }
      aborted.Swap(pendingFetches[type]);
   }
   owner.AddBadIP(aborted->ipAddress, kBadIpFetch);
}

void ClusterPersistence::ReadComplete(MsgConnection* connection, MsgLib::Msg* msg) {
   switch (msg->GetType()) {
   case KEL_FETCH_PERSISTENT_DATA_MSG:
      ReadFetchRequest(connection, msg);
      break;
   case KEL_FETCH_PERSISTENT_DATA_REPLY:
      ReadFetchReply(msg);
      break;
   default:
      LogAt(kLogError, "ClusterPersistence::ReadComplete: Unexpected message of type %1",
            msg->GetType());
      break;
   }
}

void ClusterPersistence::ReadFetchRequest(MsgConnection* connection, MsgLib::Msg* msg) {
   if (msg->GetLength() != kFetchRequestLength) {
      LogAt(kLogVerbose, "Bad size for KEL_FETCH_PERSISTENT_DATA_MSG");
      connection->Close();
      return;
   }
   const uint8_t* body = BodyBytes(*msg);
   const uint32_t type = LoadLE32(body);
   if (type >= kTypeCount) {
      LogAt(kLogVerbose, "Bad persistent type %1 for KEL_FETCH_PERSISTENT_DATA_MSG", type);
      connection->Close();
      return;
   }
   const uint64_t version = LoadLE64(body + 4);
   FetchHandler handler;
   ReplyBuilder builder;
   {
      QorLocker hold(*lock);
      handler = fetchHandlers[type];
      builder = replyBuilder;
   }
   if (!handler || !builder) {
      return;
   }
   try {
      Pelion::Ref<MsgLib::Msg> reply;
      handler(type, version, builder, reply);
      if (reply) {
         connection->AsyncWrite(reply);
      }
   } catch (const Pelion::Exception&) {
      connection->Close();
   }
}

void ClusterPersistence::ReadFetchReply(MsgLib::Msg* msg) {
   const uint32_t bodyLength = msg->GetBodyLength();
   if (bodyLength < kFetchReplyHeadLength) {
      LogAt(kLogError, "Short KELMsgHostListReply");
      return;
   }
   const uint8_t* body = BodyBytes(*msg);
   const uint32_t type = LoadLE32(body);
   const uint64_t requestedVersion = LoadLE64(body + 4);
   const uint64_t dataVersion = LoadLE64(body + 12);
   const uint32_t dataLength = LoadLE32(body + 20);
   const uint32_t uncompressedLength = LoadLE32(body + 24);
   // Widened so that a length near 2^32 cannot wrap the sum.
   const uint64_t expected = uint64_t(kFetchReplyHeadLength) + dataLength;
   if (uint64_t(bodyLength) != expected) {
      LogAt(kLogError, "KEL_FETCH_PERSISTENT_DATA_REPLY: Expected length %1 got %2", expected,
            bodyLength);
      return;
   }
   if (type >= kTypeCount) {
      LogAt(kLogError, "KEL_FETCH_PERSISTENT_DATA_REPLY: Bad type %1", type);
      return;
   }
   if (dataVersion != 0) {
      StoreHandler handler;
      {
         QorLocker hold(*lock);
         handler = storeHandlers[type];
      }
      if (handler) {
         handler(type, dataVersion, body + kFetchReplyHeadLength, dataLength,
                 uncompressedLength != 0, uncompressedLength);
      }
   }
   Pelion::Ref<FetchInfo> done;
   QorLocker hold(*lock);
   if (pendingFetches[type] && pendingFetches[type]->version == requestedVersion) {
      done.Swap(pendingFetches[type]);
   }
   // `done` goes, closing its connection, after the lock: it was declared first.
}

} // namespace Csi::Cluster
