// What a thread is doing right now: a small diagnostic record per thread.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/system/WeakLinkableImpl.h"

#include <atomic>
#include <cstdint>
#include <set>

namespace Pelion::System {

// Up to kMaxActivities short texts pushed and popped around long operations. The texts live
// in fixed arrays so a core dump or another thread can read them without following
// pointers; such a reader reads writeEnd, copies the slots, then reads writeStart: when the
// two differ, a change overlapped the copy. Only the record's own thread changes it.
class ThreadState : public WeakLinkableImpl<ObjectImpl> {
public:
   static constexpr int32_t kMaxActivities = 16;
   static constexpr size_t kTextSize = 256;

   struct Activity {
      // 0 while the slot is free; otherwise the order in which busy slots were filled.
      std::atomic<uint32_t> sequence{0};
      char text[kTextSize] = {};
   };

   // The calling thread's record, made (and registered with ThreadStateRegistry) on first
   // use; the thread's slot keeps it until the thread ends.
   static ThreadState* GetCurrent();

   // The slot used, 0..15, or kMaxActivities when all were taken (nothing is recorded then).
   // Texts longer than 255 bytes are cut.
   int32_t Push(const char* text);
   // Releases a slot Push returned; other values are ignored.
   void Pop(int32_t slot);

   uint32_t GetWriteStart() const { return writeStart.load(); }
   uint32_t GetWriteEnd() const { return writeEnd.load(); }
   const Activity& GetActivity(int32_t slot) const { return activities[slot]; }
   int32_t GetOverflowCount() const { return overflowCount.load(); }

protected:
   // Registers the record for the calling thread.
   void OnFirstReference() override;

private:
   ThreadState();

   std::atomic<uint32_t> writeStart{0};
   std::atomic<uint32_t> writeEnd{0};
   Activity activities[kMaxActivities];
   std::atomic<int32_t> overflowCount{0};
   uint32_t sequenceCounter = 0;
   std::set<int32_t> freeSlots;
};

// PushThreadActivity and PopThreadActivity work on the calling thread's record.
int32_t PushThreadActivity(const char* text);
void PopThreadActivity(int32_t slot);

} // namespace Pelion::System
