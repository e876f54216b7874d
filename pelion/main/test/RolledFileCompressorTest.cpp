// The process's one compression worker: order, its pool thread, and jobs that fail.
#include "pelion/main/RolledFileCompressor.h"

#include "pelion/main/CompressionWorkerStart.h"
#include "pelion/main/Exception.h"
#include "pelion/main/test/TestPoolThread.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Pelion::System {
namespace {

// Posts jobs to the process's one compressor, or starts a worker body directly, and checks which
// thread ran them and in what order. Jobs and test share a Record: the jobs append to it under its
// mutex and notify, and the test waits on the same mutex for at most thirty seconds. The jobs own
// it through a shared pointer, so one that runs after the test has given up still finds it alive.
struct Record {
   std::mutex mutex;
   std::condition_variable wake;
   std::vector<int> order;
   std::vector<std::thread::id> threads;
};

TEST(RolledFileCompressor, RunsJobsInOrderOnOneOtherThreadPastFailures) {
   auto record = std::make_shared<Record>();
   constexpr int kJobs = 20;
   // The first job starts the worker on the posting thread's pool.
   TestSupport::AsPoolThread poolThread;
   for (int i = 0; i < kJobs; ++i) {
      // The throwing job is queued between jobs 4 and 5, so jobs 5 to 19 are recorded only if the
      // worker outlives the exception. It records nothing itself, which keeps the expected count
      // at 20.
      if (i == 5) {
         RolledFileCompressor::Get().Post([] { throw std::runtime_error("job failed"); });
      }
      RolledFileCompressor::Get().Post([record, i] {
         std::lock_guard<std::mutex> lock(record->mutex);
         record->order.push_back(i);
         record->threads.push_back(std::this_thread::get_id());
         record->wake.notify_all();
      });
   }
   std::unique_lock<std::mutex> lock(record->mutex);
   // A timeout must end the test here, because the loop below indexes all 20 entries and would run
   // past the end of shorter vectors.
   ASSERT_TRUE(record->wake.wait_for(lock, std::chrono::seconds(30),
                                     [&] { return record->order.size() == kJobs; }));
   for (int i = 0; i < kJobs; ++i) {
      EXPECT_EQ(record->order[i], i);
      EXPECT_EQ(record->threads[i], record->threads[0]);
   }
   EXPECT_NE(record->threads[0], std::this_thread::get_id());
}

TEST(RolledFileCompressor, WorkerStartsOnlyFromAPoolThread) {
   auto record = std::make_shared<Record>();
   auto body = [record] {
      std::lock_guard<std::mutex> lock(record->mutex);
      record->threads.push_back(std::this_thread::get_id());
      record->wake.notify_all();
   };
   // No pool guard is alive at this point, since the one in the test above ends with that test's
   // scope.
   EXPECT_THROW(StartCompressionWorker(body), WrongThreadException);
   {
      // The guard needs to cover only the call that starts the worker; the body may run after the
      // calling thread has been delisted.
      TestSupport::AsPoolThread poolThread;
      StartCompressionWorker(body);
   }
   std::unique_lock<std::mutex> lock(record->mutex);
   ASSERT_TRUE(record->wake.wait_for(lock, std::chrono::seconds(30),
                                     [&] { return !record->threads.empty(); }));
   // Only the start from the pool thread ran, and not on the caller.
   EXPECT_EQ(record->threads.size(), 1u);
   EXPECT_NE(record->threads[0], std::this_thread::get_id());
}

} // namespace
} // namespace Pelion::System
