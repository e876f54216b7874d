// The inventory's switch to the host agent: the connect sequence under one lock, the connect
// state and its one callback, and the turn of a lost connection into a disconnect.
#pragma once

#include "pelion/core/Functor.h"

#include <cstdint>
#include <string>

class KelInvtHost {
public:
   // FullStateLoaded is told through the state callback only: the stored state stays
   // Connected, since a login without its data is already a connection to close.
   enum class ConnectState { NotConnected = 0, Connected = 1, FullStateLoaded = 2 };
   using StateCallback = Pelion::Functor<void, ConnectState>;

   // Makes the connect lock once per process.
   static bool InitConnectLock();
   // Keeps the callback and makes one synchronous attempt of the reconnect monitor.
   static bool Start(StateCallback callback);
   static bool IsConnected();
   // Login and walk, then the listener loop; true when connected (also when it already was).
   static bool Connect();
   static void LostConnection();
   // The listener runs and the host agent's first full state has been handed to the
   // inventory: only now is the connection whole for the election and the cluster.
   static void FullStateLoaded();
   // How many times a login reported Connected, failed starts included.
   static uint64_t ConnectedReports();
   static std::string ConnectStateToString(ConnectState state);

private:
   static void SetConnectState(ConnectState state);
   static void Tell(ConnectState state);
};
