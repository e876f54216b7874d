// Actions the algorithm proposes, and the prerequisite graph between them.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmMoRef.h"
#include "qor/lodar/algo/drmResourceSpec.h"
#include "qor/lodar/algo/drmUtil.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Lodar {

class DrmDomainConfig;

// A node of a prerequisite graph; positions are assigned only while its container is written.
class GraphNode : public Pelion::ObjectImpl {
public:
   virtual void Dump(FILE* file) const;
   // False when a record is refused.
   virtual bool Load(FILE* file);

   int32_t _pos = -1;
   std::set<int32_t> _prereqPos;
};

// Action type codes.
enum DrmActionType : int32_t {
   kDrmActionLumo = 1,
   kDrmActionStorageLumo = 2,
   kDrmActionChangeResourceSettings = 3,
   kDrmActionPower = 4,
   kDrmActionInitPlace = 5,
   kDrmActionPower2 = 13,
   kDrmActionInitPlaceTranslated = 14,
   kDrmActionInitPlaceCopied = 15,
   kDrmActionInfraUpdateHa = 16,
};

// Entity kinds of Involves.
enum DrmEntityKind : int32_t {
   kDrmKindMovedVm = 0,
   kDrmKindSourceHost = 1,
   kDrmKindDestinationHost = 2,
   kDrmKindFirstEntity = 3,
   kDrmKindSecondEntity = 4,
   kDrmKindPowerHost = 5,
   kDrmKindPowerOnHost = 6,
   kDrmKindStandbyHost = 7,
   kDrmKindInfraUpdateHost = 8,
   kDrmKindPlacedVm = 9,
   kDrmKindPlacementHost = 10,
   kDrmKindThirdEntity = 11,
   kDrmKindFourthEntity = 12,
   kDrmKindPower2Host = 14,
   kDrmKindAny = 15,
};

class DrmActionBase;
using DrmActionSet = std::set<Pelion::Ref<DrmActionBase>>;

class DrmActionBase : public GraphNode {
public:
   DrmActionBase(int32_t type, bool automatic) : _automatic(automatic), _type(type) {}
   // State, automatic flag and type only; no graph.
   DrmActionBase(const DrmActionBase& other)
       : GraphNode(), _state(other._state), _automatic(other._automatic), _type(other._type) {}

   virtual void ResolveMoRefs(const DrmDomainConfig& domain) = 0;
   virtual bool Involves(int32_t kind, uint64_t id) const = 0;
   virtual bool Equals(const GraphNode* other) const;
   bool NotEquals(const GraphNode* other) const { return !Equals(other); }
   // The host whose evacuations and power actions this one follows; -1 for none.
   virtual uint64_t GetTargetHostId() const { return kDrmNoId; }

   void Dump(FILE* file) const override;
   bool Load(FILE* file) override;

   // Ordered by address; the set holds a reference to each.
   DrmActionSet _prerequisites;
   // Ordered by address; no reference held.
   std::set<DrmActionBase*> _dependents;
   int32_t _state = 0;
   bool _automatic;
   int32_t _type;
};

class DrmActionLumo : public DrmActionBase {
public:
   explicit DrmActionLumo(bool automatic, int32_t type = kDrmActionLumo)
       : DrmActionBase(type, automatic) {}
   void ResolveMoRefs(const DrmDomainConfig& domain) override;
   bool Involves(int32_t kind, uint64_t id) const override;
   bool Equals(const GraphNode* other) const override;
   uint64_t GetTargetHostId() const override { return _destinationHostId; }
   void Dump(FILE* file) const override;
   bool Load(FILE* file) override;

   virtual void SetVmId(uint64_t id) { _vmId = id; }
   virtual uint64_t GetVmId() const { return _vmId; }
   virtual void SetDestinationHostId(uint64_t id) { _destinationHostId = id; }
   virtual uint64_t GetDestinationHostId() const { return _destinationHostId; }
   virtual void SetSourceHostId(uint64_t id) { _sourceHostId = id; }
   virtual uint64_t GetSourceHostId() const { return _sourceHostId; }

   Pelion::Ref<DrmMoRef> _vmRef;
   uint64_t _vmId = kDrmNoId;
   Pelion::Ref<DrmMoRef> _sourceHostRef;
   Pelion::Ref<DrmMoRef> _destinationHostRef;
   uint64_t _destinationHostId = kDrmNoId;
   uint64_t _sourceHostId = kDrmNoId;
};

class DrmActionStorageLumo : public DrmActionLumo {
public:
   explicit DrmActionStorageLumo(bool automatic)
       : DrmActionLumo(automatic, kDrmActionStorageLumo) {}
   void ResolveMoRefs(const DrmDomainConfig& domain) override;
   bool Equals(const GraphNode* other) const override;
   void Dump(FILE* file) const override;
   bool Load(FILE* file) override;

   uint64_t _storageVmId = kDrmNoId;
   std::vector<int32_t> _itemKeys;
   bool _flag = false;
   std::string _collectionId;
   std::vector<std::string> _repxDiskIds;
};

class DrmActionChangeResourceSettings : public DrmActionBase {
public:
   explicit DrmActionChangeResourceSettings(bool automatic)
       : DrmActionBase(kDrmActionChangeResourceSettings, automatic) {}
   void ResolveMoRefs(const DrmDomainConfig& domain) override;
   bool Involves(int32_t kind, uint64_t id) const override;
   bool Equals(const GraphNode* other) const override;
   void Dump(FILE* file) const override;
   bool Load(FILE* file) override;

   Pelion::Ref<DrmMoRef> _firstRef;
   Pelion::Ref<DrmMoRef> _secondRef;
   // Shared between clones; may be null.
   std::shared_ptr<DrmResourceConfigSpec> _settings;
   uint64_t _firstId = kDrmNoId;
   uint64_t _secondId = kDrmNoId;
   bool _flag = false;
   uint64_t _thirdId = kDrmNoId;
   Pelion::Ref<DrmMoRef> _thirdRef;
   std::string _targetName;
   int32_t _value = 2;
};

class DrmActionPower : public DrmActionBase {
public:
   explicit DrmActionPower(bool automatic, int32_t type = kDrmActionPower)
       : DrmActionBase(type, automatic) {}
   void ResolveMoRefs(const DrmDomainConfig& domain) override;
   bool Involves(int32_t kind, uint64_t id) const override;
   bool Equals(const GraphNode* other) const override;
   // The host when it goes into standby; none for a power-on.
   uint64_t GetTargetHostId() const override { return _powerOn ? kDrmNoId : _hostId; }
   void Dump(FILE* file) const override;
   bool Load(FILE* file) override;

   Pelion::Ref<DrmMoRef> _hostRef;
   uint64_t _hostId = kDrmNoId;
   bool _powerOn = false;
};

class DrmActionInfraUpdateHa : public DrmActionBase {
public:
   explicit DrmActionInfraUpdateHa(bool automatic)
       : DrmActionBase(kDrmActionInfraUpdateHa, automatic) {}
   void ResolveMoRefs(const DrmDomainConfig& domain) override;
   bool Involves(int32_t kind, uint64_t id) const override;
   bool Equals(const GraphNode* other) const override;
   void Dump(FILE* file) const override;
   bool Load(FILE* file) override;

   Pelion::Ref<DrmMoRef> _hostRef;
   uint64_t _hostId = kDrmNoId;
   uint32_t _stateValue = 0;
};

class DrmActionInitPlace : public DrmActionBase {
public:
   explicit DrmActionInitPlace(bool automatic, int32_t type = kDrmActionInitPlace)
       : DrmActionBase(type, automatic) {}
   void ResolveMoRefs(const DrmDomainConfig& domain) override;
   bool Involves(int32_t kind, uint64_t id) const override;
   bool Equals(const GraphNode* other) const override;
   uint64_t GetTargetHostId() const override { return _hostId; }
   void Dump(FILE* file) const override;
   bool Load(FILE* file) override;

   Pelion::Ref<DrmMoRef> _vmRef;
   uint64_t _vmId = kDrmNoId;
   Pelion::Ref<DrmMoRef> _hostRef;
   uint64_t _hostId = kDrmNoId;
   Pelion::Ref<DrmMoRef> _thirdRef;
   uint64_t _thirdId = kDrmNoId;
   Pelion::Ref<DrmMoRef> _fourthRef;
   uint64_t _fourthId = kDrmNoId;
   // Set by the creator; copied, never written.
   int32_t _words[8] = {};
   std::vector<uint32_t> _translated;
   int32_t _value = 6;
   float _score = 0.0f;
};

// An empty action for the loader, or null for a code that names no loadable class.
Pelion::Ref<DrmActionBase> CreateAction(int32_t type);
// Same class by type, same fields, no graph.
Pelion::Ref<DrmActionBase> CloneAction(const DrmActionBase& action);
// The entity's reference; a VM only while it is powered on. Null, logged, otherwise.
Pelion::Ref<DrmMoRef> GetEntityMoRefFromId(const DrmDomainConfig& domain, uint64_t id);
// `action` waits for `prereq`; an existing edge changes nothing.
void AddPrerequisite(DrmActionBase* action, DrmActionBase* prereq);
void RemovePrerequisite(DrmActionBase* action, DrmActionBase* prereq);

} // namespace Lodar
