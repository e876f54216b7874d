// What the message layer's files share: the module's logger, its TLS switch and handshake
// queue, the listener table and the rate limit of the lines about bad peers.
#pragma once

#include "pelion/core/Log.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/msgLib/MsgLib.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace MsgLib {

// "Message", a child of the default logger; made on first use, so the frame assembly logs
// before Init too.
Pelion::Service::Logger* GetLogger();

template <typename... Args> void LogAt(int32_t level, const char* format, const Args&... args) {
   Pelion::Service::Logger* logger = GetLogger();
   if (logger->level >= level) {
      Pelion::Service::Log(logger, level, format, args...);
   }
}

// True when a line about the peer at `address` is due, at most "kel.ipErrorLogThrottleLevel"
// (5) lines within "kel.ipErrorLogInterval" (60 s) of each other and then one per interval;
// `prefix` then holds the repeat count to put in front ("[<n> times] ").
bool ShouldLogBadPeer(const std::string& address, std::string& prefix);
// The addresses that limit keeps, for the tests of the module.
size_t ComplainedOfPeerCount();

// A warning about the peer at `address`, rate-limited per address: `format` has the tag as %1,
// the repeat prefix as %2, the address as %3 and `args` after them.
template <typename... Args>
void LogBadPeer(const char* tag, const std::string& address, const char* format,
                const Args&... args) {
   std::string prefix;
   if (GetLogger()->level >= Pelion::Service::kLogWarning && ShouldLogBadPeer(address, prefix)) {
      LogAt(Pelion::Service::kLogWarning, format, tag, prefix, address, args...);
   }
}

// True until Init says otherwise, so that a layer used before Init never goes plain.
bool IsSSLEnabled();
// The "SSLHandshake" queue; NotInitializedException when Init has not made one.
Pelion::Ref<Csi::WorkQueue> GetHandshakeQueue();
// A copy of the listener of `type` (below kMaxMsgTypes), empty when none is registered.
MsgTypeListener GetListener(uint32_t type);

// The budget of frames in flight, on every connection together: false, nothing taken, when
// `bytes` more would go beyond "maxFrameBytesInFlight".
bool TakeFrameBytes(uint64_t bytes);
void GiveFrameBytes(uint64_t bytes);
// What frames in flight hold now.
uint64_t FrameBytesInFlight();

} // namespace MsgLib
