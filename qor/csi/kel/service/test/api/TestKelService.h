// The agent service as the layer's tests serve it: it notes each call with the operation id
// it ran under, logs in with one known password and answers the cluster state "Master".
#pragma once

#include "gen/csi/ClusterInfo.h"
#include "gen/csi/HostList.h"
#include "gen/csi/KelService.h"
#include "gen/csi/LockedDatastoreInfo.h"
#include "gen/csi/SlaveInfo.h"
#include "gen/tovan/AboutInfo.h"
#include "gen/tovan/event/Event.h"
#include "gen/tovan/fault/InvalidLogin.h"
#include "ostra/Activation.h"
#include "ostra/Array.h"
#include "ostra/property/CurrentActivation.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/ThreadLogContext.h"
#include "qor/csi/kel/service/KelManagedObject.h"
#include "qor/csi/kel/service/KelSessionAuthData.h"

#include <mutex>
#include <string>
#include <vector>

namespace KelApiTest {

// Stands in for the agent service in tests: an operation does no real work, and what it returns is
// fixed or empty. Operations go through Note, which appends a name and operation id to a list
// under a mutex, and a test reads that list back with Calls. Login alone also checks its input and
// leaves auth data on the session. The property getters answer directly and leave no entry in the
// list.
inline constexpr const char* kKnownPassword = "Wq7-known-secret!";

class TestKelService : public virtual Csi::KelService, public KelManagedObject {
public:
   // The method field holds the string handed to Note, such as "markFT" for MarkFT, not the C++
   // name.
   struct Call {
      std::string method;
      std::string opId;
   };

   // The mixin is named here because the most derived class constructs a virtual base; a base
   // class's own initializer for it is ignored.
   TestKelService()
       : Ostra::PropertyProviderMixin("kelService"), KelManagedObject("kelService", 4) {}

   // Returns a copy made under the lock, so a caller can walk it while other threads still add
   // calls.
   std::vector<Call> Calls() {
      std::lock_guard<std::mutex> hold(callLock);
      return calls;
   }

   // "root" logs in as an administrator; a wrong password is an InvalidLogin.
   void Login(const std::string& username, const std::string& password, const int&) override {
      // Noted before the password check, so a refused login is in the list too.
      Note("login");
      if (password != kKnownPassword) {
         Pelion::Ref<Tovan::Fault::InvalidLogin> fault(new Tovan::Fault::InvalidLogin());
         fault->Throw();
      }
      // Any user name passes with the right password, but only "root" gets the true flag. The data
      // goes to the session of the current activation, so Login must run inside one.
      Pelion::Ref<KelSessionAuthData> data(new KelSessionAuthData(username, username == "root"));
      Ostra::GetCurrentActivation()->GetSession()->SetAuthData(data.Get());
   }
   void Logout() override { Note("logout"); }
   void SetHostList(Csi::HostList*, const Pelion::Optional<std::string>&) override {
      Note("setHostList");
   }
   void RetrieveHostList(Pelion::Ref<Csi::HostList>& returned) override {
      Note("retrieveHostList");
      // A new empty list on each call; nothing given to SetHostList is kept.
      returned = new Csi::HostList();
   }
   void SetVmMetadata(Csi::VirtualMachineMetadata*) override { Note("setVmMetadata"); }
   void SetClusterConfig(Csi::ConfigInfoEx*) override { Note("setClusterConfig"); }
   void RetrieveClusterInfo(Pelion::Ref<Csi::ClusterInfo>& returned) override {
      Note("retrieveClusterInfo");
      returned = new Csi::ClusterInfo();
      // GetClusterState answers the same text, so the two must change together.
      returned->SetClusterState("Master");
   }
   // Recorded with a capital S, unlike the other names, so a comparison must spell it that way.
   void SetKvStore(Csi::KvStore*, const bool&) override { Note("SetKvStore"); }
   void DumpDebugInfo(const Pelion::Optional<std::string>&) override { Note("dumpDebugInfo"); }
   void MarkFT(const std::string&) override { Note("markFT"); }
   void MarkFTDone(const std::string&) override { Note("markFTDone"); }
   void SetDatastoreDisabled(const std::string&) override { Note("setDatastoreDisabled"); }
   void UnsetDatastoreDisabled(const std::string&) override { Note("unsetDatastoreDisabled"); }
   void MarkSLumo(const std::string&) override { Note("markSLumo"); }
   void MarkSLumoDone(const std::string&) override { Note("markSLumoDone"); }
   void Shutdown() override { Note("shutdown"); }

   void GetDebugManager(Pelion::Ref<Ostra::MoRef>& out) override { out = nullptr; }
   void GetAbout(Pelion::Ref<Tovan::AboutInfo>& out) override {
      out = new Tovan::AboutInfo();
      out->SetName("kel");
   }
   void GetServerTime(Pelion::System::DateTime& out) override {
      out = Pelion::System::DateTime(2030, 1, 2, 3, 4, 5.0, 0);
   }
   void GetSlave(Pelion::Ref<Ostra::DataArray<Csi::SlaveInfo>>& out) override {
      out = new Ostra::DataArray<Csi::SlaveInfo>();
   }
   void GetClusterState(std::string& out) override { out = "Master"; }
   void GetProtectedVm(Pelion::Ref<Ostra::Array<std::string>>& out) override {
      out = new Ostra::Array<std::string>();
   }
   void GetVmUnprotectRequest(Pelion::Ref<Ostra::Array<std::string>>& out) override {
      out = new Ostra::Array<std::string>();
   }
   void GetLockedDatastore(Pelion::Ref<Ostra::DataArray<Csi::LockedDatastoreInfo>>& out) override {
      out = new Ostra::DataArray<Csi::LockedDatastoreInfo>();
   }
   void GetEvent(Pelion::Ref<Ostra::DataArray<Tovan::Event::Event>>& out) override {
      out = new Ostra::DataArray<Tovan::Event::Event>();
   }
   void GetProfileManager(Pelion::Ref<Ostra::MoRef>& out) override { out = nullptr; }
   void GetProfiler(Pelion::Ref<Ostra::MoRef>& out) override { out = nullptr; }

private:
   // The operation id comes from the calling thread's log context, so Note has to run on the
   // thread that serves the operation.
   void Note(const std::string& method) {
      std::lock_guard<std::mutex> hold(callLock);
      calls.push_back({method, Pelion::Service::GetThreadLogContext("opID")});
   }

   std::mutex callLock;
   std::vector<Call> calls;
};

} // namespace KelApiTest
