// What the inventory's tests share: a manager on fake host-agent hooks, recording listeners,
// and model records made in a few words.
#pragma once

#include "pelion/core/Clock.h"
#include "pelion/core/ObjectImpl.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace InventoryTest {

using Pelion::Ref;

// The state backup delays its first run until the monotonic clock reads ten minutes, and a
// test machine may have booted less than that ago: the reading tests of later backups start
// their manual clock at, the clock in use or ten minutes, whichever is later.
inline uint64_t ClockOldEnoughForABackupUs() {
   return std::max<uint64_t>(Pelion::System::GetMonotonicTime(), 600000000);
}

// The connect's host-agent side: records the state callback and reports a fixed port.
struct FakeHostAgent {
   Csi::Inventory::HostAgentHooks Hooks() {
      Csi::Inventory::HostAgentHooks hooks;
      hooks.createHalObjects = [this] { ++created; };
      hooks.start = [this](KelInvtHost::StateCallback given) {
         callback = std::move(given);
         return true;
      };
      hooks.httpProxyPort = [this] { return port; };
      hooks.syncConfiguration = [this] {
         if (syncConfiguration) {
            syncConfiguration();
         }
      };
      return hooks;
   }

   int created = 0;
   int32_t port = 8443;
   KelInvtHost::StateCallback callback;
   // The host agent's configuration save; none: it succeeds.
   std::function<void()> syncConfiguration;
};

// A manager made afresh on `agent`, with the notification lists it needs.
inline Csi::Inventory::InventoryManagerImpl* MakeManager(FakeHostAgent& agent) {
   Csi::Notifications::Init();
   Csi::Inventory::InventoryLogger()->level = Pelion::Service::kLogVerbose;
   return Csi::Inventory::CreateInventoryManagerWith(agent.Hooks());
}

// Records a text per change it is handed; `describe` makes it.
template <typename T>
class Recorder : public Csi::Notifications::NotificationHandler<T>, public Pelion::ObjectImpl {
public:
   using Describe = std::function<std::string(const T&)>;
   explicit Recorder(Describe describe) : describe(std::move(describe)) {
      Csi::Notifications::Notification<T>::AddListener(this);
   }
   void Leave() { Csi::Notifications::Notification<T>::RemoveListener(this); }
   bool Handle(const Ref<Csi::Notifications::Notification<T>>& notification) override {
      std::lock_guard<std::mutex> hold(lock);
      for (const auto& change : notification->GetChanges()) {
         seen.push_back(describe(*change));
      }
      return true;
   }
   std::vector<std::string> Seen() {
      std::lock_guard<std::mutex> hold(lock);
      return seen;
   }

private:
   const Describe describe;
   std::mutex lock;
   std::vector<std::string> seen;
};

inline Ref<Csi::Inventory::Datastore> Datastore(const std::string& path, const std::string& id) {
   Ref<Csi::Inventory::Datastore> datastore(new Csi::Inventory::Datastore());
   datastore->path = path;
   datastore->kovdMoId = id;
   return datastore;
}

// Adds the datastores to the host's part of the model, under the lock.
inline void Mount(Csi::Inventory::InventoryManagerImpl& manager, const std::string& hostId,
                  std::vector<Ref<Csi::Inventory::Datastore>> datastores) {
   for (const auto& datastore : datastores) {
      datastore->mountHosts.insert(hostId);
   }
   QorLocker hold(manager.GetLock());
   manager.AddDatastoresLocked(datastores, hostId);
}

} // namespace InventoryTest
