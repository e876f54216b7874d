// A VM's direct connection to its VM process while the host agent is unavailable, the watcher
// that makes those connections, and the process-wide maker the VM records use.
#pragma once

#include <functional>
#include <memory>

namespace Csi::Inventory {
class Vm;
}
namespace TiviqWatcherState {
struct CmdResult;
}

// Owned by the inventory VM it watches. The watcher's calls run under its lock.
class TiviqSupport {
public:
   // A support of no VM, which never connects: for doubles.
   TiviqSupport() = default;
   explicit TiviqSupport(Csi::Inventory::Vm* vm) : vm(vm) {}
   // Frees the library's connection under the watcher's lock: outside the watcher, destroy it
   // holding no lock of its level or below (the inventory's lock among them).
   virtual ~TiviqSupport();
   TiviqSupport(const TiviqSupport&) = delete;
   TiviqSupport& operator=(const TiviqSupport&) = delete;

   // Connects to the VM's process; true when that worked. Throws Pelion::NotFoundException
   // when the library lacks one of its functions.
   virtual bool TpxConnect();
   // False without a connection; true while the library reports it connected, and after
   // that until the disconnect callback reported an error.
   virtual bool IsConnected();

   // The watcher's start, queued by the host-agent monitor: loads the library and connects
   // the local host's VMs; true when one connected and polling started.
   static bool StartMonitoring();
   // After every successful ping of the host agent: drops every connection and closes the
   // library. Always true.
   static bool CloseOnHostReconnect();
   // Gives the host-agent connection the watcher's two hooks and the VM records this maker.
   static void Install();

private:
   static void ConnectCallback(void* support, TiviqWatcherState::CmdResult* result);
   static void DisconnectCallback(void* support, TiviqWatcherState::CmdResult* result);

   void* offline = nullptr;
   void* online = nullptr;
   Csi::Inventory::Vm* const vm = nullptr;
   bool disconnected = false;
   bool connected = false;
};

using TiviqSupportMaker = std::function<std::unique_ptr<TiviqSupport>(Csi::Inventory::Vm*)>;

// Thread safe. Without a maker no connection can be made.
void SetTiviqSupportMaker(TiviqSupportMaker maker);
std::unique_ptr<TiviqSupport> MakeTiviqSupport(Csi::Inventory::Vm* vm);
