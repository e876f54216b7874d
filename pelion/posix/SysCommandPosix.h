// The command runner on POSIX: process creation, pipes, waiting, killing, raw reads and
// writes.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/Ref.h"
#include "pelion/posix/SysCommandBase.h"
#include "pelion/posix/SysCommandLauncher.h"
#include "pelion/system/Condition.h"
#include "pelion/system/ReapedCommand.h"
#include "pelion/system/ScheduledItem.h"
#include "pelion/system/ThreadPool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Pelion::System {

// Lock order: object lock, then status mutex; object lock, then the reaper's lock. The
// reaper, the completion and the time-out call in without the reaper's lock.
class SysCommandPosix : public SysCommandBase, public ReapedCommand {
public:
   // The launcher is the host's unless a test hands in another.
   SysCommandPosix();
   explicit SysCommandPosix(const Ref<SysCommandLauncher>& launcher);

   bool Invoke(bool mergeStderr) override;
   bool WaitForExit(int64_t timeoutUs) override;
   bool AsyncInvoke(bool mergeStderr, int64_t timeoutUs, const Callback& callback) override;
   bool HasExited() override;
   void GetOutputStream(int32_t streamType, Ref<Stream>& out) override;
   void GetInputStream(Ref<Stream>& out) override;
   std::string ToString() const override;

   int32_t GetPid() override { return pid.load(std::memory_order_acquire); }
   bool SetExitStatus(int32_t status) override;
   void SetExitFailure(const Exception& failure) override;

protected:
   ~SysCommandPosix() override;

   bool ReadInt(int32_t streamType, char* buffer, int32_t length, int32_t& count) override;
   void CloseStreamInt(int32_t streamType) override;
   bool WriteInt(const std::string& data) override;
   bool KillInt() override;
   int32_t GetMaxCommandLength() const override { return 4096; }

private:
   class AsyncInvokeCallback;
   class AsyncInvokeTimeoutCallback;

   // Object lock held; throws on failure.
   void Start(bool mergeStderr, const Callback& callback);
   int32_t Launch(int32_t childStdin, int32_t childStdout, int32_t childStderr, int32_t parentStdin,
                  int32_t parentStdout, int32_t parentStderr, std::string& error);
   // Object lock held on entry and on return; released while waiting.
   bool WaitInt(int64_t timeoutUs);
   // Status mutex held: the exit code and the idle state from the delivered status.
   void DecodeStatus();
   // After DecodeStatus, object lock held: true unless the status was lost.
   bool ExitCodeKnown();
   // Queues the completion when a callback waits for it (status mutex not held).
   void QueueCompletion();
   void Complete();
   void TimedOut(const Callback& callback, uint64_t forGeneration);
   void ReleaseStreams();

   std::atomic<int32_t> in{-1};
   std::atomic<int32_t> out{-1};
   std::atomic<int32_t> err{-1};
   std::atomic<int32_t> pid{-1};
   // Guarded by the status mutex.
   Ref<Stream> inStream;
   Ref<Stream> outStream;
   Ref<Stream> errStream;
   Ref<Service::Logger> logger;
   Ref<SysCommandLauncher> launcher;
   // The pool the child was started on: completions and time-outs run there.
   Ref<ThreadPool> pool;
   Ref<Condition> condition;
   Ref<Mutex> statusMutex;
   // Guarded by the status mutex.
   bool exited = false;
   int32_t waitStatus = 0;
   std::shared_ptr<Exception> waitFailure;
   Callback completion;
   uint64_t generation = 0;
   Ref<ScheduledItem> timeoutItem;
};

} // namespace Pelion::System
