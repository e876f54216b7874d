// The command runner on POSIX.
#include "pelion/posix/SysCommandPosix.h"

#include "lib/file/file.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/SystemError.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/net/FdStreamAsio.h"
#include "pelion/system/ReaperMgr.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Pelion::System {

namespace {

using Service::kLogError;
using Service::kLogTrivia;
using Service::kLogWarning;

// -1 waits in slices of this length.
constexpr int64_t kWaitSliceUs = 60000000;
constexpr int64_t kKillWaitUs = 600000000;

Ref<Service::Logger> RunnerLogger() {
   static Service::Logger* const logger = [] {
      Ref<Service::Logger> created;
      Service::CreateLogger(Service::GetDefaultLogger(), "SysCommandPosix", created);
      return created.Detach();
   }();
   return logger;
}

// Releases a held lock for a scope and takes it again, also while an exception passes.
class ScopedUnlock {
public:
   explicit ScopedUnlock(const LockableObject& lock) : lock(lock) { lock.Unlock(); }
   ScopedUnlock(const ScopedUnlock&) = delete;
   ScopedUnlock& operator=(const ScopedUnlock&) = delete;
   ~ScopedUnlock() { lock.Lock(); }

private:
   const LockableObject& lock;
};

// Both ends of one pipe, closed when the start fails before they were handed on.
struct Pipe {
   Pipe() = default;
   Pipe(const Pipe&) = delete;
   Pipe& operator=(const Pipe&) = delete;
   ~Pipe() {
      CloseEnd(readEnd);
      CloseEnd(writeEnd);
   }
   static void CloseEnd(int& fd) {
      if (fd >= 0) {
         close(fd);
         fd = -1;
      }
   }
   void Open(const char* name) {
      int ends[2];
      // Close-on-exec: children other code starts must not keep the runner's pipes open.
      if (pipe2(ends, O_CLOEXEC) != 0) {
         const int error = errno;
         throw SystemException(error, FormatString("Resource error - File Descriptor %1 - Error %2",
                                                   name, GetErrorText(error)));
      }
      readEnd = ends[0];
      writeEnd = ends[1];
   }
   int readEnd = -1;
   int writeEnd = -1;
};

// A stream that owns `fd` from now on; the caller's variable forgets it.
Ref<Stream> NewPipeStream(int& fd) {
   Ref<Stream> stream = new FdStreamAsio(fd);
   fd = -1;
   return stream;
}

std::string StreamText(const Ref<Stream>& stream) {
   return stream ? stream->ToString() : std::string("null");
}

ThreadPool* PoolForCallbacks() {
   ThreadPool* pool = GetCurrentThreadPool();
   if (pool == nullptr) {
      pool = GetProcessThreadPool();
   }
   if (pool == nullptr) {
      throw WrongThreadException();
   }
   return pool;
}

} // namespace

// Hands a start failure to the caller's callback on a pool thread.
class SysCommandPosix::AsyncInvokeCallback : public ObjectImpl {
public:
   AsyncInvokeCallback(SysCommandPosix* runner, const Callback& callback,
                       std::shared_ptr<Exception> failure)
       : runner(runner), callback(callback), failure(std::move(failure)) {}
   void Run() { callback(runner.Get(), failure.get()); }

private:
   Ref<SysCommandPosix> runner;
   Callback callback;
   std::shared_ptr<Exception> failure;
};

// Ends the wait of one invocation unless its exit came first.
class SysCommandPosix::AsyncInvokeTimeoutCallback : public ObjectImpl {
public:
   AsyncInvokeTimeoutCallback(SysCommandPosix* runner, const Callback& callback,
                              uint64_t generation)
       : runner(runner), callback(callback), generation(generation) {}
   void Run() { runner->TimedOut(callback, generation); }

private:
   Ref<SysCommandPosix> runner;
   Callback callback;
   uint64_t generation;
};

SysCommandPosix::SysCommandPosix() : SysCommandPosix(GetDefaultSysCommandLauncher()) {}

SysCommandPosix::SysCommandPosix(const Ref<SysCommandLauncher>& launcher)
    : logger(RunnerLogger()), launcher(launcher) {
   GetSystemFactory()->CreateCondition(condition);
   GetSystemFactory()->CreateMutex(statusMutex);
}

SysCommandPosix::~SysCommandPosix() {
   const int32_t child = GetPid();
   if (logger->level >= kLogTrivia) {
      Service::Log(logger.Get(), kLogTrivia, "Destructing SysCommand for pid %1 (this pid=%2)",
                   child, static_cast<int32_t>(getpid()));
   }
   ReleaseStreams();
   if (GetProcState() == SC_RUNNING) {
      if (ReaperMgr::IsReaperStopped()) {
         if (logger->level >= kLogError) {
            Service::Log(logger.Get(), kLogError, "Reaper seems to have shut down, killing pid %1",
                         child);
         }
         ReaperMgr::KillProcessGroup(child);
      } else if (logger->level >= kLogWarning) {
         Service::Log(logger.Get(), kLogWarning, "Status of pid %1 is discarded", child);
      }
   }
   SetProcState(kAnyState, SC_FAILED);
   SetLastError("DESTRUCTED");
   pid = -1;
}

bool SysCommandPosix::Invoke(bool mergeStderr) {
   MutexLocker hold(this);
   if (logger->level >= kLogTrivia) {
      Service::Log(logger.Get(), kLogTrivia, "_invokeCalled = %1", invokeCalled.load());
   }
   const int32_t state = GetProcState();
   if (state == SC_FAILED) {
      SetLastError("Initialization Error  - Resource issues during object construction");
      return false;
   }
   if (state == SC_RUNNING) {
      SetLastError("Sequence Error  - Invoke() in process or WaitForExit() not called yet");
      return false;
   }
   try {
      Start(mergeStderr, Callback());
      return true;
   } catch (const FileIOException& e) {
      SetLastError(e.what());
   } catch (const Exception& e) {
      SetLastError(e.what());
      SetProcState(kAnyState, SC_FAILED);
   }
   if (logger->level >= kLogError) {
      Service::Log(logger.Get(), kLogError, "Invocation of process: '%1' failed: %2", command,
                   GetLastError());
   }
   return false;
}

bool SysCommandPosix::WaitForExit(int64_t timeoutUs) {
   MutexLocker hold(this);
   return WaitInt(timeoutUs);
}

bool SysCommandPosix::AsyncInvoke(bool mergeStderr, int64_t timeoutUs, const Callback& callback) {
   if (timeoutUs < -1) {
      // Refused before anything starts: a child started here would outlive the refusal.
      SetLastError(FormatString("Invalid time-out %1", timeoutUs));
      throw InvalidArgumentException();
   }
   ThreadPool* callbackPool = PoolForCallbacks();
   MutexLocker hold(this);
   std::shared_ptr<Exception> failure;
   bool stored = false;
   try {
      const int32_t state = GetProcState();
      if (state == SC_FAILED) {
         throw InvalidStateException("Process is already in error state");
      }
      if (state == SC_RUNNING) {
         throw InProgressException();
      }
      stored = true;
      Start(mergeStderr, callback);
   } catch (const InvalidStateException& e) {
      failure.reset(e.Clone());
   } catch (const InProgressException& e) {
      failure.reset(e.Clone());
   } catch (const FileIOException& e) {
      failure.reset(e.Clone());
   } catch (const Exception& e) {
      failure.reset(e.Clone());
      SetProcState(kAnyState, SC_FAILED);
   }
   if (failure) {
      SetLastError(failure->what());
      if (logger->level >= kLogError) {
         Service::Log(logger.Get(), kLogError, "Invocation of process: '%1' failed: %2", command,
                      failure->what());
      }
      if (stored) {
         MutexLocker status(*statusMutex);
         completion = nullptr;
      }
      Ref<AsyncInvokeCallback> report = new AsyncInvokeCallback(this, callback, failure);
      callbackPool->QueueWork([report] { report->Run(); });
      return false;
   }
   uint64_t started = 0;
   {
      MutexLocker status(*statusMutex);
      started = ++generation;
      timeoutItem = nullptr;
   }
   if (timeoutUs == -1) {
      return true;
   }
   Ref<AsyncInvokeTimeoutCallback> onTimeout =
       new AsyncInvokeTimeoutCallback(this, callback, started);
   Ref<ScheduledItem> item;
   pool->ScheduleWork([onTimeout](ScheduledItem*) { onTimeout->Run(); }, timeoutUs, item);
   {
      MutexLocker status(*statusMutex);
      timeoutItem = item;
   }
   invokeCalled = SC_INVK_ASYNC;
   return true;
}

bool SysCommandPosix::HasExited() {
   MutexLocker hold(this);
   if (GetProcState() != SC_RUNNING) {
      return true;
   }
   MutexLocker status(*statusMutex);
   return exited;
}

void SysCommandPosix::GetOutputStream(int32_t streamType, Ref<Stream>& outStreamRef) {
   if (streamType < kStdout || streamType > kCombined) {
      if (logger->level >= kLogError) {
         Service::Log(logger.Get(), kLogError, "Invalid stream type argument: %1", streamType);
      }
      throw InvalidArgumentException(GetLastError());
   }
   Ref<Stream> stream;
   {
      MutexLocker status(*statusMutex);
      stream = streamType == kStderr ? errStream : outStream;
   }
   if (!stream) {
      if (logger->level >= kLogError) {
         Service::Log(logger.Get(), kLogError,
                      "Stream (%1) is not initialized. Async/Invoke() must be called first.",
                      streamType);
      }
      throw InvalidStateException("Stream is not initialized");
   }
   outStreamRef = stream;
}

void SysCommandPosix::GetInputStream(Ref<Stream>& outStreamRef) {
   Ref<Stream> stream;
   {
      MutexLocker status(*statusMutex);
      stream = inStream;
   }
   if (!stream) {
      if (logger->level >= kLogError) {
         Service::Log(logger.Get(), kLogError,
                      "Stream (%1) is not initialized. Async/Invoke() must be called first.", 0);
      }
      throw InvalidStateException("Stream is not initialized");
   }
   outStreamRef = stream;
}

std::string SysCommandPosix::ToString() const {
   try {
      Ref<Stream> input, output, error;
      {
         MutexLocker status(*statusMutex);
         input = inStream;
         output = outStream;
         error = errStream;
      }
      return DescriptionHead() +
             FormatString("MAXPATHLEN(%1), _in(%2), _out(%3), _err(%4), _inStream(%5), "
                          "_outStream(%6), _errStream(%7), _pid(%8), ",
                          GetMaxCommandLength(), in.load(), out.load(), err.load(),
                          StreamText(input), StreamText(output), StreamText(error), pid.load()) +
             ReaperMgr::Dump() + SysCommandBase::ToString() + "}";
   } catch (...) {
      return "<SysCommandPosix>";
   }
}

bool SysCommandPosix::SetExitStatus(int32_t status) {
   {
      MutexLocker hold(*statusMutex);
      exited = true;
      waitStatus = status;
   }
   // Whatever the child left running in its group goes with it.
   ReaperMgr::KillProcessGroup(GetPid());
   QueueCompletion();
   MutexLocker hold(*statusMutex);
   condition->Broadcast();
   return true;
}

void SysCommandPosix::SetExitFailure(const Exception& failure) {
   // No group kill: the pid may already belong to someone else.
   {
      MutexLocker hold(*statusMutex);
      exited = true;
      waitFailure.reset(failure.Clone());
   }
   QueueCompletion();
   MutexLocker hold(*statusMutex);
   condition->Broadcast();
}

bool SysCommandPosix::ReadInt(int32_t streamType, char* buffer, int32_t length, int32_t& count) {
   count = 0;
   if (streamType < kStdout || streamType > kCombined) {
      SetLastError("ReadInt: Invalid streamType argument to ReadInt");
      return false;
   }
   if (length <= 0) {
      SetLastError("ReadInt: Invalid argument Buffer size <= 0");
      return false;
   }
   if (buffer == nullptr) {
      SetLastError("ReadInt: Invalid argument buf is null");
      return false;
   }
   const int fd = streamType == kStderr ? err.load() : out.load();
   ssize_t got = 0;
   do {
      got = read(fd, buffer, static_cast<size_t>(length));
   } while (got < 0 && errno == EINTR);
   if (got == 0) {
      SetEof(EofIndexFor(streamType), true);
      return false;
   }
   if (got > 0) {
      count = static_cast<int32_t>(got);
      CountIo(static_cast<uint64_t>(got), 0);
      return true;
   }
   const int error = errno;
   if (error == EAGAIN) {
      SetLastError("Nothing ready to read");
   } else {
      SetLastError(FormatString("read() failed errno:%1 %2", error, GetErrorText(error)));
   }
   return false;
}

void SysCommandPosix::CloseStreamInt(int32_t streamType) {
   Ref<Stream> closing;
   {
      MutexLocker status(*statusMutex);
      switch (streamType) {
      case kStdin:
         in = -1;
         closing.Swap(inStream);
         break;
      case kStdout:
      case kCombined:
         out = -1;
         closing.Swap(outStream);
         break;
      case kStderr:
         err = -1;
         closing.Swap(errStream);
         break;
      default:
         if (logger->level >= kLogError) {
            Service::Log(logger.Get(), kLogError, "Invalid streamType %1, ignored.", streamType);
         }
         break;
      }
   }
   if (closing) {
      closing->Close();
   }
}

bool SysCommandPosix::WriteInt(const std::string& data) {
   size_t done = 0;
   while (done < data.size()) {
      const ssize_t written = write(in.load(), data.data() + done, data.size() - done);
      if (written >= 0) {
         done += static_cast<size_t>(written);
         CountIo(0, static_cast<uint64_t>(written));
         continue;
      }
      const int error = errno;
      if (error == EINTR) {
         continue;
      }
      if (error == EAGAIN) {
         SetLastError("Write would block: the child's input pipe is full");
         return false;
      }
      const std::string text = GetErrorText(error);
      if (logger->level >= kLogError) {
         Service::Log(logger.Get(), kLogError, "write() failed %1, %2", error, text);
      }
      SetLastError("Write failed reason" + text);
      return false;
   }
   return true;
}

bool SysCommandPosix::KillInt() {
   if (GetPid() == -1) {
      return false;
   }
   if (!ReaperMgr::KillCommand(this)) {
      return false;
   }
   return WaitInt(kKillWaitUs);
}

void SysCommandPosix::Start(bool mergeStderr, const Callback& callback) {
   if (access(command.c_str(), X_OK) != 0) {
      throw FileIOException(command, "Command must exist/be executable");
   }
   if (!workingDirectory.empty()) {
      if (!File_IsDirectory(workingDirectory.c_str())) {
         throw FileIOException(workingDirectory, "Unable to find working directory");
      }
      if (access(workingDirectory.c_str(), R_OK | X_OK) != 0) {
         throw FileIOException(workingDirectory, "Working directory is not accessible");
      }
   }
   ThreadPool* current = GetCurrentThreadPool();
   if (current == nullptr) {
      // The pipe streams need the pool, so nothing is started.
      throw WrongThreadException();
   }
   pool = current;
   {
      MutexLocker status(*statusMutex);
      exited = false;
      waitStatus = 0;
      waitFailure.reset();
      completion = callback;
   }
   exitCode = 1;
   ReleaseStreams();
   Pipe input, output, error;
   input.Open("stdin");
   output.Open("stdout");
   if (!mergeStderr) {
      error.Open("stderr");
   }
   ReaperMgr::CountFork();
   std::string launchError;
   const int32_t child =
       Launch(input.readEnd, output.writeEnd, mergeStderr ? output.writeEnd : error.writeEnd,
              input.writeEnd, output.readEnd, mergeStderr ? -1 : error.readEnd, launchError);
   pid = child;
   if (child == -1) {
      throw Exception("Resource error - Process Creation - Error: " + launchError);
   }
   ScopeExitGuard killChild([child] { ReaperMgr::KillProcessGroup(child); });
   StartedRun(mergeStderr, SC_INVK_CALLED);
   const int32_t inFd = input.writeEnd;
   const int32_t outFd = output.readEnd;
   const int32_t errFd = mergeStderr ? output.readEnd : error.readEnd;
   Ref<Stream> newIn = NewPipeStream(input.writeEnd);
   Ref<Stream> newOut = NewPipeStream(output.readEnd);
   Ref<Stream> newErr = mergeStderr ? newOut : NewPipeStream(error.readEnd);
   {
      MutexLocker status(*statusMutex);
      inStream = newIn;
      outStream = newOut;
      errStream = newErr;
   }
   in = inFd;
   out = outFd;
   err = errFd;
   SetProcState(SC_IDLE, SC_RUNNING);
   ReaperMgr::AddCommand(this);
   killChild.Dismiss();
   // The Pipe guards close the child's ends that are still open here.
}

int32_t SysCommandPosix::Launch(int32_t childStdin, int32_t childStdout, int32_t childStderr,
                                int32_t parentStdin, int32_t parentStdout, int32_t parentStderr,
                                std::string& error) {
   std::vector<char*> argv;
   std::vector<char*> envp;
   try {
      argv.reserve(arguments.size() + 2);
      argv.push_back(const_cast<char*>(command.c_str()));
      for (const std::string& argument : arguments) {
         argv.push_back(const_cast<char*>(argument.c_str()));
      }
      argv.push_back(nullptr);
      envp.reserve(environment.size() + 1);
      for (const std::string& entry : environment) {
         envp.push_back(const_cast<char*>(entry.c_str()));
      }
      envp.push_back(nullptr);
   } catch (const std::bad_alloc&) {
      if (logger->level >= kLogError) {
         Service::Log(logger.Get(), kLogError,
                      "Memory allocation failure while building command line argument list");
      }
      argv.clear();
      envp.clear();
   }
   SysCommandLaunch launch;
   launch.command = command;
   launch.argv = argv.empty() ? nullptr : argv.data();
   launch.envp = envp.empty() ? nullptr : envp.data();
   launch.workingDirectory = workingDirectory;
   launch.childStdin = childStdin;
   launch.childStdout = childStdout;
   launch.childStderr = childStderr;
   launch.parentStdin = parentStdin;
   launch.parentStdout = parentStdout;
   launch.parentStderr = parentStderr;
   launch.logger = logger.Get();
   return launcher->Launch(launch, error);
}

bool SysCommandPosix::WaitInt(int64_t timeoutUs) {
   {
      MutexLocker status(*statusMutex);
      if (exited) {
         DecodeStatus();
         return ExitCodeKnown();
      }
   }
   if (GetProcState() == SC_FAILED) {
      SetLastError("Initialization Error  - Resource issues during object construction");
      return false;
   }
   if (invokeCalled.load() == SC_INVK_NONE) {
      SetLastError("Invoke() was not called or did not complete, " + GetLastError());
      return false;
   }
   if (ReaperMgr::IsReaperStopped()) {
      SetLastError("System Error  - Unexpected shutdown down in reaper, " +
                   ReaperMgr::GetReaperError());
      return false;
   }
   {
      ScopedUnlock released(*this);
      MutexLocker status(*statusMutex);
      if (timeoutUs == -1) {
         while (!exited) {
            condition->TimedWait(*statusMutex, kWaitSliceUs);
         }
      } else if (!exited) {
         condition->TimedWait(*statusMutex, timeoutUs);
      }
   }
   MutexLocker status(*statusMutex);
   if (!exited) {
      SetLastError(FormatString("Timeout occured after %1 seconds", timeoutUs / 1000000));
      return false;
   }
   DecodeStatus();
   return ExitCodeKnown();
}

void SysCommandPosix::DecodeStatus() {
   if (waitFailure) {
      lostStatus = std::string("Exit status lost: ") + waitFailure->what();
      exitCode = 1;
   } else {
      lostStatus.clear();
      exitCode = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 1;
   }
   SetProcState(SC_RUNNING, SC_IDLE);
}

bool SysCommandPosix::ExitCodeKnown() {
   if (lostStatus.empty()) {
      return true;
   }
   SetLastError(lostStatus);
   return false;
}

void SysCommandPosix::QueueCompletion() {
   {
      MutexLocker status(*statusMutex);
      if (!completion) {
         return;
      }
   }
   Ref<SysCommandPosix> self(this);
   pool->QueueWork([self] { self->Complete(); });
}

void SysCommandPosix::Complete() {
   Callback callback;
   std::shared_ptr<Exception> failure;
   {
      MutexLocker hold(this);
      MutexLocker status(*statusMutex);
      if (!completion) {
         return;
      }
      if (timeoutItem) {
         timeoutItem->Cancel();
         timeoutItem = nullptr;
      }
      callback.swap(completion);
      DecodeStatus();
      failure = waitFailure;
   }
   callback(this, failure.get());
}

void SysCommandPosix::TimedOut(const Callback& callback, uint64_t forGeneration) {
   {
      MutexLocker hold(this);
      MutexLocker status(*statusMutex);
      if (generation != forGeneration) {
         return;
      }
      timeoutItem = nullptr;
      if (!completion) {
         return;
      }
      completion = nullptr;
      SetLastError("AsyncInvoke timed out");
      if (logger->level >= kLogWarning) {
         Service::Log(logger.Get(), kLogWarning, "AsyncInvoke timed out");
      }
   }
   TimeoutException timedOut;
   callback(this, &timedOut);
}

void SysCommandPosix::ReleaseStreams() {
   Ref<Stream> input, output, error;
   {
      MutexLocker status(*statusMutex);
      input.Swap(inStream);
      output.Swap(outStream);
      error.Swap(errStream);
   }
   in = -1;
   out = -1;
   err = -1;
}

} // namespace Pelion::System
