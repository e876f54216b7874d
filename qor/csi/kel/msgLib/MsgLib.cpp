// The message layer's process-wide state: its logger, the TLS switch with the handshake
// queue, and the listener table.
#include "qor/csi/kel/msgLib/MsgLib.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLoggers.h"
#include "qor/csi/kel/agentBase/LogErrorTable.h"
#include "qor/csi/kel/msgLib/MsgLibState.h"

#include <algorithm>
#include <mutex>

namespace MsgLib {

namespace {

// Keeps one mutex-guarded record for the whole process and gives callers copies of what it holds,
// so that they use a queue, listener or set of limits after the lock is released. Init builds the
// queue and reads the configuration first, then publishes the results together under the lock.
// Start and Dump copy the queue reference under the lock and call the queue outside it. The budget
// of frame bytes is a single counter that TakeFrameBytes raises and GiveFrameBytes lowers.
struct State {
   std::mutex lock;
   bool useSSL = true;
   Pelion::Ref<Csi::WorkQueue> handshakeQueue;
   MsgTypeListener listeners[kMaxMsgTypes];
   ConnectionLimits limits;
   uint32_t badPeerLines = 5;
   uint64_t badPeerIntervalUs = 60000000;
   LogErrorTable badPeers;
   uint64_t frameBytes = 0;
};

// Never destroyed: pool threads may still read it while the process exits.
State& TheState() {
   // The language runs this initialisation once even when several threads arrive together, so the
   // first use needs no lock of its own.
   static State* state = new State();
   return *state;
}

} // namespace

Pelion::Service::Logger* GetLogger() {
   static Pelion::Service::Logger* const logger = QorGetModuleLogger("Message");
   return logger;
}

bool IsSSLEnabled() {
   State& state = TheState();
   std::lock_guard<std::mutex> hold(state.lock);
   return state.useSSL;
}

Pelion::Ref<Csi::WorkQueue> GetHandshakeQueue() {
   State& state = TheState();
   std::lock_guard<std::mutex> hold(state.lock);
   // Init(false) stores a null queue, so this throws with TLS off as well as before Init.
   if (!state.handshakeQueue) {
      throw Pelion::NotInitializedException("[MsgLib] No SSLHandshake queue");
   }
   return state.handshakeQueue;
}

MsgTypeListener GetListener(uint32_t type) {
   State& state = TheState();
   std::lock_guard<std::mutex> hold(state.lock);
   return state.listeners[type];
}

ConnectionLimits GetConnectionLimits() {
   State& state = TheState();
   std::lock_guard<std::mutex> hold(state.lock);
   return state.limits;
}

ConnectionLimits SetConnectionLimits(const ConnectionLimits& limits) {
   State& state = TheState();
   std::lock_guard<std::mutex> hold(state.lock);
   const ConnectionLimits previous = state.limits;
   state.limits = limits;
   return previous;
}

bool TakeFrameBytes(uint64_t bytes) {
   State& state = TheState();
   std::lock_guard<std::mutex> hold(state.lock);
   // The inner min keeps the unsigned subtraction from wrapping when SetConnectionLimits has
   // lowered the budget below what is already held: with 100 held and a limit of 60, the room is
   // 60 - 60 = 0. Comparing with the room left, not with a sum, also keeps a huge request from
   // overflowing. With 70 held of 100, a request for 30 passes and one for 31 fails.
   if (bytes > state.limits.maxFrameBytesInFlight -
                   std::min(state.frameBytes, state.limits.maxFrameBytesInFlight)) {
      return false;
   }
   state.frameBytes += bytes;
   return true;
}

void GiveFrameBytes(uint64_t bytes) {
   State& state = TheState();
   std::lock_guard<std::mutex> hold(state.lock);
   // Clamped at zero: a wrapped counter would read as a full budget and refuse every later frame
   // that needs a charge.
   state.frameBytes -= std::min(bytes, state.frameBytes);
}

uint64_t FrameBytesInFlight() {
   State& state = TheState();
   std::lock_guard<std::mutex> hold(state.lock);
   return state.frameBytes;
}

bool ShouldLogBadPeer(const std::string& address, std::string& prefix) {
   State& state = TheState();
   std::lock_guard<std::mutex> hold(state.lock);
   // The limits go in with each call, so before Init the member defaults apply: 5 lines and
   // 60,000,000 us, which is 60 s.
   return state.badPeers.ShouldLog(address, state.badPeerLines, state.badPeerIntervalUs, prefix);
}

size_t ComplainedOfPeerCount() {
   State& state = TheState();
   std::lock_guard<std::mutex> hold(state.lock);
   return state.badPeers.Size();
}

void Init(bool useSSL) {
   GetLogger();
   Pelion::Ref<Csi::WorkQueue> queue;
   if (useSSL) {
      queue = new Csi::WorkQueue("SSLHandshake",
                                 int32_t(QorConfig::GetLong(3, "kel.sslHandshakeThreads")));
   }
   // The election's limit on lines about bad senders.
   const auto lines = uint32_t(QorConfig::GetLong(5, "kel.ipErrorLogThrottleLevel"));
   // Configured in seconds, kept in microseconds: 60 becomes 60,000,000.
   const auto intervalUs = uint64_t(QorConfig::GetLong(60, "kel.ipErrorLogInterval")) * 1000000;
   State& state = TheState();
   std::lock_guard<std::mutex> hold(state.lock);
   state.useSSL = useSSL;
   state.handshakeQueue = queue;
   state.badPeerLines = lines;
   state.badPeerIntervalUs = intervalUs;
}

void Start() {
   Pelion::Ref<Csi::WorkQueue> queue;
   {
      State& state = TheState();
      std::lock_guard<std::mutex> hold(state.lock);
      queue = state.useSSL ? state.handshakeQueue : nullptr;
   }
   if (queue) {
      queue->Start(true);
   }
}

void Dump(Pelion::Writer& writer, const std::string& indent) {
   bool useSSL;
   Pelion::Ref<Csi::WorkQueue> queue;
   {
      State& state = TheState();
      std::lock_guard<std::mutex> hold(state.lock);
      useSSL = state.useSSL;
      queue = state.handshakeQueue;
   }
   const std::string inner = indent + "   ";
   Pelion::Format(writer, "%1MsgLib:\n", indent);
   Pelion::Format(writer, "%1useSSL=%2", inner, useSSL);
   if (useSSL && queue) {
      queue->Dump(writer, int32_t(inner.size()));
   }
}

void RegisterMsgTypeListener(uint32_t type, const MsgTypeListener& listener) {
   // Types index the array directly, so kMaxMsgTypes itself is already out of range. Throwing here
   // leaves the table unchanged.
   if (type >= kMaxMsgTypes) {
      LogAt(Pelion::Service::kLogError, "RegisterMsgTypeListener: Msg type too large (%1 >= %2)",
            type, kMaxMsgTypes);
      throw Pelion::InvalidArgumentException();
   }
   State& state = TheState();
   std::lock_guard<std::mutex> hold(state.lock);
   state.listeners[type] = listener;
}

} // namespace MsgLib
