// Implementations of the agent's API for its package tests: a service object that keeps what it
// is given and hands it back, a debug manager that keeps tag data, and a profile manager
// switch. The service object's properties are fixed values, one distinct value each.
#pragma once

#include "gen/csi/ClusterInfo.h"
#include "gen/csi/ConfigInfoEx.h"
#include "gen/csi/DebugData.h"
#include "gen/csi/DebugManager.h"
#include "gen/csi/HostList.h"
#include "gen/csi/KelService.h"
#include "gen/csi/KvStore.h"
#include "gen/csi/LockedDatastoreInfo.h"
#include "gen/csi/ProfileManager.h"
#include "gen/csi/SlaveInfo.h"
#include "gen/csi/VirtualMachineMetadata.h"
#include "gen/tovan/AboutInfo.h"
#include "gen/tovan/event/Event.h"
#include "ostra/Array.h"
#include "ostra/CheckedCast.h"
#include "ostra/MoRef.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"

#include <map>
#include <mutex>
#include <string>

namespace CsiTest {

using Pelion::Ref;

template <typename T> Ostra::ManagedObjectType* ManagedTypeOf() {
   return Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<T>());
}

// What the service object was last given, read under its lock (calls arrive on the server's
// threads).
class ServedKelService : public Csi::KelService, public Pelion::ObjectImpl {
public:
   struct Given {
      int calls = 0;
      std::string method;
      Ref<Csi::HostList> hostList;
      Pelion::Optional<std::string> hostId;
      Ref<Csi::VirtualMachineMetadata> vmMetadata;
      Ref<Csi::ConfigInfoEx> config;
      Ref<Csi::KvStore> kvStore;
      bool isUpdate = false;
      std::string username;
      int kovdPort = 0;
   };

   Ostra::MoRef* GetMoRef() const override { return moref.Get(); }

   Given GetGiven() const {
      std::lock_guard<std::mutex> hold(lock);
      return given;
   }
   void SetClusterInfo(Csi::ClusterInfo* info) {
      std::lock_guard<std::mutex> hold(lock);
      clusterInfo = info;
   }

   void Login(const std::string& username, const std::string&, const int& kovdPort) override {
      Record("login", [&](Given& g) {
         g.username = username;
         g.kovdPort = kovdPort;
      });
   }
   void Logout() override { Record("logout"); }
   void SetHostList(Csi::HostList* hostList, const Pelion::Optional<std::string>& hostId) override {
      Record("setHostList", [&](Given& g) {
         g.hostList = hostList;
         g.hostId = hostId;
      });
   }
   void RetrieveHostList(Ref<Csi::HostList>& returned) override {
      Record("retrieveHostList", [&](Given& g) { returned = g.hostList; });
   }
   void SetVmMetadata(Csi::VirtualMachineMetadata* vmMetadata) override {
      Record("setVmMetadata", [&](Given& g) { g.vmMetadata = vmMetadata; });
   }
   void SetClusterConfig(Csi::ConfigInfoEx* config) override {
      Record("setClusterConfig", [&](Given& g) { g.config = config; });
   }
   void RetrieveClusterInfo(Ref<Csi::ClusterInfo>& returned) override {
      Record("retrieveClusterInfo", [&](Given&) { returned = clusterInfo; });
   }
   void SetKvStore(Csi::KvStore* kvStore, const bool& isUpdate) override {
      Record("SetKvStore", [&](Given& g) {
         g.kvStore = kvStore;
         g.isUpdate = isUpdate;
      });
   }
   void DumpDebugInfo(const Pelion::Optional<std::string>&) override { Record("dumpDebugInfo"); }
   void MarkFT(const std::string&) override { Record("markFT"); }
   void MarkFTDone(const std::string&) override { Record("markFTDone"); }
   void SetDatastoreDisabled(const std::string&) override { Record("setDatastoreDisabled"); }
   void UnsetDatastoreDisabled(const std::string&) override { Record("unsetDatastoreDisabled"); }
   void MarkSLumo(const std::string&) override { Record("markSLumo"); }
   void MarkSLumoDone(const std::string&) override { Record("markSLumoDone"); }
   void Shutdown() override { Record("shutdown"); }

   void GetDebugManager(Ref<Ostra::MoRef>& out) override {
      out = Ostra::MoRef::Create(ManagedTypeOf<Csi::DebugManager>(), "debug");
   }
   void GetAbout(Ref<Tovan::AboutInfo>& out) override {
      out = new Tovan::AboutInfo();
      out->SetName("kel");
   }
   void GetServerTime(Pelion::System::DateTime& out) override {
      out = Pelion::System::DateTime(2030, 1, 2, 3, 4, 5.0, 0);
   }
   void GetSlave(Ref<Ostra::DataArray<Csi::SlaveInfo>>& out) override {
      out = new Ostra::DataArray<Csi::SlaveInfo>();
   }
   void GetClusterState(std::string& out) override { out = "Master"; }
   void GetProtectedVm(Ref<Ostra::Array<std::string>>& out) override {
      out = new Ostra::Array<std::string>({"protected"});
   }
   void GetVmUnprotectRequest(Ref<Ostra::Array<std::string>>& out) override {
      out = new Ostra::Array<std::string>({"unprotect"});
   }
   void GetLockedDatastore(Ref<Ostra::DataArray<Csi::LockedDatastoreInfo>>& out) override {
      out = new Ostra::DataArray<Csi::LockedDatastoreInfo>();
   }
   void GetEvent(Ref<Ostra::DataArray<Tovan::Event::Event>>& out) override { out = events; }
   void GetProfileManager(Ref<Ostra::MoRef>& out) override {
      out = Ostra::MoRef::Create(ManagedTypeOf<Csi::ProfileManager>(), "profile");
   }
   void GetProfiler(Ref<Ostra::MoRef>& out) override { out = nullptr; }

   // What the "event" property reads.
   const Ref<Ostra::DataArray<Tovan::Event::Event>> events{
       new Ostra::DataArray<Tovan::Event::Event>()};

private:
   // Counts and names the call, then lets it record its arguments, all under the lock.
   template <typename Fill> void Record(const char* method, Fill fill) {
      std::lock_guard<std::mutex> hold(lock);
      ++given.calls;
      given.method = method;
      fill(given);
   }
   void Record(const char* method) {
      Record(method, [](Given&) {});
   }

   const Ref<Ostra::MoRef> moref = Ostra::MoRef::Create(ManagedTypeOf<Csi::KelService>(), "kel");
   mutable std::mutex lock;
   Given given;
   Ref<Csi::ClusterInfo> clusterInfo;
};

// Keeps each enabled tag with its data.
class ServedDebugManager : public Csi::DebugManager, public Pelion::ObjectImpl {
public:
   Ostra::MoRef* GetMoRef() const override { return moref.Get(); }
   void EnableTag(const std::string& tag, Csi::DebugData* additionalData) override {
      std::lock_guard<std::mutex> hold(lock);
      tags[tag] = additionalData;
   }
   void DisableTag(const std::string& tag) override {
      std::lock_guard<std::mutex> hold(lock);
      tags.erase(tag);
   }
   void IsTagEnabled(const std::string& tag, bool& returned) override {
      std::lock_guard<std::mutex> hold(lock);
      returned = tags.count(tag) != 0;
   }
   void GetTagData(const std::string& tag, Ref<Csi::DebugData>& returned) override {
      std::lock_guard<std::mutex> hold(lock);
      auto found = tags.find(tag);
      returned = found != tags.end() ? found->second : nullptr;
   }
   void Reset() override {
      std::lock_guard<std::mutex> hold(lock);
      tags.clear();
   }

private:
   const Ref<Ostra::MoRef> moref =
       Ostra::MoRef::Create(ManagedTypeOf<Csi::DebugManager>(), "debug");
   std::mutex lock;
   std::map<std::string, Ref<Csi::DebugData>> tags;
};

// A switch, called from one thread.
class SwitchedProfileManager : public Csi::ProfileManager, public Pelion::ObjectImpl {
public:
   Ostra::MoRef* GetMoRef() const override { return moref.Get(); }
   void Enable() override { enabled = true; }
   void Disable() override { enabled = false; }
   void IsEnabled(bool& returned) override { returned = enabled; }
   void Clear() override {}

private:
   const Ref<Ostra::MoRef> moref =
       Ostra::MoRef::Create(ManagedTypeOf<Csi::ProfileManager>(), "profile");
   bool enabled = false;
};

} // namespace CsiTest
