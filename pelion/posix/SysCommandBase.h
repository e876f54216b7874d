// The platform-independent half of the command runner: settings, argument checks, states,
// line and block reading, byte counters and the last error text.
#pragma once

#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/posix/SysCommand.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Pelion::System {

class SysCommandBase : public virtual SysCommand, public LockableObjectImpl {
public:
   // How the child was last started; never reset once set.
   enum InvokeState : int32_t {
      SC_INVK_NONE = 0,
      SC_INVK_CALLED = 1,
      SC_INVK_ASYNC = 2,
   };
   // 0: failed for good (or being destroyed).
   enum ProcState : int32_t {
      SC_FAILED = 0,
      SC_IDLE = 1,
      SC_RUNNING = 2,
   };
   // Any expected state, for SetProcState.
   static constexpr int32_t kAnyState = -1;

   void SetCommand(const std::string& path) override;
   void SetCommandLine(const std::string& line) override;
   std::string GetCommand() override;
   void SetArguments(const std::vector<std::string>& arguments) override;
   std::vector<std::string> GetArguments() override;
   void SetEnvironment(const std::vector<std::string>& environment) override;
   std::vector<std::string> GetEnvironment() override;
   void SetWorkingDirectory(const std::string& directory) override;
   std::string GetWorkingDirectory() override;

   bool Write(const std::string& data) override;
   std::string Read(int32_t streamType, int32_t bufsize, bool readAll) override;
   std::string ReadLine(int32_t streamType) override;
   void CloseStream(int32_t streamType) override;
   bool IsEof(int32_t streamType) override;
   bool GetExitCode(int32_t& code) override;
   bool Kill() override;
   std::string GetLastError() override;

   // The base fields' part of the description.
   std::string ToString() const override;

protected:
   SysCommandBase();
   ~SysCommandBase() override = default;

   // One read system call on the pipe of streams 1-3; false at the end, on a failure
   // (recorded) and when nothing is ready.
   virtual bool ReadInt(int32_t streamType, char* buffer, int32_t length, int32_t& count) = 0;
   virtual void CloseStreamInt(int32_t streamType) = 0;
   // The whole data to the standard-input pipe.
   virtual bool WriteInt(const std::string& data) = 0;
   // Kills the child's process group and waits for its exit; object lock held.
   virtual bool KillInt() = 0;
   virtual int32_t GetMaxCommandLength() const = 0;

   // Compare-and-set of the process state; true when it was `expected` (or kAnyState).
   bool SetProcState(int32_t expected, int32_t newState);
   int32_t GetProcState() const { return procState.load(std::memory_order_acquire); }
   // Records the reason of a failure (under the object lock, or the stream lock for I/O).
   void SetLastError(const std::string& text);
   // The end flag of the output (0) or error (1) pipe.
   void SetEof(int index, bool value) { eof[index].store(value, std::memory_order_release); }
   bool GetMerged() const { return merged.load(std::memory_order_acquire); }
   // Under the object lock.
   void StartedRun(bool mergeStderr, int32_t invokeState);
   void CountIo(uint64_t bytesRead, uint64_t bytesWritten);
   // The name of an invoke or process state, or its number.
   static std::string InvokeStateName(int32_t state);
   static std::string ProcStateName(int32_t state);
   // The description's opening: "OBJ: <type> @0x<address> { ".
   std::string DescriptionHead() const;

   std::string command;
   std::vector<std::string> environment;
   std::vector<std::string> arguments;
   std::string workingDirectory;
   int32_t exitCode = 1;
   // Why the last child's exit code can never be known; empty when it can.
   std::string lostStatus;
   std::atomic<int32_t> invokeCalled{SC_INVK_NONE};

   // The end flag (0 output, 1 error) of a stream type's pipe.
   int EofIndexFor(int32_t streamType) const;

private:
   // The lock that serializes reads of a stream type (merged streams share the output's).
   const LockableObject& ReadLockFor(int32_t streamType) const;

   std::atomic<bool> merged{false};
   // Guards lastError, which stream operations write under their own locks.
   Ref<Mutex> errorLock;
   std::string lastError;
   std::atomic<bool> eof[2] = {false, false};
   uint16_t timesRun = 0;
   std::atomic<uint16_t> ioxs{0};
   std::atomic<uint64_t> bytesRX{0};
   std::atomic<uint64_t> bytesTX{0};
   std::atomic<int32_t> procState{SC_IDLE};
   Ref<Mutex> stdinLock;
   Ref<Mutex> stdoutLock;
   Ref<Mutex> stderrLock;
};

} // namespace Pelion::System
