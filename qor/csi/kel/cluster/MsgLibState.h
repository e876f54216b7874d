// What the message layer's files share: the module's logger, its TLS switch and handshake
// queue, and the listener table.
#pragma once

#include "pelion/main/Log.h"
#include "pelion/main/Ref.h"
#include "qor/csi/kel/cluster/MsgLib.h"
#include "qor/csi/kel/service/WorkQueue.h"

#include <cstdint>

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

// True until Init says otherwise, so that a layer used before Init never goes plain.
bool IsSSLEnabled();
// The "SSLHandshake" queue; NotInitializedException when Init has not made one.
Pelion::Ref<Csi::WorkQueue> GetHandshakeQueue();
// A copy of the listener of `type` (below kMaxMsgTypes), empty when none is registered.
MsgTypeListener GetListener(uint32_t type);

} // namespace MsgLib
