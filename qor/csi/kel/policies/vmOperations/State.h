// The per-VM operation state machine's base: the state interface every state implements, the
// events' values, and the visitors that collect work from the states.
#pragma once

#include "gen/csi/PlacementType.h"
#include "lib/log/panic.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/StackAllocated.h"

#include <cstdint>
#include <string>

namespace Csi::Policies::VmOperations {

class VmMonitoringConfigProvider;
class VmcpConfigProvider;

enum HeartbeatType : int32_t { kAppHeartbeat = 0, kGuestHeartbeat = 1, kGuestCrash = 2 };
enum HeartbeatValue : int32_t { kNotMonitored = 0, kHealthy = 1, kRed = 2 };
enum ComponentType : int32_t { kStorage = 1 };
// Below kApdTimeout: no failure.
enum ComponentState : int32_t {
   kComponentNone = 0,
   kStorageAccessible = 2,
   kApdTimeout = 4,
   kAccessibleAfterApdTimeout = 5,
   kPermanentDeviceLoss = 6,
};

class VisitorBase : public Pelion::StackAllocated {
protected:
   ~VisitorBase() override = default;
};

template <typename T> class Visitor : public virtual VisitorBase {
public:
   virtual void Visit(T& state) = 0;
};

class StateBase {
public:
   virtual ~StateBase() = default;
};

// The accept step for T: a visitor that handles T gets the state as a T; false lets the
// caller go on with T's parent class.
template <typename T> class Visitable : public virtual StateBase {
protected:
   bool AcceptAs(VisitorBase* visitor) {
      T* state = dynamic_cast<T*>(static_cast<StateBase*>(this));
      if (state == nullptr) {
         NOT_REACHED();
      }
      auto* handler = dynamic_cast<Visitor<T>*>(visitor);
      if (handler == nullptr) {
         return false;
      }
      handler->Visit(*state);
      return true;
   }
};

// Every event returns the state that follows: itself, possibly changed, or a new one.
class State : public Pelion::ObjectImpl, public Visitable<State> {
public:
   virtual void Accept(VisitorBase* visitor) { AcceptAs(visitor); }
   virtual Pelion::Ref<State> OnPlace(const std::string& vmId, Csi::PlacementType type) = 0;
   virtual Pelion::Ref<State> OnCancel(const std::string& vmId, Csi::PlacementType type) = 0;
   virtual Pelion::Ref<State> OnMonitor(const std::string& vmId, int64_t seconds) = 0;
   virtual Pelion::Ref<State> OnEvaluate(const std::string& vmId) = 0;
   virtual Pelion::Ref<State> OnHeartbeatChange(const std::string& vmId, HeartbeatType type,
                                                HeartbeatValue value, bool guestKernelCrashed,
                                                VmMonitoringConfigProvider* provider) = 0;
   virtual Pelion::Ref<State> OnComponentStateChange(const std::string& vmId, ComponentType type,
                                                     ComponentState state,
                                                     VmcpConfigProvider* provider) = 0;
   // One line beginning "VmOperationState(".
   virtual std::string Describe() = 0;

   bool IsReap() const { return reap; }
   void SetReap() { reap = true; }

protected:
   ~State() override = default;

private:
   // The table drops the entry at its next reap or the VM's next request.
   bool reap = false;
};

// The name of a placement type as the states print it.
const char* PlacementTypeName(Csi::PlacementType type);

} // namespace Csi::Policies::VmOperations
