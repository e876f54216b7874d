// The stream base: operation records, completion hand-over and time-out settings.
#include "pelion/net/StreamBase.h"

#include "pelion/core/Log.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/net/TimeoutTicker.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace Pelion::System {

namespace {

// The daemon's record type lives with the daemon's client; comparing the mangled name keeps
// this layer free of it.
constexpr const char kAuthdBindingTypeName[] = "N6Pelion5Authd16AuthdBindingInfoE";

// `what` holds %1 where the exception's text goes; the level is tested first, so a logger set
// below panic is not called.
void LogCallbackException(const char* what, const Exception& error) {
   Service::Logger* logger = Service::GetDefaultLogger();
   if (logger->level >= Service::kLogPanic) {
      Service::Log(logger, Service::kLogPanic, what, error);
   }
}

} // namespace

StreamBase::StreamBase() = default;

StreamBase::~StreamBase() = default;

// The log level and text are kept once per stream, so the later of a read and a write setting
// holds for both directions.
void StreamBase::SetWriteTimeout(int64_t timeoutUs, int32_t logLevel, const char* logText) {
   SetTimeout(writeOp, timeoutUs, logLevel, logText);
}

void StreamBase::SetReadTimeout(int64_t timeoutUs, int32_t logLevel, const char* logText) {
   SetTimeout(readOp, timeoutUs, logLevel, logText);
}

void StreamBase::SetTimeout(OpState& op, int64_t timeoutUs, int32_t logLevel, const char* logText) {
   bool join = false;
   {
      MutexLocker hold(this);
      timeoutLogLevel = logLevel;
      timeoutLogName = logText != nullptr ? logText : "";
      if (timeoutUs < 0) {
         // HasExpired tests timeoutTicks first, so a ticksLeft of 0 does not count as expired
         // here.
         op.timeoutTicks = 0;
         op.ticksLeft.store(0);
      } else {
         // Has to be read before the assignment below, which makes this direction's ticks at least
         // 1. Setting the second direction while the first has a time-out does not add the stream
         // again.
         join = writeOp.timeoutTicks == 0 && readOp.timeoutTicks == 0;
         // A time-out beyond the tick counter's range waits as long as it can.
         int64_t ticks = timeoutUs / TimeoutTicker::kTickUs + 1;
         // With ticks of 5 seconds, 12 seconds give 12 / 5 + 1 = 3 ticks and 0 gives 1, never the
         // 0 that means no time-out.
         op.timeoutTicks =
             static_cast<int32_t>(std::min<int64_t>(ticks, std::numeric_limits<int32_t>::max()));
         op.ticksLeft.store(op.timeoutTicks);
      }
   }
   // Done after the stream lock is released: the ticker lock comes before a stream lock, and
   // taking them the other way round could deadlock.
   if (join) {
      TimeoutTicker::Get()->Add(this);
      MutexLocker hold(this);
      inTicker = true;
   }
}

void StreamBase::QueryBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                                  Ref<BindingInfo>& peer) {
   local = nullptr;
   peer = nullptr;
   if (std::strcmp(type.name(), kAuthdBindingTypeName) == 0) {
      MutexLocker hold(this);
      local = authdBinding;
   }
}

void StreamBase::SetAuthdBindingInfo(BindingInfo* binding) {
   // Declared before the lock and so destroyed after it: the swap leaves the previous record here,
   // and its reference is dropped with the lock released.
   Ref<BindingInfo> held(binding);
   MutexLocker hold(this);
   authdBinding.Swap(held);
}

bool StreamBase::CheckNotInProgress(const OpState& op, std::shared_ptr<Exception>& refusal) const {
   if (op.state != kInProgress) {
      return true;
   }
   refusal = std::make_shared<InProgressException>();
   return false;
}

void StreamBase::CompleteOperation(bool isRead, int32_t bytes, Exception* exception) {
   // Built only when needed: an exception captures a backtrace.
   std::optional<TimeoutException> timedOut;
   ReadCallback readCallback;
   WriteCallback writeCallback;
   {
      MutexLocker hold(this);
      OpState& op = isRead ? readOp : writeOp;
      // Tested before Rearm refills the count. A read that brought 4096 bytes after its ticks ran
      // out is reported as TimeoutException with 0 bytes.
      if (HasExpired(op)) {
         timedOut.emplace();
         exception = &*timedOut;
         bytes = 0;
      }
      op.exception = exception;
      op.bytes = bytes;
      // Set, and the callback moved out, before the callback runs, so that it can start the next
      // operation in this direction and store a new callback.
      op.state = kCompleted;
      Rearm(op);
      if (isRead) {
         readCallback = std::move(readFun);
         readFun = nullptr;
      } else {
         writeCallback = std::move(writeFun);
         writeFun = nullptr;
      }
   }
   // `exception` may point into `timedOut` on this stack frame, so a callback must not keep the
   // pointer. Only Exception is caught; other types pass to the caller.
   try {
      if (isRead) {
         if (readCallback) {
            readCallback(this, exception, bytes);
         }
      } else if (writeCallback) {
         writeCallback(this, exception);
      }
   } catch (const Exception& error) {
      LogCallbackException(isRead ? "Unexpected exception in readFun.Invoke: %1"
                                  : "Unexpected exception in writeFun.Invoke: %1",
                           error);
   }
}

void StreamBase::OnLastReference() {
   // Called without the stream lock, in keeping with the lock order.
   if (inTicker) {
      TimeoutTicker::Get()->Remove(this);
   }
}

} // namespace Pelion::System
