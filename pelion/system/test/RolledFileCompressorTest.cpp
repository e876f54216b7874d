// The process's one compression worker: order, its pool thread, and jobs that fail.
#include "pelion/system/RolledFileCompressor.h"

#include "pelion/core/Exception.h"
#include "pelion/main/test/TestPoolThread.h"
#include "pelion/system/CompressionWorkerStart.h"
#include "testsupport/Waits.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace Pelion::System {
namespace {

// Each job's number and the thread it ran on.
using Record = KelTest::RecordedValues<std::pair<int, std::thread::id>>;

TEST(RolledFileCompressor, RunsJobsInOrderOnOneOtherThreadPastFailures) {
   auto record = std::make_shared<Record>();
   constexpr int kJobs = 20;
   // The first job starts the worker on the posting thread's pool.
   TestSupport::AsPoolThread poolThread;
   for (int i = 0; i < kJobs; ++i) {
      if (i == 5) {
         RolledFileCompressor::Get().Post([] { throw std::runtime_error("job failed"); });
      }
      RolledFileCompressor::Get().Post([record, i] {
         record->Add({i, std::this_thread::get_id()});
      });
   }
   ASSERT_TRUE(record->WaitFor(kJobs, std::chrono::seconds(30)));
   const auto jobs = record->All();
   ASSERT_EQ(jobs.size(), static_cast<size_t>(kJobs));
   for (int i = 0; i < kJobs; ++i) {
      EXPECT_EQ(jobs[i].first, i);
      EXPECT_EQ(jobs[i].second, jobs[0].second);
   }
   EXPECT_NE(jobs[0].second, std::this_thread::get_id());
}

TEST(RolledFileCompressor, WorkerStartsOnlyFromAPoolThread) {
   auto record = std::make_shared<Record>();
   auto body = [record] { record->Add({0, std::this_thread::get_id()}); };
   EXPECT_THROW(StartCompressionWorker(body), WrongThreadException);
   {
      TestSupport::AsPoolThread poolThread;
      StartCompressionWorker(body);
   }
   ASSERT_TRUE(record->WaitFor(1, std::chrono::seconds(30)));
   // Only the start from the pool thread ran, and not on the caller.
   EXPECT_EQ(record->Size(), 1u);
   EXPECT_NE(record->At(0).second, std::this_thread::get_id());
}

} // namespace
} // namespace Pelion::System
