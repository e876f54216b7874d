// The placement engines: the interface the placement manager sends requests through, their
// common base, and the stub that stands for a remote engine.
#pragma once

#include "gen/csi/PlacementEngineSpec.h"
#include "gen/csi/PlacementRequest.h"
#include "gen/csi/PlacementUpdate.h"
#include "pelion/core/Object.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace Csi::Placement {

// (engine id, update) -> handled.
using PlacementUpdateCallback = std::function<bool(int32_t, Csi::PlacementUpdate*)>;

class PlacementEngine : public virtual Pelion::Object {
public:
   virtual Pelion::Ref<Csi::PlacementEngineSpec> GetSpec() = 0;
   // True when the engine took the request.
   virtual bool SendPlacementRequest(Pelion::Ref<Csi::PlacementRequest> request) = 0;
   // Replaces the previous callback.
   virtual void SetUpdateCallback(PlacementUpdateCallback callback) = 0;
   virtual int32_t GetId() = 0;
   virtual void SetId(int32_t id) = 0;
   virtual bool IsUsable() = 0;
};

class PlacementEngineImpl : public Pelion::ObjectImpl, public PlacementEngine {
public:
   explicit PlacementEngineImpl(Pelion::Ref<Csi::PlacementEngineSpec> spec)
       : spec(std::move(spec)) {}

   Pelion::Ref<Csi::PlacementEngineSpec> GetSpec() override { return spec; }
   void SetUpdateCallback(PlacementUpdateCallback callback) override {
      std::lock_guard<std::mutex> hold(callbackMutex);
      updateCallback.swap(callback);
   }
   int32_t GetId() override { return id; }
   void SetId(int32_t value) override { id = value; }
   bool IsUsable() override { return false; }

protected:
   // Calls the callback, when one is set, with no engine lock held.
   void ReportUpdate(Csi::PlacementUpdate* update);

private:
   const Pelion::Ref<Csi::PlacementEngineSpec> spec;
   std::mutex callbackMutex;
   PlacementUpdateCallback updateCallback;
   int32_t id = -1;
};

// Registered for an outside engine; refuses every request, so the local engine places.
class RemotePlacementEngineStub : public PlacementEngineImpl {
public:
   using PlacementEngineImpl::PlacementEngineImpl;
   bool SendPlacementRequest(Pelion::Ref<Csi::PlacementRequest>) override { return false; }
};

} // namespace Csi::Placement
