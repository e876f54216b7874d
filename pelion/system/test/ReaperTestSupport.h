// What the reaper and command-runner tests share: a pool with the reaper running on it, a
// runner stand-in that records what the reaper delivers, and raw children.
#pragma once

#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/system/ReapedCommand.h"
#include "pelion/system/ReaperMgr.h"
#include "pelion/system/test/PoolTestSupport.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Pelion::System::Testing {

// The reaper is process-wide: each test starts it on its own pool and stops it before the
// pool goes, so that the pool's threads can end.
class ReaperTest : public AsioPoolTest {
protected:
   void SetUp() override {
      StartPool();
      ASSERT_TRUE(ReaperMgr::Init());
   }
   void TearDown() override {
      ReaperMgr::Shutdown();
      AsioPoolTest::TearDown();
   }
};

// Records every delivery.
class RecordingRunner : public ReapedCommand, public ObjectImpl {
public:
   explicit RecordingRunner(int32_t pid) : pid(pid) {}

   int32_t GetPid() override { return pid; }
   bool SetExitStatus(int32_t status) override {
      std::lock_guard<std::mutex> hold(mutex);
      statuses.push_back(status);
      changed.notify_all();
      return true;
   }
   void SetExitFailure(const Exception& failure) override {
      std::lock_guard<std::mutex> hold(mutex);
      failures.emplace_back(failure.Clone());
      changed.notify_all();
   }

   bool WaitForDelivery() {
      std::unique_lock<std::mutex> hold(mutex);
      return changed.wait_for(hold, KelTest::kMustHappen,
                              [this] { return !statuses.empty() || !failures.empty(); });
   }
   std::vector<int32_t> Statuses() {
      std::lock_guard<std::mutex> hold(mutex);
      return statuses;
   }
   size_t FailureCount() {
      std::lock_guard<std::mutex> hold(mutex);
      return failures.size();
   }
   std::shared_ptr<Exception> FirstFailure() {
      std::lock_guard<std::mutex> hold(mutex);
      return failures.empty() ? nullptr : failures.front();
   }

private:
   const int32_t pid;
   std::mutex mutex;
   std::condition_variable changed;
   std::vector<int32_t> statuses;
   std::vector<std::shared_ptr<Exception>> failures;
};

// A raw child in a process group of its own that runs `body` (async-signal-safe calls
// only) and exits with `code`.
template <typename Body> pid_t ForkChild(int code, Body body) {
   const pid_t pid = fork();
   if (pid == 0) {
      setpgid(0, 0);
      body();
      _exit(code);
   }
   if (pid > 0) {
      setpgid(pid, pid);
   }
   return pid;
}

// A raw child as ForkChild's that waits until `release` is closed, then exits with `code`;
// -1 when the pipe or the fork fails. The caller closes `release` to let it go.
inline pid_t ForkGatedChild(int code, int& release) {
   int gate[2];
   if (pipe(gate) != 0) {
      return -1;
   }
   const pid_t pid = ForkChild(code, [&] {
      char byte;
      close(gate[1]);
      (void)!read(gate[0], &byte, 1);
   });
   close(gate[0]);
   release = gate[1];
   if (pid < 0) {
      close(release);
   }
   return pid;
}

} // namespace Pelion::System::Testing
