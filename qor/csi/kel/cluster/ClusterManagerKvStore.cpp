// The replicated key-value store: local changes, proposals to the slaves and their
// acknowledgements, the fast-lookup index and the key watchers.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "gen/csi/KeyValue.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorXml.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/KvStoreMessages.h"

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogTrivia;
using Pelion::Service::kLogVerbose;

namespace {

constexpr const char* kKvApiVersion = "csi.version.version1";

uint32_t HighHalf(int64_t version) {
   return uint32_t(uint64_t(version) >> 32);
}

uint32_t LowHalf(int64_t version) {
   return uint32_t(uint64_t(version));
}

Pelion::Ref<Csi::KvStore> MakeStore(const std::string& faultDomainId, int64_t version) {
   Pelion::Ref<Csi::KvStore> store = new Csi::KvStore();
   store->SetFaultDomainId(faultDomainId);
   store->SetVersion(version);
   return store;
}

Pelion::Ref<Csi::KeyValue> MakeEntry(const std::string& key, const std::string& value) {
   Pelion::Ref<Csi::KeyValue> entry = new Csi::KeyValue();
   entry->SetKey(key);
   entry->SetValue(value);
   entry->SetVersion(0);
   return entry;
}

// The proposal follows the store, or the version one above it, or the first of a new term.
bool FollowsInOrder(int64_t current, int64_t proposed) {
   if (uint64_t(proposed) == uint64_t(current) + 1) {
      return true;
   }
   return HighHalf(proposed) == HighHalf(current) + 1 && LowHalf(proposed) == LowHalf(current) + 1;
}

} // namespace

bool ClusterManagerImpl::MayWriteKvStoreLocked(const char* tag) {
   if (electionState != kMaster || !quorum) {
      LogAt(kLogVerbose, "%1 Write failed. Reason: %2", tag,
            electionState != kMaster ? "Not a master" : "No Quorum");
      return false;
   }
   return true;
}

bool ClusterManagerImpl::SetKey(const std::string& key, const std::string& value) {
   static const char* const kTag = "[ClusterManagerImpl::SetKey]";
   LogAt(kLogVerbose, "%1 Key = %2 Value = %3", kTag, key, value);
   QorLocker holdKv(*kvStoreLock);
   Pelion::Ref<Csi::KvStore> store;
   {
      QorLocker hold(*clusterLock);
      if (!MayWriteKvStoreLocked(kTag)) {
         return false;
      }
      store = MakeStore(kvStore->GetFaultDomainId(), GetNewKvStoreVersion());
   }
   store->GetKeyValues()->Append(MakeEntry(key, value).Get());
   return SetKvStore(store, "", true);
}

bool ClusterManagerImpl::DeleteKey(const std::string& key) {
   static const char* const kTag = "[ClusterManagerImpl::DeleteKey]";
   LogAt(kLogVerbose, "%1 Delete key %2", kTag, key);
   QorLocker holdKv(*kvStoreLock);
   Pelion::Ref<Csi::KvStore> store;
   {
      QorLocker hold(*clusterLock);
      if (!MayWriteKvStoreLocked(kTag)) {
         return false;
      }
      if (kvFastLookup.count(key) == 0) {
         LogAt(kLogVerbose, "%1 Cannot delete non-existent key %2", kTag, key);
         return false;
      }
      store = MakeStore(kvStore->GetFaultDomainId(), GetNewKvStoreVersion());
   }
   return SetKvStore(store, key, true);
}

bool ClusterManagerImpl::GetKey(const std::string& key, std::string& value) {
   QorLocker hold(*clusterLock);
   auto found = kvFastLookup.find(key);
   if (found == kvFastLookup.end()) {
      return false;
   }
   value = found->second;
   return true;
}

void ClusterManagerImpl::WatchKey(const std::string& key, const KeyWatcher& watcher, bool watch) {
   LogAt(kLogVerbose, "%1 key %2", watch ? "Watching" : "Unwatching", key);
   QorLocker hold(*clusterLock);
   if (watch) {
      kvWatchers[key] = watcher;
   } else {
      kvWatchers.erase(key);
   }
}

int64_t ClusterManagerImpl::GetNewKvStoreVersion() {
   static const char* const kTag = "[ClusterManagerImpl::GetNewKvStoreVersion]";
   const int64_t current = kvStore->GetVersion();
   const uint64_t next = uint64_t(current) + 1;
   int64_t version = int64_t(next);
   if (kvNewTerm) {
      kvElectionId = HighHalf(current) + 1;
      kvNewTerm = false;
      version = int64_t((uint64_t(kvElectionId) << 32) | uint32_t(next));
   } else if (kvElectionId != HighHalf(current)) {
      LogAt(kLogError, "%1 Election Id mismatch (%2 != %3)", kTag, kvElectionId, HighHalf(current));
   }
   LogAt(kLogVerbose, "%1 New version %2 {%3, %4}", kTag, version, kvElectionId, LowHalf(version));
   return version;
}

bool ClusterManagerImpl::SetKvStore(const Pelion::Ref<Csi::KvStore>& store,
                                    const std::string& deleteKey, bool isUpdate) {
   if (!SetKvStoreInt(*store, deleteKey, isUpdate)) {
      return false;
   }
   if (!SendProposalToAllSlaves(*store, deleteKey, isUpdate)) {
      return false;
   }
   if (WaitForQuorum()) {
      return true;
   }
   LogAt(kLogError, "%1 No quorum to accept the proposal", "[ClusterManagerImpl::SetKvStore]");
   return false;
}

bool ClusterManagerImpl::SetKvStoreInt(const Csi::KvStore& store, const std::string& deleteKey,
                                       bool isUpdate) {
   static const char* const kTag = "[ClusterManagerImpl::SetKvStoreInt]";
   LogAt(kLogVerbose, "%1 version: %2 isUpdate: %3", kTag, store.GetVersion(), isUpdate);
   try {
      Pelion::Ref<Csi::KvStore> result;
      if (isUpdate) {
         std::unordered_map<std::string, std::string> index;
         {
            QorLocker hold(*clusterLock);
            index = kvFastLookup;
         }
         UpdateKvStore(store, deleteKey, index, result);
      } else {
         result = MakeStore(store.GetFaultDomainId(), store.GetVersion());
         result->SetKeyValues(store.GetKeyValues());
      }
      const std::string xml = QorOstra::SerializeToXml(result.Get(), kKvApiVersion, false);
      Pelion::Ref<KELData> record;
      if (!Compress(xml, record)) {
         return false;
      }
      if (!UpdatePersistentObject("kvstore", ClusterPersistence::kKvStore, result.Get(), record,
                                  true, kvStore, kvStoreData)) {
         LogAt(kLogError, "%1 persisting key value store failed", kTag);
         return false;
      }
      QorLocker hold(*clusterLock);
      UpdateKvStoreFastLookup(*result);
      return true;
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 serialize failed with %2", kTag, e);
      return false;
   }
}

void ClusterManagerImpl::UpdateKvStore(const Csi::KvStore& store, const std::string& deleteKey,
                                       std::unordered_map<std::string, std::string>& index,
                                       Pelion::Ref<Csi::KvStore>& result) {
   const Ostra::DataArray<Csi::KeyValue>* entries = store.GetKeyValues();
   for (uint32_t i = 0; i < entries->GetLength(); ++i) {
      if (const Csi::KeyValue* entry = entries->Get(i)) {
         index[entry->GetKey()] = entry->GetValue();
         LogAt(kLogTrivia, "%1 key=%2 value=%3", "[ClusterManagerImpl::UpdateKvStore]",
               entry->GetKey(), entry->GetValue());
      }
   }
   if (!deleteKey.empty()) {
      index.erase(deleteKey);
   }
   result = MakeStore(store.GetFaultDomainId(), store.GetVersion());
   for (const auto& [key, value] : index) {
      result->GetKeyValues()->Append(MakeEntry(key, value).Get());
   }
}

void ClusterManagerImpl::UpdateKvStoreFastLookup(const Csi::KvStore& store) {
   static const char* const kTag = "[ClusterManagerImpl::UpdateKvStoreFastLookup]";
   std::unordered_map<std::string, std::string> incoming(10);
   const Ostra::DataArray<Csi::KeyValue>* entries = store.GetKeyValues();
   for (uint32_t i = 0; i < entries->GetLength(); ++i) {
      if (const Csi::KeyValue* entry = entries->Get(i)) {
         incoming[entry->GetKey()] = entry->GetValue();
      }
   }
   auto notify = [this](const std::string& key) {
      auto watcher = kvWatchers.find(key);
      if (watcher != kvWatchers.end()) {
         KeyWatcher call = watcher->second;
         Csi::QueueWorkItem([call, key] { call(key); });
      }
   };
   for (auto it = kvFastLookup.begin(); it != kvFastLookup.end();) {
      if (incoming.count(it->first) != 0) {
         ++it;
         continue;
      }
      const std::string key = it->first;
      it = kvFastLookup.erase(it);
      LogAt(kLogTrivia, " %1 Deleted key=%2", kTag, key);
      notify(key);
   }
   for (const auto& [key, value] : incoming) {
      auto found = kvFastLookup.find(key);
      if (found != kvFastLookup.end() && found->second == value) {
         continue;
      }
      kvFastLookup[key] = value;
      LogAt(kLogTrivia, " %1 Updated key=%2 value=%3", kTag, key, value);
      notify(key);
   }
}

bool ClusterManagerImpl::SendProposalToAllSlaves(const Csi::KvStore& store,
                                                 const std::string& deleteKey, bool isUpdate) {
   static const char* const kTag = "[ClusterManagerImpl::SendProposalToAllSlaves]";
   {
      QorLocker hold(*kvQuorumStoreLock);
      pendingProposalVersion = store.GetVersion();
   }
   KvProposal proposal;
   proposal.isDelete = !deleteKey.empty();
   proposal.isUpdate = isUpdate;
   proposal.version = store.GetVersion();
   Pelion::Ref<Csi::KvStore> sent = MakeStore(store.GetFaultDomainId(), store.GetVersion());
   if (proposal.isDelete) {
      sent->GetKeyValues()->Append(MakeEntry(deleteKey, "").Get());
   } else {
      sent->SetKeyValues(store.GetKeyValues());
   }
   try {
      proposal.xml = QorOstra::SerializeToXml(sent.Get(), kKvApiVersion, false);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 serialize failed with %2", kTag, e);
      return false;
   }
   const Pelion::Ref<MsgLib::Msg> msg = MakeKvProposal(KEL_MS_KVSTORE_PROPOSAL, proposal);
   bool any = false;
   QorLocker hold(*clusterLock);
   for (const auto& [slaveId, slave] : slaves) {
      try {
         slave->Send(msg);
         any = true;
         LogAt(kLogVerbose, "%1 Sent proposal to %2 (version %3)", kTag, slaveId, proposal.version);
      } catch (const Pelion::Exception&) {
         LogAt(kLogVerbose, "%1 Failed to send proposal to %2 (version %3)", kTag, slaveId,
               proposal.version);
      }
   }
   return any;
}

bool ClusterManagerImpl::WaitForQuorum() {
   QorLocker hold(*kvQuorumStoreLock);
   const uint64_t deadline =
       Pelion::System::GetMonotonicTime() + uint64_t(settings.quorumTimeoutS) * 1000000u;
   for (uint64_t now = Pelion::System::GetMonotonicTime();;
        now = Pelion::System::GetMonotonicTime()) {
      if (pendingProposalVersion == 0) {
         return true;
      }
      if (now >= deadline) {
         break;
      }
      kvQuorumStoreLock->Wait(int64_t((deadline - now) / 1000 + 1));
   }
   LogAt(kLogVerbose, "Timed out awaiting quorum");
   return false;
}

void ClusterManagerImpl::ProcessProposalReply(MsgConnection* connection, MsgLib::Msg* msg) {
   KvProposal reply;
   if (!ReadKvProposal(reinterpret_cast<const uint8_t*>(msg->GetBody()), msg->GetBodyLength(),
                       reply)) {
      return;
   }
   QorLocker hold(*kvQuorumStoreLock);
   LogAt(kLogVerbose, "Received ack=%1 from %2 for kvstore (version %3)", reply.ack ? 1 : 0,
         connection->GetPeerId(), reply.version);
   if (reply.ack && pendingProposalVersion != 0 && reply.version == pendingProposalVersion) {
      pendingProposalVersion = 0;
      kvQuorumStoreLock->Broadcast();
   }
}

void ClusterManagerImpl::ProcessProposalFromMaster(MsgConnection* connection, MsgLib::Msg* msg) {
   static const char* const kTag = "[ClusterManagerImpl::ProcessProposalFromMaster]";
   KvProposal proposal;
   if (!ReadKvProposal(reinterpret_cast<const uint8_t*>(msg->GetBody()), msg->GetBodyLength(),
                       proposal)) {
      return;
   }
   LogAt(kLogVerbose, "%1 Received proposal for kvstore (version %2)", kTag, proposal.version);
   const uint64_t expected = uint64_t(proposal.xmlLength) + kKvProposalHeadLength;
   if (msg->GetBodyLength() != expected) {
      LogAt(kLogError, "%1, Key value store proposal has wrong length: %2 != %3", kTag,
            msg->GetBodyLength(), expected);
      return;
   }
   {
      QorLocker hold(*clusterLock);
      if (electionState != kSlave) {
         LogAt(kLogVerbose, "%1 Not in slave state. Rejecting the proposal (kvstore version %2)",
               kTag, proposal.version);
         return;
      }
   }
   Pelion::Ref<Csi::KvStore> store;
   try {
      Pelion::Ref<Ostra::Any> any = QorOstra::DeserializeFromXml(proposal.xml, true);
      store = dynamic_cast<Csi::KvStore*>(any.Get());
      if (!store) {
         throw Pelion::TypeMismatchException("not a key value store");
      }
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1: Couldn't deserialize: %2", kTag, e);
      store = nullptr;
   }
   bool apply = false;
   bool ack = false;
   std::string deleteKey;
   {
      QorLocker hold(*clusterLock);
      const int64_t current = kvStore->GetVersion();
      if (proposal.version == current) {
         ack = true;
      } else if (FollowsInOrder(current, proposal.version)) {
         apply = true;
      } else {
         LogAt(kLogInfo,
               "Reject out of order proposal (Current: %1, New: %2). Instead fetch the full "
               "kvstore version",
               current, proposal.version);
         return;
      }
      if (apply && store && proposal.isDelete) {
         const Csi::KeyValue* first =
             store->GetKeyValues()->GetLength() > 0 ? store->GetKeyValues()->Get(0) : nullptr;
         deleteKey = first != nullptr ? first->GetKey() : std::string();
         if (kvFastLookup.count(deleteKey) == 0) {
            LogAt(kLogError, "%1 delete a non-existent key %2 (version %3)", kTag, deleteKey,
                  proposal.version);
         }
      }
   }
   if (apply && store) {
      if (proposal.isDelete) {
         ack = !deleteKey.empty() &&
               SetKvStoreInt(*MakeStore(store->GetFaultDomainId(), proposal.version), deleteKey,
                             proposal.isUpdate);
      } else {
         ack = SetKvStoreInt(*store, "", proposal.isUpdate);
      }
   }
   KvProposal reply;
   reply.isDelete = proposal.isDelete;
   reply.isUpdate = proposal.isUpdate;
   reply.ack = ack;
   reply.version = proposal.version;
   try {
      connection->AsyncWrite(MakeKvProposal(KEL_SM_KVSTORE_PROPOSAL_REPLY, reply));
      LogAt(kLogVerbose, "%1 Sent ack (=%2) to master (version %3)", kTag, ack ? 1 : 0,
            proposal.version);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogVerbose, "%1 Failed to send ack (=%2) to master (version %3): %4", kTag,
            ack ? 1 : 0, proposal.version, e);
   }
}

void ClusterManagerImpl::NewKvStore(uint32_t, uint64_t version, const uint8_t* bytes,
                                    uint32_t length, bool compressed, uint32_t uncompressedLength) {
   static const char* const kTag = "[ClusterManagerImpl::NewKvStore]";
   LogAt(kLogInfo, "%1 version %2", kTag, version);
   if (!compressed) {
      LogAt(kLogError, "%1 Input key-value store is expected to be compressed", kTag);
      return;
   }
   Pelion::Ref<KELData> record = new KELData(bytes, length, true, uncompressedLength);
   std::string xml;
   if (!Uncompress(*record, xml)) {
      LogAt(kLogError, "%1 Failed to uncompress kv store", kTag);
      return;
   }
   Pelion::Ref<Csi::KvStore> store;
   try {
      Pelion::Ref<Ostra::Any> any = QorOstra::DeserializeFromXml(xml, true);
      store = dynamic_cast<Csi::KvStore*>(any.Get());
      if (!store) {
         throw Pelion::TypeMismatchException("not a key value store");
      }
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1: Couldn't deserialize: %2", kTag, e);
      return;
   }
   if (UpdatePersistentObject("kvstore", ClusterPersistence::kKvStore, store.Get(), record, false,
                              kvStore, kvStoreData)) {
      QorLocker hold(*clusterLock);
      UpdateKvStoreFastLookup(*store);
   }
}

} // namespace Csi::Cluster
