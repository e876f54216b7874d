// The VM-process watcher: while the host agent is away it loads the VM-process library,
// connects the local host's VMs and polls the library until none is connected or the host
// agent is back.
#include "pelion/core/Exception.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/QixLibraryLoader.h"
#include "qor/csi/kel/hal/TiviqInventory.h"
#include "qor/csi/kel/hal/TiviqSupport.h"
#include "qor/csi/kel/hal/TiviqWatcherState.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <algorithm>

using namespace Pelion::Service;
using TiviqWatcherState::LogAt;

namespace TiviqWatcherState {

State& Get() {
   static State* state = new State();
   return *state;
}

Pelion::Service::Logger* Logger() {
   static Pelion::Service::Logger* const logger = QorGetModuleLogger("Invt");
   return logger;
}

} // namespace TiviqWatcherState

namespace {

// A shorter period would hold the watcher's lock in the library without pause.
constexpr int64_t kMinTiviqPollPeriodUs = 1000000;

template <typename F> void ResolvePollFunction(void* library, const char* name, F& out) {
   std::string error;
   void* found = GetQixLibraryLoader().Lookup(library, name, error);
   if (found == nullptr) {
      LogAt(kLogError, "InventoryManager dlsym error: %1\n", error);
      throw Pelion::NotFoundException(name);
   }
   out = reinterpret_cast<F>(found);
}

// Hands the poll context to the release function in its second word.
void ReleasePollContext(TiviqWatcherState::State& state) {
   void* context = state.pollStructure[0];
   if (context == nullptr) {
      return;
   }
   auto release = reinterpret_cast<void (*)(void*)>(static_cast<void**>(context)[1]);
   release(context);
   state.pollStructure[0] = nullptr;
   state.pollStructure[1] = nullptr;
}

// Under the watcher lock: every connection dropped, the library closed.
void CloseQixLibrary(TiviqWatcherState::State& state, TiviqInventory* inventory) {
   if (inventory != nullptr) {
      for (const std::string& vmId : state.watchedVms) {
         inventory->DestroyTiviqSupport(vmId);
      }
   }
   state.watchedVms.clear();
   if (state.pollItem) {
      state.pollItem->Cancel();
      state.pollItem = nullptr;
   }
   ReleasePollContext(state);
   GetQixLibraryLoader().Close(state.library);
   state.library = nullptr;
   state.tiviqResolved = false;
}

void RunOrdbPoll(uint64_t generation) {
   TiviqWatcherState::State& state = TiviqWatcherState::Get();
   std::shared_ptr<TiviqInventory> inventory = GetTiviqInventory();
   QorLocker hold(*state.lock);
   // A run of a closed or reloaded library: its chain ends here.
   if (state.library == nullptr || generation != state.generation ||
       state.pollStructure[0] == nullptr) {
      return;
   }
   state.pollItem = nullptr;
   state.poll.loop(0, 0, 0);
   bool anyConnected = false;
   for (const std::string& vmId : state.watchedVms) {
      const TiviqInventory::SupportState support =
          inventory ? inventory->GetTiviqSupportState(vmId) : TiviqInventory::SupportState::None;
      if (support == TiviqInventory::SupportState::Disconnected) {
         LogAt(kLogVerbose, "RunOrdbPoll vm %1 not connected", vmId);
         inventory->DestroyTiviqSupport(vmId);
      } else if (support == TiviqInventory::SupportState::Connected) {
         anyConnected = true;
      }
   }
   if (!anyConnected) {
      LogAt(kLogVerbose, "RunOrdbPall not in compromized anymore");
      ReleasePollContext(state);
      return;
   }
   const int64_t period = std::max(HalCnx::GetTiviqPollTimeout(), kMinTiviqPollPeriodUs);
   state.pollItem = Csi::ScheduleWorkItem([generation] { RunOrdbPoll(generation); },
                                          static_cast<uint64_t>(period));
}

} // namespace

bool TiviqSupport::StartMonitoring() {
   if (HalCnx::IsKovdConnected()) {
      LogAt(kLogWarning, "Host reconnected");
      return false;
   }
   TiviqWatcherState::State& state = TiviqWatcherState::Get();
   {
      QorLocker hold(*state.lock);
      if (state.library != nullptr) {
         LogAt(kLogWarning, "Lib qix is already opened");
         return false;
      }
   }
   std::shared_ptr<TiviqInventory> inventory = GetTiviqInventory();
   const std::vector<std::string> vmIds =
       inventory ? inventory->GetLocalVmIds() : std::vector<std::string>();
   uint64_t generation = 0;
   {
      QorLocker hold(*state.lock);
      if (state.library != nullptr) {
         LogAt(kLogWarning, "Lib qix is already opened");
         return false;
      }
      std::string error;
      state.library = GetQixLibraryLoader().Open("libqix.so", error);
      if (state.library == nullptr) {
         LogAt(kLogWarning, "InventoryManager dlopen error: %1 wont monitor vms", error);
         return false;
      }
      generation = ++state.generation;
      std::string connecting;
      try {
         ResolvePollFunction(state.library, "OrdbPoll_InitAndAlloc", state.poll.initAndAlloc);
         ResolvePollFunction(state.library, "OrdbPoll_Wait", state.poll.wait);
         ResolvePollFunction(state.library, "Poll_Loop", state.poll.loop);
         state.pollStructure[0] = state.poll.initAndAlloc();
         state.pollStructure[1] = state.poll.wait;
         for (const std::string& vmId : vmIds) {
            connecting = vmId;
            if (inventory->ConnectTiviq(vmId)) {
               LogAt(kLogVerbose, "InventoryManager vm %1 connected", vmId);
               state.watchedVms.insert(vmId);
            } else {
               LogAt(kLogVerbose, "InventoryManager vm %1 not connected", vmId);
               inventory->DestroyTiviqSupport(vmId);
            }
            connecting.clear();
         }
      } catch (const Pelion::NotFoundException&) {
         LogAt(kLogError, "InventoryManager closing library and tpx connections");
         // The VM being connected keeps its new support too; left, it would refuse the next
         // start's connect.
         if (!connecting.empty()) {
            inventory->DestroyTiviqSupport(connecting);
         }
         CloseQixLibrary(state, inventory.get());
         return false;
      }
      if (state.watchedVms.empty()) {
         return false;
      }
      // Told under the lock: a close for the host agent's return can no longer come between,
      // and leave the election thinking a watch is in place. Its lock ranks below this one.
      Pelion::Ref<Csi::Notifications::TiviqStateChange> change(
          new Csi::Notifications::TiviqStateChange(true));
      Csi::Notifications::Notification<Csi::Notifications::TiviqStateChange>::Notify(
          Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::TiviqStateChange>>(
              new Csi::Notifications::Notification<Csi::Notifications::TiviqStateChange>(change)));
   }
   Csi::QueueWorkItem([generation] { RunOrdbPoll(generation); });
   return true;
}

bool TiviqSupport::CloseOnHostReconnect() {
   TiviqWatcherState::State& state = TiviqWatcherState::Get();
   std::shared_ptr<TiviqInventory> inventory = GetTiviqInventory();
   QorLocker hold(*state.lock);
   if (state.library == nullptr) {
      return true;
   }
   LogAt(kLogInfo, "TiviqSupport got kovd connected closing handle.");
   CloseQixLibrary(state, inventory.get());
   return true;
}

void TiviqSupport::Install() {
   SetTiviqSupportMaker([](Csi::Inventory::Vm* vm) { return std::make_unique<TiviqSupport>(vm); });
   HalCnx::SetVmProcessWatcherHooks([] { StartMonitoring(); }, [] { CloseOnHostReconnect(); });
}
