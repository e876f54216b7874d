// The runner of an external program as a child process connected through pipes.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/core/LockableObject.h"
#include "pelion/core/Ref.h"
#include "pelion/net/Stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Pelion::System {

// Obtained from the system factory. The command is a path (never looked up along PATH)
// run directly, without a shell. Failures that return a value keep their reason for
// GetLastError. The child's exit is collected by the child reaper (ReaperMgr), which must
// run for waits to succeed. Starts must run on a pool thread (the pipe streams need one).
// Thread safe: the object lock serializes everything but reads and writes, which take the
// lock of their stream only.
class SysCommand : public virtual LockableObject {
public:
   // The streamType argument.
   enum StreamType : int32_t {
      kStdin = 0,
      kStdout = 1,
      kStderr = 2,
      // Output and error together; only when started with mergeStderr.
      kCombined = 3,
   };
   // Called once per asynchronous invocation on a pool thread with the runner and null on
   // success, or the failure (owned by the caller of the callback).
   using Callback = Functor<void, SysCommand*, Exception*>;

   // InvalidArgumentException for a path of the maximum command length or more.
   virtual void SetCommand(const std::string& path) = 0;
   // The first word of the line becomes the command, the others the arguments; quotes
   // group and a backslash escapes.
   virtual void SetCommandLine(const std::string& line) = 0;
   virtual std::string GetCommand() = 0;
   // argv[1] onward.
   virtual void SetArguments(const std::vector<std::string>& arguments) = 0;
   virtual std::vector<std::string> GetArguments() = 0;
   // NAME=value entries: the child's whole environment.
   virtual void SetEnvironment(const std::vector<std::string>& environment) = 0;
   virtual std::vector<std::string> GetEnvironment() = 0;
   // Empty: the child inherits the working directory.
   virtual void SetWorkingDirectory(const std::string& directory) = 0;
   virtual std::string GetWorkingDirectory() = 0;

   // Starts the child; true when it runs. mergeStderr sends its standard error into the
   // output pipe.
   virtual bool Invoke(bool mergeStderr) = 0;
   // True once the child has exited and its exit code is known; -1 waits without limit.
   virtual bool WaitForExit(int64_t timeoutUs) = 0;
   // Starts the child and returns at once. The callback runs once: after the exit, after
   // the time-out (-1: none; the child then keeps running), or after a refused or failed
   // start (then false is returned). InvalidArgumentException, before anything starts, for
   // a negative time-out other than -1.
   virtual bool AsyncInvoke(bool mergeStderr, int64_t timeoutUs, const Callback& callback) = 0;

   // The whole data to the child's standard input; only while the child runs.
   virtual bool Write(const std::string& data) = 0;
   // At most bufsize bytes of streams 1-3: one read, or until full or the end when readAll.
   virtual std::string Read(int32_t streamType, int32_t bufsize, bool readAll) = 0;
   // Up to and including the next newline, or what is left before the end.
   virtual std::string ReadLine(int32_t streamType) = 0;
   virtual void CloseStream(int32_t streamType) = 0;
   virtual bool IsEof(int32_t streamType) = 0;
   // True unless a child runs whose exit has not been collected.
   virtual bool HasExited() = 0;
   // Only after a wait or completion collected the exit: the exit status, or 1 for a child
   // ended by a signal.
   virtual bool GetExitCode(int32_t& code) = 0;
   // Kills the child's process group and waits for the exit.
   virtual bool Kill() = 0;
   virtual std::string GetLastError() = 0;

   // The pipe streams, for asynchronous use; InvalidStateException before a start.
   virtual void GetOutputStream(int32_t streamType, Ref<Stream>& out) = 0;
   virtual void GetInputStream(Ref<Stream>& out) = 0;
};

} // namespace Pelion::System
