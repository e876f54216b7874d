// The base of every entity of the scheduler's cluster model, and of the pool-tree nodes.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmAlloc.h"
#include "qor/lodar/algo/drmMoRef.h"
#include "qor/lodar/algo/drmUtil.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Lodar {

class DrmGroup;

// Entity type codes of GetType.
enum DrmEntityType : int32_t { kDrmTypeGroup = 1, kDrmTypeVm = 2, kDrmTypeHost = 3 };

// "cpu", "mem", "sio", "reserv_iops", "disk"; "invalid" for any other index.
const char* DrmResourceName(int rsc);

// The name a lookup by id gives for an id the domain does not hold.
const std::string& DrmNotFoundObjectName();

// An entity: id, optional managed-object reference, name.
class DrmObject : public Pelion::ObjectImpl {
public:
   DrmObject(uint64_t id, Pelion::Ref<DrmMoRef> moRef, const std::string& name);

   virtual uint64_t GetId() const { return _id; }
   virtual int32_t GetType() const = 0;
   // Writes the entity's records, most-derived first; the last line is "DrmObject".
   virtual void Dump(FILE* file) const;
   // Reads them back in the same order; false when a record is refused.
   virtual bool Load(FILE* file);
   virtual const std::string& GetName() const { return _name; }

   bool IsGroup() const { return GetType() == kDrmTypeGroup; }
   const DrmMoRef* GetMoRef() const { return _moRef.Get(); }

   // Ascending unsigned id: the order of every collection of entities in the model.
   static bool IdLess(const DrmObject* a, const DrmObject* b) { return a->GetId() < b->GetId(); }

   uint64_t _id;
   Pelion::Ref<DrmMoRef> _moRef;
   std::string _name;
};

// Orders counted references to entities by id.
struct DrmIdLess {
   template <typename A, typename B>
   bool operator()(const Pelion::Ref<A>& a, const Pelion::Ref<B>& b) const {
      return DrmObject::IdLess(a.Get(), b.Get());
   }
};

// A member of the resource-pool tree: a VM or a group, with its parent and settings.
class DrmNode : public DrmObject {
public:
   DrmNode(uint64_t id, Pelion::Ref<DrmMoRef> moRef, const std::string& name, DrmGroup* parent,
           const DrmResourceConfigSpec& spec);

   void Dump(FILE* file) const override;
   bool Load(FILE* file) override;
   // vCPUs or memory MB for a VM; fixed figures for a group.
   virtual int32_t GetSize(int rsc) const = 0;
   // The node's effective reservation as its parent sees it.
   virtual int32_t GetMin(int rsc) const = 0;

   // Only the group's AddChild and RemoveChild call it.
   void SetParent(DrmGroup* group);
   DrmGroup* GetParent() const { return _parent; }
   uint64_t GetParentId() const { return _parentId; }

   // The group holding this node; not counted (the group owns its children).
   DrmGroup* _parent;
   // The parent's id, all ones for none; all a loaded record knows until it is re-linked.
   uint64_t _parentId;
   DrmAlloc _alloc;
};

} // namespace Lodar
