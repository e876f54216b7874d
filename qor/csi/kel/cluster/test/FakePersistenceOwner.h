// The cluster manager as the persistence of cluster objects sees it: a scratch configuration
// directory, posted I/O held until the test runs it, a settable master and host list, and a
// record of bad addresses and messages sent to the master.
#pragma once

#include "qor/csi/kel/cluster/ClusterPersistenceOwner.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KelClusterTest {

class FakePersistenceOwner : public Csi::Cluster::ClusterPersistenceOwner {
public:
   struct Posted {
      bool retry;
      std::string name;
      Pelion::Functor<void> work;
   };

   std::string GetConfigFilePath(const std::string& fileName) override {
      return directory + "/" + fileName;
   }
   void QueueIoWork(bool retry, const std::string& name,
                    const Pelion::Functor<void>& work) override {
      std::lock_guard<std::mutex> hold(lock);
      posted.push_back({retry, name, work});
   }
   std::string GetMasterHostId() override { return masterHostId; }
   void SendMsgToMaster(const Pelion::Ref<MsgLib::Msg>& msg) override {
      std::lock_guard<std::mutex> hold(lock);
      sentToMaster.push_back(msg);
   }
   bool GetHostThumbprint(const std::string& hostId, std::string& thumbprint) override {
      const auto host = hosts.find(hostId);
      if (host == hosts.end()) {
         return false;
      }
      thumbprint = host->second;
      return true;
   }
   void AddBadIP(const std::string& ip, int32_t kind) override {
      std::lock_guard<std::mutex> hold(lock);
      badIps.emplace_back(ip, kind);
   }

   // Runs what was posted, and what that posts, in order; how many items ran.
   int RunPosted() {
      int ran = 0;
      for (;;) {
         Posted next;
         {
            std::lock_guard<std::mutex> hold(lock);
            if (posted.empty()) {
               return ran;
            }
            next = posted.front();
            posted.pop_front();
         }
         next.work();
         ++ran;
      }
   }

   std::string directory;
   std::string masterHostId;
   std::map<std::string, std::string> hosts;
   std::deque<Posted> posted;
   std::vector<Pelion::Ref<MsgLib::Msg>> sentToMaster;
   std::vector<std::pair<std::string, int32_t>> badIps;

private:
   std::mutex lock;
};

} // namespace KelClusterTest
