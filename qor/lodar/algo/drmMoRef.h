// The managed-object reference as the scheduler's model holds it.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <string>

namespace Lodar {

// The four managed types the model refers to.
enum class DrmMoRefType { VirtualMachine, HostSystem, ResourcePool, Datastore };

const char* DrmMoRefTypeName(DrmMoRefType type);

// A managed type and an id string; immutable once made. The placement engine fills it from
// the management API's reference, so the model needs nothing else of the object model.
class DrmMoRef : public Pelion::ObjectImpl {
public:
   DrmMoRef(DrmMoRefType type, const std::string& id) : type(type), id(id) {}

   DrmMoRefType GetType() const { return type; }
   const std::string& GetIdString() const { return id; }
   // "<type name>:<id>"
   std::string ToString() const override;

   // Both null, or both set with the same id string.
   static bool Equals(const DrmMoRef* a, const DrmMoRef* b);

private:
   const DrmMoRefType type;
   const std::string id;
};

} // namespace Lodar
