// The persisted cluster objects: reading a file at start, the one rule that accepts a newer
// version, and the answers to a peer's fetch.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "pelion/core/Exception.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorXml.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

template <typename T>
void ClusterManagerImpl::ReadPersistentObject(const std::string& name, uint32_t type,
                                              bool compressed, bool& ok, uint32_t& ioError,
                                              Pelion::Ref<T>& object, Pelion::Ref<KELData>& data) {
   static const char* const kTag = "[ClusterManagerImpl::ReadPersistentObject]";
   ok = false;
   ioError = 0;
   persistence->FetchDataSync(name, compressed, ok, ioError, data);
   if (!ok) {
      LogAt(kLogWarning, "%1 Couldn't open %2", kTag, name);
      return;
   }
   std::string text;
   if (compressed) {
      if (!Uncompress(*data, text)) {
         LogAt(kLogError, "%1 failed to uncompress %2", kTag, name);
         ok = false;
         return;
      }
   } else {
      text.assign(reinterpret_cast<const char*>(data->GetData()), data->GetLength());
   }
   Pelion::Ref<T> read;
   try {
      Pelion::Ref<Ostra::Any> any = QorOstra::DeserializeFromXml(text, true);
      if (!any) {
         LogAt(kLogError, "%1 Couldn't deserialize", kTag);
         ok = false;
         return;
      }
      read = dynamic_cast<T*>(any.Get());
      if (!read) {
         throw Pelion::TypeMismatchException("not a " +
                                             std::string(Ostra::GetType<T>()->GetName()));
      }
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 Couldn't deserialize: %2", kTag, e);
      ok = false;
      return;
   }
   object = read;
   if (Election() != nullptr) {
      Election()->SetVersion(type, uint64_t(read->GetVersion()));
   }
}

template <typename T>
bool ClusterManagerImpl::UpdatePersistentObject(const std::string& name, uint32_t type, T* object,
                                                const Pelion::Ref<KELData>& data, bool force,
                                                Pelion::Ref<T>& current,
                                                Pelion::Ref<KELData>& currentData, bool* stale) {
   static const char* const kTag = "[ClusterManagerImpl::UpdatePersistentObject]";
   if (stale != nullptr) {
      *stale = false;
   }
   {
      QorLocker hold(*hostlistLock);
      if (!force && hostList->GetList()->GetFaultDomainId().empty()) {
         LogAt(kLogInfo, "%1 ignoring update because faultDomainId is unset", kTag);
         return false;
      }
   }
   QorLocker holdCluster(*clusterLock);
   const int64_t version = object->GetVersion();
   const int64_t currentVersion = current ? current->GetVersion() : 0;
   LogAt(kLogVerbose, "%1 name %2 version (%3 ?> %4) force %5", kTag, name, version, currentVersion,
         force);
   if (!(version > currentVersion || (version == 0 && force))) {
      if (stale != nullptr) {
         *stale = true;
      }
      LogAt(kLogVerbose, "%1 New version %2 not higher than %3.", kTag, version, currentVersion);
      return false;
   }
   {
      QorLocker holdList(*hostlistLock);
      const std::string& domain = hostList->GetList()->GetFaultDomainId();
      if (version != 0 && object->GetFaultDomainId() != domain) {
         LogAt(kLogWarning,
               "%1 Fault domain id '%2' != host list fault domain id '%3' - not persisting object.",
               kTag, object->GetFaultDomainId(), domain);
         return false;
      }
   }
   current = object;
   currentData = data;
   if (Election() != nullptr) {
      Election()->SetVersion(type, uint64_t(version));
   }
   StorePersisted(type, name, uint64_t(version), data);
   return true;
}

void ClusterManagerImpl::FetchPersisted(uint32_t type, uint64_t requested,
                                        const ClusterPersistence::ReplyBuilder& reply,
                                        Pelion::Ref<MsgLib::Msg>& out) {
   static const char* const kTags[] = {"", "[ClusterManagerImpl::FetchClusterConfig]",
                                       "[ClusterManagerImpl::FetchVmMetadata]",
                                       "[ClusterManagerImpl::FetchKvStore]"};
   if (type == ClusterPersistence::kHostList || type >= ClusterPersistence::kTypeCount) {
      return;
   }
   const char* const tag = kTags[type];
   if (type != ClusterPersistence::kVmMetadata) {
      LogAt(kLogVerbose, "%1", tag);
   }
   int64_t version = 0;
   Pelion::Ref<KELData> data;
   {
      QorLocker hold(*clusterLock);
      switch (type) {
      case ClusterPersistence::kClusterConfig:
         version = clusterConfig ? clusterConfig->GetVersion() : 0;
         data = clusterConfigData;
         break;
      case ClusterPersistence::kVmMetadata:
         version = vmMetadata ? vmMetadata->GetVersion() : 0;
         data = vmMetadataData;
         break;
      default:
         version = kvStore ? kvStore->GetVersion() : 0;
         data = kvStoreData;
         break;
      }
   }
   // Versions compare as signed numbers: a request the wire made huge is not one we have.
   if (int64_t(requested) > version) {
      LogAt(kLogVerbose, "%1 We don't have the requested version (%2 > %3)", tag, requested,
            version);
      reply(type, requested, 0, nullptr, out);
      return;
   }
   reply(type, requested, uint64_t(version), data.Get(), out);
}

void ClusterManagerImpl::FetchClusterConfig(uint32_t type, uint64_t requested,
                                            const ClusterPersistence::ReplyBuilder& reply,
                                            Pelion::Ref<MsgLib::Msg>& out) {
   FetchPersisted(type, requested, reply, out);
}

void ClusterManagerImpl::FetchVmMetadata(uint32_t type, uint64_t requested,
                                         const ClusterPersistence::ReplyBuilder& reply,
                                         Pelion::Ref<MsgLib::Msg>& out) {
   FetchPersisted(type, requested, reply, out);
}

void ClusterManagerImpl::FetchKvStore(uint32_t type, uint64_t requested,
                                      const ClusterPersistence::ReplyBuilder& reply,
                                      Pelion::Ref<MsgLib::Msg>& out) {
   FetchPersisted(type, requested, reply, out);
}

template void ClusterManagerImpl::ReadPersistentObject<Csi::ConfigInfoEx>(
    const std::string&, uint32_t, bool, bool&, uint32_t&, Pelion::Ref<Csi::ConfigInfoEx>&,
    Pelion::Ref<KELData>&);
template void ClusterManagerImpl::ReadPersistentObject<Csi::VirtualMachineMetadata>(
    const std::string&, uint32_t, bool, bool&, uint32_t&, Pelion::Ref<Csi::VirtualMachineMetadata>&,
    Pelion::Ref<KELData>&);
template void ClusterManagerImpl::ReadPersistentObject<Csi::KvStore>(const std::string&, uint32_t,
                                                                     bool, bool&, uint32_t&,
                                                                     Pelion::Ref<Csi::KvStore>&,
                                                                     Pelion::Ref<KELData>&);
template bool ClusterManagerImpl::UpdatePersistentObject<Csi::ConfigInfoEx>(
    const std::string&, uint32_t, Csi::ConfigInfoEx*, const Pelion::Ref<KELData>&, bool,
    Pelion::Ref<Csi::ConfigInfoEx>&, Pelion::Ref<KELData>&, bool*);
template bool ClusterManagerImpl::UpdatePersistentObject<Csi::VirtualMachineMetadata>(
    const std::string&, uint32_t, Csi::VirtualMachineMetadata*, const Pelion::Ref<KELData>&, bool,
    Pelion::Ref<Csi::VirtualMachineMetadata>&, Pelion::Ref<KELData>&, bool*);
template bool ClusterManagerImpl::UpdatePersistentObject<Csi::KvStore>(
    const std::string&, uint32_t, Csi::KvStore*, const Pelion::Ref<KELData>&, bool,
    Pelion::Ref<Csi::KvStore>&, Pelion::Ref<KELData>&, bool*);

} // namespace Csi::Cluster
