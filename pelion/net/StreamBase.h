// The common implementation under every concrete stream: per-direction operation records,
// the stored callbacks, the time-outs and the authentication-daemon binding record.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Ref.h"
#include "pelion/net/BindingInfo.h"
#include "pelion/net/Stream.h"
#include "pelion/system/WaitableObjectImpl.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

namespace Pelion::System {

class TimeoutTicker;

// The lock of the waitable base is the stream lock: it guards both records, both callbacks
// and the log settings. The ticker lock is always taken before a stream lock.
class StreamBase : public virtual Stream, public WaitableObjectImpl {
public:
   void SetWriteTimeout(int64_t timeoutUs, int32_t logLevel, const char* logText) override;
   void SetReadTimeout(int64_t timeoutUs, int32_t logLevel, const char* logText) override;
   // Answers only the authentication-daemon kind (its local record); the transport answers
   // the other kinds in the derived streams.
   void QueryBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                         Ref<BindingInfo>& peer) override;
   // Closes the transport; the caller holds the stream lock.
   virtual void CloseLocked() = 0;

   // Stored by the component that authenticated the peer through the daemon.
   void SetAuthdBindingInfo(BindingInfo* binding);

protected:
   enum OpStateValue : int32_t { kIdle = 0, kInProgress = 1, kCompleted = 2 };

   // One direction. `ticksLeft` is also counted down by the ticker without the stream lock.
   // `state` is read by the ticker without the stream lock, hence atomic.
   struct OpState {
      std::atomic<int32_t> state{kIdle};
      int32_t bytes = 0;
      // Ticks of 5 seconds; 0 when the direction has no time-out.
      int32_t timeoutTicks = 0;
      // Equal to timeoutTicks whenever no operation is timed.
      std::atomic<int32_t> ticksLeft{0};
      // Of the last asynchronous completion; valid only while its callback runs.
      Exception* exception = nullptr;
   };

   StreamBase();
   ~StreamBase() override;

   // Under the stream lock. False, with InProgressException in `refusal`, while the
   // direction has an operation in progress.
   bool CheckNotInProgress(const OpState& op, std::shared_ptr<Exception>& refusal) const;
   void MarkInProgress(OpState& op) { op.state = kInProgress; }
   // Records the outcome under the stream lock and runs the stored callback after releasing
   // it; the caller does not hold the lock, so that a completion that starts the next
   // operation leaves it free for that operation's own completion. An expired time-out turns
   // the outcome into TimeoutException with 0 bytes.
   void CompleteOperation(bool isRead, int32_t bytes, Exception* exception);
   // True when the direction has a time-out that has run out.
   static bool HasExpired(const OpState& op) {
      return op.timeoutTicks != 0 && op.ticksLeft.load() == 0;
   }
   static void Rearm(OpState& op) { op.ticksLeft.store(op.timeoutTicks); }

   // Leaves the ticker before the object goes.
   void OnLastReference() override;

   OpState writeOp;
   WriteCallback writeFun;
   OpState readOp;
   ReadCallback readFun;

private:
   friend class TimeoutTicker;

   void SetTimeout(OpState& op, int64_t timeoutUs, int32_t logLevel, const char* logText);

   Ref<BindingInfo> authdBinding;
   bool inTicker = false;
   int32_t timeoutLogLevel = 0;
   std::string timeoutLogName;
};

} // namespace Pelion::System
