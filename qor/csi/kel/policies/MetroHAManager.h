// Follows the MetroHA switch of the cluster's HA configuration for the placement side, and
// answers the placement side's placement-set query (which adds nothing).
#pragma once

#include "gen/tovan/cluster/RuleInfo.h"
#include "ostra/Array.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"

#include <functional>
#include <set>
#include <string>

namespace Csi::MetroHA {

class MetroHAManager : public virtual Pelion::Object {
protected:
   ~MetroHAManager() override = default;
};

// Where the placement side takes its placement-set query: its data source implements it, as
// its notification callback.
class PlacementSetSource {
public:
   using PlacementSetCallback = std::function<void(const std::string&, std::set<std::string>&)>;

   virtual void SetNotificationCallback(PlacementSetCallback callback) = 0;

protected:
   ~PlacementSetSource() = default;
};

class MetroHAManagerImpl
    : public MetroHAManager,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::ClusterConfigChange>,
      public virtual Pelion::ObjectImpl {
public:
   using Rules = Ostra::DataArray<Tovan::Cluster::RuleInfo>;

   MetroHAManagerImpl();

   // Leaves `hosts` as it is.
   virtual void FillPlacementSet(const std::string& key, std::set<std::string>& hosts);
   // Always true.
   bool Handle(
       const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::ClusterConfigChange>>&
           notification) override;

   bool IsEnabled() const;
   // Null until a change came while enabled.
   Pelion::Ref<Rules> GetRules() const;

protected:
   ~MetroHAManagerImpl() override = default;

private:
   bool enabled = false;
   Pelion::Ref<Rules> rules;
   const Pelion::Ref<QorMutex> lock;
};

// Makes the process's manager (an earlier one stops listening), lets it follow the
// configuration and hands `source` its placement-set callback. True.
bool Init(PlacementSetSource& source);
// Null before Init.
Pelion::Ref<MetroHAManagerImpl> GetMetroHAManager();

} // namespace Csi::MetroHA
