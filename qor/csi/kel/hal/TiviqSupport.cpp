// A VM's connection to its VM process through the library, its two callbacks, and the
// process-wide maker of such connections.
#include "qor/csi/kel/hal/TiviqSupport.h"

#include "pelion/core/Exception.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/hal/QixLibraryLoader.h"
#include "qor/csi/kel/hal/TiviqInventory.h"
#include "qor/csi/kel/hal/TiviqWatcherState.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <cstdlib>
#include <mutex>

using namespace Pelion::Service;
using TiviqWatcherState::CmdResult;

namespace {

constexpr char kTpxConnectTag[] = "[TiviqSupport::TpxConnect]";

std::mutex tiviqMakerLock;
TiviqSupportMaker& InstalledTiviqMaker() {
   static TiviqSupportMaker maker;
   return maker;
}

template <typename... Args>
void LogAtDefault(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(GetDefaultLogger(), level, format, args...);
}

// The library's error as one text.
std::string TiviqErrorText(const CmdResult* result) {
   char* text = MsgList_ToString(result->error);
   std::string copy = text != nullptr ? text : "";
   free(text);
   return copy;
}

template <typename F> void ResolveTiviqFunction(void* library, const char* name, F& out) {
   std::string error;
   void* found = GetQixLibraryLoader().Lookup(library, name, error);
   if (found == nullptr) {
      TiviqWatcherState::LogAt(kLogError, "%1 dlsym error: %2\n", kTpxConnectTag, error);
      throw Pelion::NotFoundException(name);
   }
   out = reinterpret_cast<F>(found);
}

void ResolveTiviqFunctions(TiviqWatcherState::State& state) {
   GetQixLibraryLoader().ClearError();
   TiviqWatcherState::TiviqFunctions& f = state.tiviq;
   ResolveTiviqFunction(state.library, "TiviqOffline_Alloc", f.offlineAlloc);
   ResolveTiviqFunction(state.library, "TiviqOffline_Init", f.offlineInit);
   ResolveTiviqFunction(state.library, "TiviqOnline_InitNewEx", f.onlineInitNewEx);
   ResolveTiviqFunction(state.library, "TiviqOnline_ConnectOnlineLocal", f.connectOnlineLocal);
   ResolveTiviqFunction(state.library, "TiviqOnline_Release", f.onlineRelease);
   ResolveTiviqFunction(state.library, "TiviqOnline_IsConnected", f.onlineIsConnected);
   ResolveTiviqFunction(state.library, "TiviqOnline_GetState", f.onlineGetState);
   ResolveTiviqFunction(state.library, "TiviqOnline_SetDisconnectCb", f.setDisconnectCb);
   state.tiviqResolved = true;
}

} // namespace

TiviqSupport::~TiviqSupport() {
   if (online == nullptr) {
      return;
   }
   TiviqWatcherState::State& state = TiviqWatcherState::Get();
   // The watcher destroys supports under its lock; the inventory may drop a VM without it.
   const bool held = state.lock->IsLockedByCurrentThread();
   if (!held) {
      state.lock->Lock();
   }
   if (state.tiviqResolved) {
      state.tiviq.onlineRelease(online);
   }
   if (!held) {
      state.lock->Unlock();
   }
}

bool TiviqSupport::TpxConnect() {
   TiviqWatcherState::State& state = TiviqWatcherState::Get();
   if (state.library == nullptr) {
      TiviqWatcherState::LogAt(kLogError, "%1 tiviq not connected", kTpxConnectTag);
      return false;
   }
   if (!state.tiviqResolved) {
      ResolveTiviqFunctions(state);
   }
   std::string vmId;
   std::string moId;
   std::shared_ptr<TiviqInventory> inventory = GetTiviqInventory();
   if (vm == nullptr || !inventory || !inventory->GetVm(vm, vmId, moId)) {
      TiviqWatcherState::LogAt(kLogError, "%1 tiviq not connected", kTpxConnectTag);
      return false;
   }
   offline = state.tiviq.offlineAlloc();
   if (offline == nullptr) {
      TiviqWatcherState::LogAt(kLogError, "%1 unable to allocate offline", kTpxConnectTag);
      return false;
   }
   if (!state.tiviq.offlineInit(offline, 0, "init connection data", vmId.c_str(), 0, 0, 0, 0)) {
      TiviqWatcherState::LogAt(kLogError, "%1 unable to init offline", kTpxConnectTag);
      return false;
   }
   online = state.tiviq.onlineInitNewEx(state.pollStructure, offline, 0);
   if (online == nullptr) {
      TiviqWatcherState::LogAt(kLogError, "%1 unable init online", kTpxConnectTag);
      return false;
   }
   state.tiviq.connectOnlineLocal(online, &TiviqSupport::ConnectCallback, this, vmId.c_str());
   if (!connected) {
      TiviqWatcherState::LogAt(kLogError, "%1 tiviq not connected", kTpxConnectTag);
   }
   return connected;
}

bool TiviqSupport::IsConnected() {
   if (online == nullptr) {
      return false;
   }
   TiviqWatcherState::State& state = TiviqWatcherState::Get();
   if (state.tiviqResolved && state.tiviq.onlineIsConnected(online)) {
      return true;
   }
   return !disconnected;
}

void TiviqSupport::ConnectCallback(void* data, CmdResult* result) {
   auto* support = static_cast<TiviqSupport*>(data);
   switch (result->status) {
   case TiviqWatcherState::kCmdStatusDone:
      LogAtDefault(kLogVerbose, "ConnectCallback TIVIQ_CMD_STATUS_DONE");
      if (!TiviqWatcherState::Get().tiviq.setDisconnectCb(
              support->online, &TiviqSupport::DisconnectCallback, support)) {
         LogAtDefault(kLogError, "ConnectCallback Unable to set disconnect callback");
      }
      support->connected = true;
      break;
   case TiviqWatcherState::kCmdStatusError:
      LogAtDefault(kLogError, "ConnectCallback %1", TiviqErrorText(result));
      support->connected = false;
      break;
   case TiviqWatcherState::kCmdStatusPending:
      break;
   default:
      LogAtDefault(kLogError, "ConnectCallback unknown result: %1", result->status);
   }
}

void TiviqSupport::DisconnectCallback(void* data, CmdResult* result) {
   auto* support = static_cast<TiviqSupport*>(data);
   switch (result->status) {
   case TiviqWatcherState::kCmdStatusError: {
      LogAtDefault(kLogError, "DisconnectCallback TIVIQ_CMD_STATUS_ERROR %1",
                   TiviqErrorText(result));
      std::shared_ptr<TiviqInventory> inventory = GetTiviqInventory();
      std::string vmId;
      std::string moId;
      if (inventory && inventory->GetVm(support->vm, vmId, moId)) {
         Pelion::Ref<Csi::Notifications::VmStateChange> change(
             new Csi::Notifications::VmStateChange(vmId));
         change->moId = moId;
         change->pwrState = 1;
         change->cleanPwrOff = Csi::TriState<bool>::Of(false);
         inventory->QueueVmStateChanges({change});
      }
      support->disconnected = true;
      break;
   }
   case TiviqWatcherState::kCmdStatusDone:
      LogAtDefault(kLogError, "DisconnectCallback TIVIQ_CMD_STATUS_DONE");
      break;
   case TiviqWatcherState::kCmdStatusPending:
      break;
   default:
      LogAtDefault(kLogError, "DisconnectCallback unknown result %1", result->status);
   }
}

void SetTiviqSupportMaker(TiviqSupportMaker maker) {
   std::lock_guard<std::mutex> hold(tiviqMakerLock);
   InstalledTiviqMaker() = std::move(maker);
}

std::unique_ptr<TiviqSupport> MakeTiviqSupport(Csi::Inventory::Vm* vm) {
   TiviqSupportMaker maker;
   {
      std::lock_guard<std::mutex> hold(tiviqMakerLock);
      maker = InstalledTiviqMaker();
   }
   return maker ? maker(vm) : nullptr;
}
