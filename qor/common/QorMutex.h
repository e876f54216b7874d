// The named mutex of the shared runtime and its abstract base, driven by the guards of
// QorLocker.h.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace Pelion::System {
class Condition;
class Mutex;
} // namespace Pelion::System

// A lock with a name, a creator-given ordering level and a flag. The flag stays with the lock
// for diagnostics. The level orders the named locks: a thread takes one only below the level of
// every named lock it holds, so two of one level are never held together. Test and sanitizer
// builds check that order (QorLockOrder.cpp); the release build does not.
class QorLockBase : public Pelion::ObjectImpl {
public:
   QorLockBase(const std::string& name, int32_t level, bool flag)
       : name(name), level(level), flag(flag) {}

   virtual void Lock() = 0;
   virtual void LockExclusive() = 0;
   virtual void Unlock() = 0;

   const std::string& GetName() const { return name; }
   int32_t GetLevel() const { return level; }
   bool GetFlag() const { return flag; }

protected:
   ~QorLockBase() override = default;

   // Every subclass reports its lock operations here, so that each named lock keeps to the
   // order. Before the thread blocks to take the lock: panics naming both locks when the
   // thread holds one whose level is not above this one's.
   void CheckOrderBeforeTaking() const;
   // Once the thread holds the lock, and before it lets it go (in any order).
   void NoteTaken() const;
   void NoteReleased() const;

private:
   const std::string name;
   const int32_t level;
   const bool flag;
};

// Not recursive: a second Lock by the holder panics naming the lock, in every build, where the
// underlying mutex would block for ever. Records its holder and carries one condition.
// Failures of the underlying mutex and condition pass to the caller.
class QorMutex : public QorLockBase {
public:
   QorMutex(const std::string& name, int32_t level, bool flag);

   void Lock() override;
   // The same single exclusive lock as Lock.
   void LockExclusive() override;
   void Unlock() override;
   // Exact for the calling thread's own question.
   bool IsLockedByCurrentThread() const;

   // Called with the mutex held; released while waiting and held again on return (so it must
   // be the lowest-level named lock the thread holds, as for a new Lock). 0 waits until
   // signalled and answers true; otherwise at most `timeoutMs` milliseconds, false when the
   // time ran out (a negative time-out answers false at once).
   bool Wait(int64_t timeoutMs);
   // Called with the mutex held: waits until `done()` answers true, at most `timeoutMs`
   // milliseconds in all; false when the time ran out first.
   bool WaitUntil(const std::function<bool()>& done, int64_t timeoutMs);
   void Signal();
   void Broadcast();

private:
   ~QorMutex() override;

   static constexpr uint64_t kNoOwner = ~uint64_t(0);
   // Most holders keep a named lock for well under a microsecond, less than a sleep and a
   // wake-up cost on a contended hand-over: a waiter tries that long before it sleeps.
   static constexpr int kSpins = 100;

   // True when the lock was taken within the spin.
   bool SpinToTake();

   Pelion::Ref<Pelion::System::Mutex> mutex;
   Pelion::Ref<Pelion::System::Condition> condition;
   // Written only by the holder; relaxed, since the question is only exact for the caller.
   std::atomic<uint64_t> owner{kNoOwner};
};
