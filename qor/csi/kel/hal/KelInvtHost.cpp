// The inventory's connect and disconnect of the host agent.
#include "qor/csi/kel/hal/KelInvtHost.h"

#include "lib/log/panic.h"
#include "lib/misc/atomic.h"
#include "ostra/LogAt.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLoggers.h"
#include "qor/csi/kel/hal/HalCnx.h"

#include <atomic>
#include <mutex>

using Pelion::Ref;
using namespace Pelion::Service;

namespace {

// Drives the connection to the host agent: it logs in, starts the listener and tells one
// registered callback about each state change. Connect runs under the connect lock, so a second
// caller waits and then finds the connection made. A listener that fails to start is turned back
// into a disconnect, so that a later attempt can begin afresh. The flags are atomics readable
// without a lock, while the callback has its own mutex.
struct State {
   Ref<QorMutex> connectLock;
   std::atomic<bool> connected{false};
   std::atomic<int> state{0};
   std::atomic<uint64_t> connectedReports{0};
   std::mutex callbackLock;
   KelInvtHost::StateCallback callback;
};

State& Get() {
   // Allocated once and never deleted, so threads still running at process exit don't find it
   // destroyed.
   static State* state = new State();
   return *state;
}

template <typename... Args> void LogAt(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(QorGetModuleLogger("Hal"), level, format, args...);
}

// Swallows an error of the disconnect, so that Connect can still return false or rethrow the
// failure that brought it here.
void DisconnectAfterFailedStart() {
   try {
      KelInvtHost::LostConnection();
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "[KelInvtHost::Connect] error while disconnect: %1", e);
   }
}

} // namespace

bool KelInvtHost::InitConnectLock() {
   static std::once_flag made;
   std::call_once(made,
                  [] { Get().connectLock = new QorMutex("KelInvtHost::connectLock", 8, false); });
   return true;
}

bool KelInvtHost::Start(StateCallback callback) {
   {
      // The callback is stored before the monitor runs, so the first connection attempt already
      // reports to it.
      std::lock_guard<std::mutex> hold(Get().callbackLock);
      Get().callback = std::move(callback);
   }
   Ref<HalCnx::KovdMonitor> monitor = HalCnx::GetKovdMonitor();
   if (monitor) {
      monitor->Run();
   }
   return true;
}

bool KelInvtHost::IsConnected() {
   return Get().connected;
}

bool KelInvtHost::Connect() {
   // Makes sure the lock exists even when Connect is the first call; call_once makes repeats
   // harmless.
   InitConnectLock();
   QorLocker hold(*Get().connectLock);
   if (Get().connected) {
      return true;
   }
   if (!HalCnx::ConnectAndLogin()) {
      return false;
   }
   // Connected is told before the listener starts, so the callback can see Connected followed by
   // NotConnected when the start fails. It runs with the connect lock held.
   SetConnectState(ConnectState::Connected);
   bool started = false;
   try {
      started = HalCnx::StartListener();
   } catch (...) {
      // Left Connected, nothing would ever load the host agent's data or try again.
      LogAt(kLogError, "[KelInvtHost::Connect] Could not load data from kovd");
      DisconnectAfterFailedStart();
      // Rethrows the listener's own exception: the one caught inside DisconnectAfterFailedStart is
      // already finished with.
      throw;
   }
   if (!started) {
      LogAt(kLogError, "[KelInvtHost::Connect] Could not load data from kovd");
      DisconnectAfterFailedStart();
      return false;
   }
   LogAt(kLogInfo, "[KelInvtHost] AtomicUseFence = %1",
         __atomic_load_n(&AtomicUseFence, __ATOMIC_RELAXED));
   return true;
}

// Doesn't take the connect lock, since Connect calls it with that lock held after a failed start.
void KelInvtHost::LostConnection() {
   HalCnx::Disconnected();
   SetConnectState(ConnectState::NotConnected);
   LogAt(kLogError, "[KelInvtHost] Lost the connection to kovd");
}

void KelInvtHost::FullStateLoaded() {
   // A load that finishes after the connection was lost is not announced.
   if (Get().connected) {
      Tell(ConnectState::FullStateLoaded);
   }
}

uint64_t KelInvtHost::ConnectedReports() {
   return Get().connectedReports;
}

void KelInvtHost::SetConnectState(ConnectState state) {
   // The stored state is updated before the callback runs, so a callback that asks IsConnected
   // gets the new answer.
   Get().connected = state == ConnectState::Connected;
   Get().state = static_cast<int>(state);
   if (state == ConnectState::Connected) {
      ++Get().connectedReports;
   }
   Tell(state);
}

void KelInvtHost::Tell(ConnectState state) {
   StateCallback callback;
   {
      std::lock_guard<std::mutex> hold(Get().callbackLock);
      // Copied under the mutex and called outside it, so the callback may take its time or call
      // Start without blocking on this mutex.
      callback = Get().callback;
   }
   if (callback) {
      callback(state);
   }
}

std::string KelInvtHost::ConnectStateToString(ConnectState state) {
   switch (state) {
   case ConnectState::NotConnected:
      return "NotConnected";
   case ConnectState::Connected:
      return "Connected";
   case ConnectState::FullStateLoaded:
      return "FullStateLoaded";
   }
   NOT_REACHED();
}
