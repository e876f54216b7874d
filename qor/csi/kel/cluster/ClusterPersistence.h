// Local files of the four versioned cluster objects, and their fetch from a peer that has a
// newer version.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/UnderWay.h"
#include "qor/csi/kel/cluster/ClusterPersistenceOwner.h"
#include "qor/csi/kel/cluster/IOError.h"
#include "qor/csi/kel/cluster/KELData.h"
#include "qor/csi/kel/msgLib/Msg.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"

#include <array>
#include <cstdint>
#include <string>

namespace Csi::Cluster {

// kel.fetchPersistentDataTimeout, in seconds.
constexpr uint32_t kDefaultFetchPersistentDataTimeout = 2;

// Writes run one at a time on a background work item, newest version per object only; reads
// run on the caller's thread. Thread safe ("ClusterPersistenceLock", lock order 3, held
// neither across file I/O nor across callbacks, handlers and sends).
class ClusterPersistence : public IOError, public Pelion::ObjectImpl {
public:
   // The index of the object's version in the election datagram.
   enum PersistenceType : uint32_t {
      kHostList = 0,
      kClusterConfig = 1,
      kVmMetadata = 2,
      kKvStore = 3,
      kTypeCount = 4
   };

   // (type, version, errno result).
   using StoreCallback = Pelion::Functor<void, uint32_t, uint64_t, int>;
   // Takes fetched data: (type, version, bytes, length, compressed, uncompressed length).
   using StoreHandler =
       Pelion::Functor<void, uint32_t, uint64_t, const uint8_t*, uint32_t, bool, uint32_t>;
   // Builds message 6: (type, requested version, data version, data or null, out message).
   using ReplyBuilder =
       Pelion::Functor<void, uint32_t, uint64_t, uint64_t, KELData*, Pelion::Ref<MsgLib::Msg>&>;
   // Answers a request: (type, requested version, reply builder, out message).
   using FetchHandler =
       Pelion::Functor<void, uint32_t, uint64_t, const ReplyBuilder&, Pelion::Ref<MsgLib::Msg>&>;
   // MsgLib::AsyncConnect's form; tests put their own in its place.
   using Connector = Pelion::Functor<void, const std::string&, const std::string&,
                                     const std::string&, int32_t, const MsgLib::ConnectCallback&,
                                     const MsgLib::DeadCallback&, Pelion::Ref<MsgConnection>&>;

   // The log name of a type; a bad one is logged and gives "".
   static std::string TypeToString(uint32_t type);
   // Message 6; without data, both lengths are 0 and `dataVersion` is written as given.
   static void BuildFetchReply(uint32_t type, uint64_t requestedVersion, uint64_t dataVersion,
                               KELData* data, Pelion::Ref<MsgLib::Msg>& out);

   ClusterPersistence(ClusterPersistenceOwner& owner, uint32_t fetchTimeoutSeconds);

   // Listens for messages 5 and 6.
   void Init();
   void SetHandlers(uint32_t type, const StoreHandler& storeHandler,
                    const FetchHandler& fetchHandler);
   void SetConnector(const Connector& connector);

   // Queues the write of `data` to `fileName` in the configuration directory; returns at once.
   // A store of the same type still waiting is dropped without its callback.
   void StoreData(uint32_t type, const std::string& fileName, uint64_t version,
                  const Pelion::Ref<KELData>& data, const StoreCallback& callback);
   // Reads a file on the calling thread; a missing file is no error. With `compressed` the
   // file starts with the u32 uncompressed length.
   void FetchDataSync(const std::string& fileName, bool compressed, bool& found, uint32_t& error,
                      Pelion::Ref<KELData>& out);

   // The election's version callback: fetches a newer object announced by a peer.
   void VersionChange(uint32_t type, uint64_t version, const std::string& hostId,
                      const std::string& ipAddress, int32_t port);
   // Listener of messages 5 and 6.
   void ReadComplete(MsgConnection* connection, MsgLib::Msg* msg);

   void Dump(Pelion::Writer& writer, const std::string& indent);

private:
   struct StoreInfo : Pelion::ObjectImpl {
      uint32_t type = 0;
      std::string fileName;
      uint64_t version = 0;
      Pelion::Ref<KELData> data;
      StoreCallback callback;
   };
   struct FetchInfo : Pelion::ObjectImpl {
      ~FetchInfo() override;
      uint64_t id = 0;
      uint32_t type = 0;
      uint64_t version = 0;
      uint64_t startTime = 0;
      bool viaMaster = false;
      Pelion::Ref<MsgConnection> connection;
      std::string ipAddress;
   };

   ~ClusterPersistence() override = default;

   void StoreDataThread();
   // 0 or an errno; the file is replaced only after the new bytes are synced.
   int DoWriteDataToFile(const StoreInfo& store);
   void DoFetchDataSync(const std::string& path, bool compressed, bool& found, uint32_t& error,
                        Pelion::Ref<KELData>& out);
   void ReadFetchRequest(MsgConnection* connection, MsgLib::Msg* msg);
   void ReadFetchReply(MsgLib::Msg* msg);
   void StartFetch(uint32_t type, uint64_t version, const std::string& hostId,
                   const std::string& ipAddress, int32_t port, bool viaMaster,
                   const std::string& thumbprint);
   void SendFetchRequest(const FetchInfo& fetch, MsgConnection* connection);
   void FetchConnectComplete(uint32_t type, uint64_t id, MsgConnection* connection, bool success);
   void FetchConnectionDead(uint32_t type, uint64_t id);
   // Empties the slot when it still holds fetch `id`, and marks its peer bad.
   void AbortFetch(uint32_t type, uint64_t id);
   // The read time-out of a fetch's own connection.
   int32_t FetchReadTimeoutUs() const;

   ClusterPersistenceOwner& owner;
   const uint32_t fetchTimeout;
   const Pelion::Ref<QorMutex> lock;
   // The writer work item, from its queueing until it finds no store left. Its hold goes with
   // the item, so a write or callback that throws, or an item dropped unrun, lets the next
   // store queue a writer anew (the store that threw stays pending and is written then). No
   // deadline: a hung write holds the I/O queue itself, and a second writer would only wait
   // behind it.
   Csi::UnderWay storeThread{"cluster object store writer"};
   std::array<StoreHandler, kTypeCount> storeHandlers;
   std::array<FetchHandler, kTypeCount> fetchHandlers;
   std::array<Pelion::Ref<FetchInfo>, kTypeCount> pendingFetches;
   std::array<Pelion::Ref<StoreInfo>, kTypeCount> pendingStores;
   int32_t storeCount = 0;
   uint64_t nextFetchId = 1;
   ReplyBuilder replyBuilder;
   Connector connector;
};

} // namespace Csi::Cluster
