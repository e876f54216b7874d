// The host agent's VM metadata store and the inventory's datastore lookup as the Kessa records
// reach them: entries in memory under datastore paths "[ds1] relative", per-entry faults, and a
// store that is unreachable or hangs until resumed.
#pragma once

#include "gen/tovan/fault/NotFound.h"
#include "gen/tovan/vm/MetadataManager/VmMetadata.h"
#include "pelion/core/Exception.h"
#include "qor/csi/kel/cluster/KessaMetadataAccess.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KelClusterTest {

class FakeKessaMetadata : public Csi::Cluster::KessaMetadataAccess {
public:
   using FaultMaker = std::function<Ostra::MethodFault*()>;

   explicit FakeKessaMetadata(std::string datastorePath) : datastorePath(std::move(datastorePath)) {
      Csi::Cluster::SetKessaMetadataAccess(this);
   }
   ~FakeKessaMetadata() { Csi::Cluster::SetKessaMetadataAccess(nullptr); }

   // "[ds1] rel" for a path below the datastore.
   std::string DsPathOf(const std::string& cfgPath) const {
      return "[ds1] " + cfgPath.substr(datastorePath.size() + 1);
   }

   bool FindDatastore(const std::string& path, std::string& id) override {
      id = "datastore-1";
      return known && path == datastorePath;
   }
   std::string ResolveDsPath(const std::string& dsPath) override {
      if (dsPath.empty() || dsPath[0] != '[' || dsPath.find("] ") == std::string::npos) {
         throw Pelion::Exception("malformed datastore path " + dsPath);
      }
      const size_t end = dsPath.find("] ");
      return dsPath.substr(1, end - 1) != "ds1" ? std::string()
                                                : datastorePath + "/" + dsPath.substr(end + 2);
   }
   void RetrieveAllMetadata(const std::string&, Results& out) override {
      std::unique_lock<std::mutex> hold(lock);
      ++retrieves;
      if (hung && retrieves >= hangAt) {
         ++waiting;
         resumed.wait(hold, [this] { return !hung; });
         --waiting;
      }
      if (unreachable) {
         throw Pelion::Exception("host agent unreachable");
      }
      for (const auto& [id, value] : entries) {
         Pelion::Ref<Tovan::Vm::MetadataManager::VmMetadataResult> result =
             new Tovan::Vm::MetadataManager::VmMetadataResult();
         result->SetVmIdentifier(id);
         if (value != "<unset>") {
            result->SetValue(value);
         }
         const auto fault = faults.find(id);
         if (fault != faults.end()) {
            result->SetFault(fault->second());
         }
         out.push_back(result);
      }
   }
   // An input's "[]" + absolute path comes back as its datastore path.
   void UpdateMetadata(const Inputs& inputs, Results& out) override {
      std::lock_guard<std::mutex> hold(lock);
      if (unreachable) {
         throw Pelion::Exception("host agent unreachable");
      }
      for (const auto& input : inputs) {
         const std::string sent = input->GetMetadata()->GetVmIdentifier();
         const std::string id = sent.rfind("[]", 0) == 0 ? DsPathOf(sent.substr(2)) : sent;
         const Pelion::Optional<std::string>& value = input->GetMetadata()->GetValue();
         updates.push_back(input->GetOperation() + " " + id +
                           (value.IsSet() ? "=" + *value : std::string()));
         Pelion::Ref<Tovan::Vm::MetadataManager::VmMetadataResult> result =
             new Tovan::Vm::MetadataManager::VmMetadataResult();
         result->SetVmIdentifier(id);
         const auto fault = updateFaults.find(id);
         if (fault != updateFaults.end()) {
            result->SetFault(fault->second());
         } else if (input->GetOperation() == "Update") {
            entries[id] = value.IsSet() ? *value : std::string();
         } else if (entries.erase(id) == 0) {
            result->SetFault(new Tovan::Fault::NotFound());
         }
         out.push_back(result);
      }
   }

   // The `nth` retrieval from now on, and every later one, waits for Resume.
   void Hang(int nth = 1) {
      std::lock_guard<std::mutex> hold(lock);
      hung = true;
      hangAt = retrieves + nth;
   }
   void Resume() {
      {
         std::lock_guard<std::mutex> hold(lock);
         hung = false;
      }
      resumed.notify_all();
   }
   bool IsHanging() {
      std::lock_guard<std::mutex> hold(lock);
      return waiting > 0;
   }

   const std::string datastorePath;
   bool known = true;
   bool unreachable = false;
   // Datastore path to value ("<unset>" for none).
   std::map<std::string, std::string> entries;
   // Faults of entries as read, and as answered to a write.
   std::map<std::string, FaultMaker> faults;
   std::map<std::string, FaultMaker> updateFaults;
   // "Update <id>=<text>" or "Remove <id>", per input sent.
   std::vector<std::string> updates;
   int retrieves = 0;

private:
   std::mutex lock;
   std::condition_variable resumed;
   bool hung = false;
   int hangAt = 0;
   int waiting = 0;
};

} // namespace KelClusterTest
