// A one-shot time limit on something that may finish first: the handshake of a connection,
// the wait for its first message.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/system/ScheduledItem.h"

#include <cstdint>
#include <mutex>

// Armed once; then either Disarm wins (the thing finished in time) or the time runs out and
// the expiry runs, once, on the work items' target. Either way the expiry is dropped, with
// what it holds. Thread safe.
class MsgDeadline : public Pelion::ObjectImpl {
public:
   void Arm(uint64_t delayUs, const Pelion::Functor<void>& expiry);
   // True when the limit had not run out: the expiry will not run.
   bool Disarm();

private:
   void Expire();

   enum class State { kIdle, kArmed, kDisarmed, kExpired };
   std::mutex lock;
   State state = State::kIdle;
   Pelion::Functor<void> expiry;
   Pelion::Ref<Pelion::System::ScheduledItem> timer;
};
