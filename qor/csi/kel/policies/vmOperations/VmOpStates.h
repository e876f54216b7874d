// The states of the master's operation table: idle, placement requests, and watching a VM's
// power state before it is placed.
#pragma once

#include "qor/csi/kel/policies/vmOperations/State.h"

#include <cstdint>
#include <map>
#include <string>

namespace Csi::Policies::VmOperations {

// The idle state every VM starts from and the other states return to.
class InitialState : public State, public Visitable<InitialState> {
public:
   explicit InitialState(const std::string& vmId);

   void Accept(VisitorBase* visitor) override;
   Pelion::Ref<State> OnPlace(const std::string& vmId, Csi::PlacementType type) override;
   Pelion::Ref<State> OnCancel(const std::string& vmId, Csi::PlacementType type) override;
   Pelion::Ref<State> OnMonitor(const std::string& vmId, int64_t seconds) override;
   Pelion::Ref<State> OnEvaluate(const std::string& vmId) override;
   Pelion::Ref<State> OnHeartbeatChange(const std::string& vmId, HeartbeatType type,
                                        HeartbeatValue value, bool guestKernelCrashed,
                                        VmMonitoringConfigProvider* provider) override;
   Pelion::Ref<State> OnComponentStateChange(const std::string& vmId, ComponentType type,
                                             ComponentState state,
                                             VmcpConfigProvider* provider) override;
   std::string Describe() override;

   const std::string vmId;

protected:
   ~InitialState() override = default;
};

// Placement and cancel requests per placement type, until the next pending-work pass takes
// them.
class PlaceState : public InitialState, public Visitable<PlaceState> {
public:
   // Cancel flag: 0 place, 1 cancel.
   using Requests = std::map<Csi::PlacementType, int32_t>;

   PlaceState(const std::string& vmId, Csi::PlacementType type, int32_t cancel);

   void Accept(VisitorBase* visitor) override;
   Pelion::Ref<State> OnPlace(const std::string& vmId, Csi::PlacementType type) override;
   Pelion::Ref<State> OnCancel(const std::string& vmId, Csi::PlacementType type) override;
   Pelion::Ref<State> OnEvaluate(const std::string& vmId) override;
   Pelion::Ref<State> OnHeartbeatChange(const std::string& vmId, HeartbeatType type,
                                        HeartbeatValue value, bool guestKernelCrashed,
                                        VmMonitoringConfigProvider* provider) override;
   Pelion::Ref<State> OnComponentStateChange(const std::string& vmId, ComponentType type,
                                             ComponentState state,
                                             VmcpConfigProvider* provider) override;
   std::string Describe() override;

   const Requests& GetRequests() const { return requests; }

protected:
   ~PlaceState() override = default;

private:
   Requests requests;
};

// Watches a VM's power state for a while; a failover placement follows unless cancelled.
class MonitorState : public InitialState, public Visitable<MonitorState> {
public:
   MonitorState(const std::string& vmId, int64_t seconds);

   void Accept(VisitorBase* visitor) override;
   Pelion::Ref<State> OnPlace(const std::string& vmId, Csi::PlacementType type) override;
   Pelion::Ref<State> OnCancel(const std::string& vmId, Csi::PlacementType type) override;
   Pelion::Ref<State> OnMonitor(const std::string& vmId, int64_t seconds) override;
   Pelion::Ref<State> OnEvaluate(const std::string& vmId) override;
   Pelion::Ref<State> OnHeartbeatChange(const std::string& vmId, HeartbeatType type,
                                        HeartbeatValue value, bool guestKernelCrashed,
                                        VmMonitoringConfigProvider* provider) override;
   Pelion::Ref<State> OnComponentStateChange(const std::string& vmId, ComponentType type,
                                             ComponentState state,
                                             VmcpConfigProvider* provider) override;
   std::string Describe() override;

   // `kel.policy.maxMonitorPeriod`, read once.
   static int64_t GetMonitorCapSeconds();
   int64_t GetExpirationTime() const { return expirationTime; }
   int64_t GetExpirationCap() const { return expirationCap; }
   State& GetInnerState() const { return *innerState; }

protected:
   ~MonitorState() override = default;

   // Seconds short of `kel.policy.datastoreAcquiredMonitorPeriod`.
   int64_t GetDatastoreAcquiredExtension() const;

   const int64_t creationTime;
   int64_t expirationTime;
   const int64_t expirationCap;
   Pelion::Ref<State> innerState;
};

// A watch prolonged while the master has just acquired the VM's datastore and part of the
// cluster is partitioned or isolated.
class ExtendedMonitorState : public MonitorState, public Visitable<ExtendedMonitorState> {
public:
   using MonitorState::MonitorState;

   void Accept(VisitorBase* visitor) override;
   Pelion::Ref<State> OnEvaluate(const std::string& vmId) override;

protected:
   ~ExtendedMonitorState() override = default;
};

} // namespace Csi::Policies::VmOperations
