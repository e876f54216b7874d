// The cluster manager as a datastore record sees it, with the work it posts held until the
// test runs it.
#pragma once

#include "qor/csi/kel/cluster/ClusterDatastoreOwner.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace KelClusterTest {

class FakeDatastoreOwner : public Csi::Cluster::ClusterDatastoreOwner {
public:
   struct Posted {
      bool io;
      bool retry;
      std::string name;
      Pelion::Functor<void> work;
   };

   std::string GetFaultDomainId() override { return faultDomainId; }
   void QueueIoWork(bool retry, const std::string& name,
                    const Pelion::Functor<void>& work) override {
      std::lock_guard<std::mutex> hold(lock);
      posted.push_back({true, retry, name, work});
   }
   void QueueWorkItem(const Pelion::Functor<void>& work) override {
      std::lock_guard<std::mutex> hold(lock);
      posted.push_back({false, false, "", work});
   }
   uint64_t GetPowerOffFileCreateTimeout() override { return powerOffTimeoutUs; }

   size_t PostedCount() {
      std::lock_guard<std::mutex> hold(lock);
      return posted.size();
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

   std::string faultDomainId = "cluster-a1";
   uint64_t powerOffTimeoutUs = 30000000;
   std::deque<Posted> posted;

private:
   std::mutex lock;
};

} // namespace KelClusterTest
