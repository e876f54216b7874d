// The inventory's switch to the host agent: the connect sequence under one lock, the connect
// state and its one callback, and the turn of a lost connection into a disconnect.
#pragma once

#include "pelion/core/Functor.h"

#include <string>

class KelInvtHost {
public:
   enum class ConnectState { NotConnected = 0, Connected = 1 };
   using StateCallback = Pelion::Functor<void, ConnectState>;

   // Makes the connect lock once per process.
   static bool InitConnectLock();
   // Keeps the callback and makes one synchronous attempt of the reconnect monitor.
   static bool Start(StateCallback callback);
   static bool IsConnected();
   // Login and walk, then the listener loop; true when connected (also when it already was).
   static bool Connect();
   static void LostConnection();
   static std::string ConnectStateToString(ConnectState state);

private:
   static void SetConnectState(ConnectState state);
};
