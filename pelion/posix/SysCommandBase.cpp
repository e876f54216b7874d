// The platform-independent half of the command runner.
#include "pelion/posix/SysCommandBase.h"

#include "pelion/core/CommandLineSplitter.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/TypeName.h"

#include <typeinfo>

namespace Pelion::System {

namespace {

constexpr int32_t kMaxBufferSize = 1073741819;

bool IsReadableType(int32_t streamType) {
   return streamType >= SysCommand::kStdout && streamType <= SysCommand::kCombined;
}

// The bytes up to the first NUL.
std::string UpToNul(const char* data, size_t length) {
   return std::string(data, std::char_traits<char>::length(data) < length
                                ? std::char_traits<char>::length(data)
                                : length);
}

} // namespace

SysCommandBase::SysCommandBase() {
   SystemFactory* factory = GetSystemFactory();
   factory->CreateMutex(errorLock);
   factory->CreateMutex(stdinLock);
   factory->CreateMutex(stdoutLock);
   factory->CreateMutex(stderrLock);
}

void SysCommandBase::SetCommand(const std::string& path) {
   MutexLocker hold(this);
   const int32_t maximum = GetMaxCommandLength();
   if (path.size() >= static_cast<size_t>(maximum)) {
      SetLastError(FormatString("command must be less than %1 characters", maximum));
      throw InvalidArgumentException();
   }
   command = path;
}

void SysCommandBase::SetCommandLine(const std::string& line) {
   std::vector<std::string> words;
   SplitCommandLine(line, words);
   SetCommand(words.empty() ? std::string() : words.front());
   MutexLocker hold(this);
   arguments.assign(words.empty() ? words.end() : words.begin() + 1, words.end());
}

std::string SysCommandBase::GetCommand() {
   MutexLocker hold(this);
   return command;
}

void SysCommandBase::SetArguments(const std::vector<std::string>& newArguments) {
   MutexLocker hold(this);
   arguments = newArguments;
}

std::vector<std::string> SysCommandBase::GetArguments() {
   MutexLocker hold(this);
   return arguments;
}

void SysCommandBase::SetEnvironment(const std::vector<std::string>& newEnvironment) {
   MutexLocker hold(this);
   environment = newEnvironment;
}

std::vector<std::string> SysCommandBase::GetEnvironment() {
   MutexLocker hold(this);
   return environment;
}

void SysCommandBase::SetWorkingDirectory(const std::string& directory) {
   MutexLocker hold(this);
   workingDirectory = directory;
}

std::string SysCommandBase::GetWorkingDirectory() {
   MutexLocker hold(this);
   return workingDirectory;
}

bool SysCommandBase::Write(const std::string& data) {
   if (GetProcState() != SC_RUNNING) {
      SetLastError("Write() can't be called unless Invoke() returned true");
      return false;
   }
   MutexLocker hold(*stdinLock);
   return WriteInt(data);
}

std::string SysCommandBase::Read(int32_t streamType, int32_t bufsize, bool readAll) {
   if (!IsReadableType(streamType)) {
      SetLastError("invalid argument stream");
      return std::string();
   }
   if (bufsize < 1) {
      SetLastError("invalid argument bufsize");
      return std::string();
   }
   if (bufsize > kMaxBufferSize) {
      SetLastError("invalid argument bufsize too big");
      return std::string();
   }
   MutexLocker hold(ReadLockFor(streamType));
   const int index = EofIndexFor(streamType);
   std::string buffer(static_cast<size_t>(bufsize), '\0');
   int32_t filled = 0;
   do {
      if (eof[index].load(std::memory_order_acquire)) {
         break;
      }
      int32_t count = 0;
      if (!ReadInt(streamType, buffer.data() + filled, bufsize - filled, count)) {
         break;
      }
      filled += count;
   } while (readAll && filled < bufsize);
   return UpToNul(buffer.data(), static_cast<size_t>(filled));
}

std::string SysCommandBase::ReadLine(int32_t streamType) {
   if (!IsReadableType(streamType)) {
      SetLastError("Invalid argument");
      return std::string();
   }
   MutexLocker hold(ReadLockFor(streamType));
   const int index = EofIndexFor(streamType);
   std::string line;
   while (line.empty() || line.back() != '\n') {
      if (eof[index].load(std::memory_order_acquire)) {
         break;
      }
      char byte = 0;
      int32_t count = 0;
      if (!ReadInt(streamType, &byte, 1, count)) {
         break;
      }
      if (count == 1 && byte != '\0') {
         line.push_back(byte);
      }
   }
   return line;
}

void SysCommandBase::CloseStream(int32_t streamType) {
   if (streamType < kStdin || streamType > kCombined) {
      SetLastError("invalid argument stream");
      throw InvalidArgumentException();
   }
   CloseStreamInt(streamType);
}

bool SysCommandBase::IsEof(int32_t streamType) {
   if (!IsReadableType(streamType)) {
      throw InvalidArgumentException();
   }
   MutexLocker hold(this);
   return eof[EofIndexFor(streamType)].load(std::memory_order_acquire);
}

bool SysCommandBase::GetExitCode(int32_t& code) {
   MutexLocker hold(this);
   const int32_t state = GetProcState();
   if (state == SC_IDLE && invokeCalled.load() == SC_INVK_NONE) {
      SetLastError("Call Invoke() first");
      return false;
   }
   if (state != SC_IDLE) {
      SetLastError("Child process currently executing, call WaitForExit() instead");
      return false;
   }
   if (!lostStatus.empty()) {
      SetLastError(lostStatus);
      return false;
   }
   code = exitCode;
   return true;
}

bool SysCommandBase::Kill() {
   MutexLocker hold(this);
   if (GetProcState() != SC_RUNNING) {
      SetLastError("Kill() can't be called unless Invoke returned true");
      return false;
   }
   return KillInt();
}

std::string SysCommandBase::GetLastError() {
   MutexLocker hold(*errorLock);
   return lastError;
}

std::string SysCommandBase::ToString() const {
   std::string lastErrorCopy;
   {
      MutexLocker hold(*errorLock);
      lastErrorCopy = lastError;
   }
   return DescriptionHead() +
          FormatString("_eof[0](%1), _eof[1](%2), _invokeCalled(%3), _timesRun(%4), _ioxs(%5), "
                       "_bytesRX(%6), _bytesTX(%7), _procState(%8), ",
                       eof[0].load(), eof[1].load(), InvokeStateName(invokeCalled.load()),
                       static_cast<uint32_t>(timesRun), static_cast<uint32_t>(ioxs.load()),
                       bytesRX.load(), bytesTX.load(), ProcStateName(GetProcState())) +
          "_lastError(" + lastErrorCopy + ") }";
}

bool SysCommandBase::SetProcState(int32_t expected, int32_t newState) {
   if (expected == kAnyState) {
      procState.store(newState, std::memory_order_release);
      return true;
   }
   return procState.compare_exchange_strong(expected, newState, std::memory_order_acq_rel);
}

void SysCommandBase::SetLastError(const std::string& text) {
   MutexLocker hold(*errorLock);
   lastError = text;
}

void SysCommandBase::StartedRun(bool mergeStderr, int32_t invokeState) {
   ++timesRun;
   merged.store(mergeStderr, std::memory_order_release);
   invokeCalled.store(invokeState);
   lostStatus.clear();
   SetLastError(std::string());
   SetEof(0, false);
   SetEof(1, false);
}

void SysCommandBase::CountIo(uint64_t bytesRead, uint64_t bytesWritten) {
   ioxs.fetch_add(1, std::memory_order_relaxed);
   bytesRX.fetch_add(bytesRead, std::memory_order_relaxed);
   bytesTX.fetch_add(bytesWritten, std::memory_order_relaxed);
}

std::string SysCommandBase::InvokeStateName(int32_t state) {
   switch (state) {
   case SC_INVK_NONE:
      return "SC_INVK_NONE";
   case SC_INVK_CALLED:
      return "SC_INVK_CALLED";
   case SC_INVK_ASYNC:
      return "SC_INVK_ASYNC";
   default:
      return std::to_string(state);
   }
}

std::string SysCommandBase::ProcStateName(int32_t state) {
   switch (state) {
   case SC_IDLE:
      return "SC_IDLE";
   case SC_RUNNING:
      return "SC_RUNNING";
   default:
      return std::to_string(state);
   }
}

std::string SysCommandBase::DescriptionHead() const {
   const void* address = dynamic_cast<const void*>(this);
   return "OBJ: " + GetTypeName(typeid(*this)) + " @" + FormatString("0x%1", address) + " { ";
}

const LockableObject& SysCommandBase::ReadLockFor(int32_t streamType) const {
   if (streamType == kStdout) {
      return *stdoutLock;
   }
   if (GetMerged()) {
      return *stdoutLock;
   }
   if (streamType == kStderr) {
      return *stderrLock;
   }
   throw InvalidArgumentException();
}

int SysCommandBase::EofIndexFor(int32_t streamType) const {
   return streamType == kStderr && !GetMerged() ? 1 : 0;
}

} // namespace Pelion::System
