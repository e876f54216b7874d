// The log writer over a byte writer of either kind: plain, or the system log with levels.
#pragma once

#include "pelion/core/LogWriter.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/ProcessExit.h"
#include "pelion/core/SystemFactory.h"

#include <csignal>
#include <cstdint>
#include <string>

namespace Pelion::Service {

// How an entry reaches the byte writer.
struct LogWriteNoLevel {
   template <typename W> static void Write(W& writer, int32_t, const void* bytes, int32_t length) {
      writer.Write(bytes, length);
   }
};
struct LogWriteWithLevel {
   template <typename W>
   static void Write(W& writer, int32_t level, const void* bytes, int32_t length) {
      writer.WriteWithLevel(level, bytes, length);
   }
};

// The lock count is touched only by the thread that holds the mutex.
template <typename W, typename WriteMode>
class LogWriterImpl : public virtual LogWriter, public ObjectImpl {
public:
   // A failure of the factory's mutex creation propagates.
   LogWriterImpl(W* writer, int32_t level, LogFailureAction action)
       : action(action), writer(writer), level(level) {
      System::GetSystemFactory()->CreateMutex(mutex);
   }

   void Write(int32_t entryLevel, const void* bytes, int32_t length) override {
      if (!IsLevelEnabled(entryLevel)) {
         return;
      }
      try {
         WriteMode::Write(*writer, entryLevel, bytes, length);
      } catch (...) {
         HandleFailure();
      }
   }
   void Close() override { writer->Close(); }
   Ref<Writer> GetWriter() override { return Ref<Writer>(writer); }
   bool IsLevelEnabled(int32_t entryLevel) override { return entryLevel <= level; }
   void Lock() override {
      if (!mutex->IsLockedByCurrentThread()) {
         mutex->Lock();
      }
      ++lockCount;
   }
   void Unlock() override {
      if (lockCount > 0 && --lockCount == 0) {
         mutex->Unlock();
      }
   }
   // The byte writer's text (the early-init ring gives its buffered lines), empty at level 0.
   std::string ToString() const override { return level != 0 ? writer->ToString() : std::string(); }

private:
   void HandleFailure() {
      switch (action) {
      case LogFailureAction::Continue:
         break;
      case LogFailureAction::Break:
         // Stops in an attached debugger; without one the system's default action applies.
         std::raise(SIGTRAP);
         break;
      case LogFailureAction::Abort:
         try {
            Close();
         } catch (...) {
         }
         System::AbortProcess();
      }
   }

   const LogFailureAction action;
   const Ref<W> writer;
   const int32_t level;
   uint32_t lockCount = 0;
   Ref<System::Mutex> mutex;
};

} // namespace Pelion::Service
