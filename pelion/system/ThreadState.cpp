// What a thread is doing right now: a small diagnostic record per thread.
#include "pelion/system/ThreadState.h"

#include "pelion/core/Thread.h"
#include "pelion/core/ThreadId.h"
#include "pelion/core/ThreadLocalKeyHolder.h"
#include "pelion/system/ThreadStateRegistry.h"

#include <cstring>

namespace Pelion::System {

namespace {

// A function-local static, so that a static initialiser elsewhere may already use it.
uint32_t GetStateKey() {
   static const ThreadLocalKeyHolder key;
   return key.Get();
}

} // namespace

ThreadState::ThreadState() {
   for (int32_t slot = 0; slot < kMaxActivities; ++slot) {
      freeSlots.insert(slot);
   }
}

ThreadState* ThreadState::GetCurrent() {
   Thread* thread = GetCurrentThread();
   uint32_t key = GetStateKey();
   if (auto* state = dynamic_cast<ThreadState*>(thread->GetThreadLocal(key))) {
      return state;
   }
   ThreadState* state = new ThreadState();
   thread->SetThreadLocal(key, state);
   return state;
}

void ThreadState::OnFirstReference() {
   Ref<WeakLink> link;
   GetWeakLink(link);
   ThreadStateRegistry::Get().Add(GetCurrentThreadId(), link.Get());
}

int32_t ThreadState::Push(const char* text) {
   int32_t slot = kMaxActivities;
   if (!freeSlots.empty()) {
      slot = *freeSlots.begin();
      freeSlots.erase(freeSlots.begin());
      ++sequenceCounter;
      writeStart.fetch_add(1);
      Activity& activity = activities[slot];
      activity.sequence.store(sequenceCounter);
      size_t length = strnlen(text, kTextSize - 1);
      memcpy(activity.text, text, length);
      activity.text[length] = '\0';
   } else {
      writeStart.fetch_add(1);
      overflowCount.fetch_add(1);
   }
   writeEnd.store(writeStart.load());
   return slot;
}

void ThreadState::Pop(int32_t slot) {
   if (slot < 0 || slot > kMaxActivities) {
      return;
   }
   if (slot == kMaxActivities) {
      writeStart.fetch_add(1);
      overflowCount.fetch_sub(1);
   } else {
      freeSlots.insert(slot);
      if (freeSlots.size() == static_cast<size_t>(kMaxActivities)) {
         sequenceCounter = 0;
      }
      writeStart.fetch_add(1);
      activities[slot].sequence.store(0);
   }
   writeEnd.store(writeStart.load());
}

int32_t PushThreadActivity(const char* text) {
   return ThreadState::GetCurrent()->Push(text);
}

void PopThreadActivity(int32_t slot) {
   ThreadState::GetCurrent()->Pop(slot);
}

} // namespace Pelion::System
