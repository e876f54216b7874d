// Actions: graph edges, entity tests, equality, reference resolution and records.
#include "qor/lodar/algo/drmAction.h"

#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmDump.h"
#include "qor/lodar/algo/drmLoggers.h"

#include <sstream>
#include <typeinfo>

namespace Lodar {

namespace {

unsigned long long U(uint64_t v) {
   return static_cast<unsigned long long>(v);
}

std::string RefText(const Pelion::Ref<DrmMoRef>& ref) {
   return DrmDumpMoRefText(ref.Get());
}

bool SameRef(const Pelion::Ref<DrmMoRef>& a, const Pelion::Ref<DrmMoRef>& b) {
   return DrmMoRef::Equals(a.Get(), b.Get());
}

template <typename T> const T* SameClass(const DrmActionBase& self, const GraphNode* other) {
   if (other == nullptr || typeid(self) != typeid(*other)) {
      return nullptr;
   }
   return static_cast<const T*>(other);
}

uint64_t ReadId(FILE* file, const char* format, uint64_t current) {
   unsigned long long id = current;
   DrmDumpScan(file, format, &id);
   return id;
}

} // namespace

void GraphNode::Dump(FILE* file) const {
   std::fprintf(file, "GraphNode\t%d\t%zu\nGraphNode::_prereqPos\t", _pos, _prereqPos.size());
   for (int32_t pos : _prereqPos) {
      std::fprintf(file, "%d\t", pos);
   }
   std::fputs("\n", file);
}

bool GraphNode::Load(FILE* file) {
   int count = 0;
   DrmDumpScan(file, "GraphNode\t%d\t%d\nGraphNode::_prereqPos\t", &_pos, &count);
   for (int i = 0; i < count; ++i) {
      int pos = 0;
      if (DrmDumpScan(file, "%d\t", &pos) != 1) {
         break;
      }
      _prereqPos.insert(pos);
   }
   DrmDumpScan(file, "\n");
   return true;
}

bool DrmActionBase::Equals(const GraphNode*) const {
   return true;
}

void DrmActionBase::Dump(FILE* file) const {
   std::fprintf(file, "DrmActionBase\t%d\t%d\t%u\n", _type, _state, _automatic ? 1u : 0u);
   GraphNode::Dump(file);
}

bool DrmActionBase::Load(FILE* file) {
   int automatic = _automatic;
   DrmDumpScan(file, "DrmActionBase\t%d\t%d\t%d\n", &_type, &_state, &automatic);
   _automatic = automatic != 0;
   return GraphNode::Load(file);
}

Pelion::Ref<DrmMoRef> GetEntityMoRefFromId(const DrmDomainConfig& domain, uint64_t id) {
   const DrmObject* object = domain.GetObject(id);
   if (object != nullptr && object->GetType() == kDrmTypeVm &&
       static_cast<const DrmVm*>(object)->_powerState != kDrmPoweredOn) {
      object = nullptr;
   }
   if (object == nullptr) {
      DrmLog(Pelion::Service::kLogInfo, "[GetEntityMoRefFromId] DrmObject not found for id: %1",
             id);
      return nullptr;
   }
   return object->_moRef;
}

// Lumo.

void DrmActionLumo::ResolveMoRefs(const DrmDomainConfig& domain) {
   _vmRef = GetEntityMoRefFromId(domain, _vmId);
   _destinationHostRef = GetEntityMoRefFromId(domain, _destinationHostId);
   _sourceHostRef = GetEntityMoRefFromId(domain, _sourceHostId);
}

bool DrmActionLumo::Involves(int32_t kind, uint64_t id) const {
   switch (kind) {
   case kDrmKindMovedVm:
      return _vmId == id;
   case kDrmKindSourceHost:
      return _sourceHostId == id;
   case kDrmKindDestinationHost:
      return _destinationHostId == id;
   case kDrmKindAny:
      return _vmId == id || _sourceHostId == id || _destinationHostId == id;
   default:
      return false;
   }
}

bool DrmActionLumo::Equals(const GraphNode* other) const {
   const auto* o = SameClass<DrmActionLumo>(*this, other);
   return o != nullptr && _vmId == o->_vmId && _destinationHostId == o->_destinationHostId &&
          _sourceHostId == o->_sourceHostId && SameRef(_vmRef, o->_vmRef) &&
          SameRef(_sourceHostRef, o->_sourceHostRef) &&
          SameRef(_destinationHostRef, o->_destinationHostRef);
}

void DrmActionLumo::Dump(FILE* file) const {
   std::fprintf(file, "DrmActionLumo\t%llu\t%llu\t%llu\t%s\t%s\t%s\n", U(_vmId), U(_sourceHostId),
                U(_destinationHostId), RefText(_vmRef).c_str(), RefText(_sourceHostRef).c_str(),
                RefText(_destinationHostRef).c_str());
   DrmActionBase::Dump(file);
}

bool DrmActionLumo::Load(FILE* file) {
   unsigned long long vm = _vmId, source = _sourceHostId, destination = _destinationHostId;
   DrmDumpScan(file, "DrmActionLumo\t%llu\t%llu\t%llu\t", &vm, &source, &destination);
   _vmId = vm;
   _sourceHostId = source;
   _destinationHostId = destination;
   DrmDumpReadMoRef(file, _vmRef, false);
   DrmDumpReadMoRef(file, _sourceHostRef, false);
   DrmDumpReadMoRef(file, _destinationHostRef, true);
   return DrmActionBase::Load(file);
}

// StorageLumo.

void DrmActionStorageLumo::ResolveMoRefs(const DrmDomainConfig& domain) {
   _vmId = _storageVmId;
   DrmActionLumo::ResolveMoRefs(domain);
}

bool DrmActionStorageLumo::Equals(const GraphNode* other) const {
   const auto* o = SameClass<DrmActionStorageLumo>(*this, other);
   return o != nullptr && _storageVmId == o->_storageVmId && _itemKeys == o->_itemKeys;
}

void DrmActionStorageLumo::Dump(FILE* file) const {
   std::fprintf(file, "DrmActionStorageLumo\t%d\t%llu\t%zu\n", _flag ? 1 : 0, U(_storageVmId),
                _itemKeys.size());
   for (int32_t key : _itemKeys) {
      std::fprintf(file, "%d\t", key);
   }
   std::fputs("\n", file);
   std::fprintf(file, "DrmActionStorageLumo::_collectionId\t%s\n", DrmDumpText(_collectionId));
   std::fputs("DrmActionStorageLumo::_repxDiskIds\t", file);
   if (_repxDiskIds.empty()) {
      std::fputs("EMPTY_STRING ", file);
   }
   for (const auto& id : _repxDiskIds) {
      std::fprintf(file, "%s ", DrmDumpText(id));
   }
   std::fputs("\n", file);
   DrmActionLumo::Dump(file);
}

bool DrmActionStorageLumo::Load(FILE* file) {
   int flag = 0, count = 0;
   unsigned long long vm = _storageVmId;
   DrmDumpScan(file, "DrmActionStorageLumo\t%d\t%llu\t%d\n", &flag, &vm, &count);
   _flag = flag == 1;
   _storageVmId = vm;
   _itemKeys.clear();
   for (int i = 0; i < count; ++i) {
      int key = 0;
      if (DrmDumpScan(file, "%d\t", &key) != 1) {
         break;
      }
      _itemKeys.push_back(key);
   }
   DrmDumpScan(file, "\n");
   DrmDumpExpect(file, "DrmActionStorageLumo::_collectionId\t");
   DrmDumpReadLine(file, _collectionId);
   DrmDumpExpect(file, "DrmActionStorageLumo::_repxDiskIds\t");
   std::string line;
   DrmDumpReadLine(file, line);
   _repxDiskIds.clear();
   std::istringstream words(line);
   for (std::string word; words >> word;) {
      if (word != "EMPTY_STRING") {
         _repxDiskIds.push_back(word);
      }
   }
   return DrmActionLumo::Load(file);
}

// ChangeResourceSettings.

void DrmActionChangeResourceSettings::ResolveMoRefs(const DrmDomainConfig& domain) {
   _firstRef = GetEntityMoRefFromId(domain, _firstId);
   _secondRef = GetEntityMoRefFromId(domain, _secondId);
   if (_thirdId != kDrmNoId) {
      _thirdRef = GetEntityMoRefFromId(domain, _thirdId);
   }
}

bool DrmActionChangeResourceSettings::Involves(int32_t kind, uint64_t id) const {
   switch (kind) {
   case kDrmKindFirstEntity:
      return _firstId == id;
   case kDrmKindSecondEntity:
      return _secondId == id;
   case kDrmKindAny:
      return _firstId == id || _secondId == id;
   default:
      return false;
   }
}

bool DrmActionChangeResourceSettings::Equals(const GraphNode* other) const {
   const auto* o = SameClass<DrmActionChangeResourceSettings>(*this, other);
   if (o == nullptr) {
      return false;
   }
   const DrmResourceConfigSpec none;
   const bool sameSettings =
       ResourceConfigSpecEquals(_settings ? *_settings : none, o->_settings ? *o->_settings : none);
   return _flag == o->_flag && _firstId == o->_firstId && _secondId == o->_secondId &&
          SameRef(_firstRef, o->_firstRef) && SameRef(_secondRef, o->_secondRef) &&
          SameRef(_thirdRef, o->_thirdRef) && _targetName == o->_targetName &&
          _thirdId == o->_thirdId && sameSettings;
}

void DrmActionChangeResourceSettings::Dump(FILE* file) const {
   std::fprintf(file, "DrmActionChangeResourceSettings\t%u\t%llu\t%llu\t%llu\t%d\t",
                _flag ? 1u : 0u, U(_firstId), U(_secondId), U(_thirdId), _value);
   std::fprintf(file, "%s\t%s\t%s\n", RefText(_firstRef).c_str(), RefText(_secondRef).c_str(),
                RefText(_thirdRef).c_str());
   std::fprintf(file, "DrmActionChangeResourceSettings::_targetName\t%s\n",
                DrmDumpText(_targetName));
   DumpResourceConfigSpec(_settings ? *_settings : DrmResourceConfigSpec(), file);
   DrmActionBase::Dump(file);
}

bool DrmActionChangeResourceSettings::Load(FILE* file) {
   int flag = _flag;
   unsigned long long first = _firstId, second = _secondId, third = _thirdId;
   DrmDumpScan(file, "DrmActionChangeResourceSettings\t%d\t%llu\t%llu\t%llu\t%d\t", &flag, &first,
               &second, &third, &_value);
   _flag = flag != 0;
   _firstId = first;
   _secondId = second;
   _thirdId = third;
   DrmDumpReadMoRef(file, _firstRef, false);
   DrmDumpReadMoRef(file, _secondRef, false);
   DrmDumpReadMoRef(file, _thirdRef, true);
   DrmDumpExpect(file, "DrmActionChangeResourceSettings::_targetName\t");
   DrmDumpReadLine(file, _targetName);
   auto settings = std::make_shared<DrmResourceConfigSpec>();
   LoadResourceConfigSpec(*settings, file);
   _settings = settings;
   return DrmActionBase::Load(file);
}

// Power.

void DrmActionPower::ResolveMoRefs(const DrmDomainConfig& domain) {
   _hostRef = GetEntityMoRefFromId(domain, _hostId);
}

bool DrmActionPower::Involves(int32_t kind, uint64_t id) const {
   switch (kind) {
   case kDrmKindPowerHost:
      return _type == kDrmActionPower && _hostId == id;
   case kDrmKindPowerOnHost:
      return _type == kDrmActionPower && _powerOn && _hostId == id;
   case kDrmKindStandbyHost:
      return _type == kDrmActionPower && !_powerOn && _hostId == id;
   case kDrmKindPower2Host:
      return _type == kDrmActionPower2 && _hostId == id;
   case kDrmKindAny:
      return _hostId == id;
   default:
      return false;
   }
}

bool DrmActionPower::Equals(const GraphNode* other) const {
   const auto* o = SameClass<DrmActionPower>(*this, other);
   return o != nullptr && _powerOn == o->_powerOn && _hostId == o->_hostId &&
          SameRef(_hostRef, o->_hostRef);
}

void DrmActionPower::Dump(FILE* file) const {
   std::fprintf(file, "DrmActionPower\t%u\t%llu\t%s\n", _powerOn ? 1u : 0u, U(_hostId),
                RefText(_hostRef).c_str());
   DrmActionBase::Dump(file);
}

bool DrmActionPower::Load(FILE* file) {
   int powerOn = _powerOn;
   unsigned long long host = _hostId;
   DrmDumpScan(file, "DrmActionPower\t%d\t%llu\t", &powerOn, &host);
   _powerOn = powerOn != 0;
   _hostId = host;
   DrmDumpReadMoRef(file, _hostRef, true);
   return DrmActionBase::Load(file);
}

// InfraUpdateHa.

void DrmActionInfraUpdateHa::ResolveMoRefs(const DrmDomainConfig& domain) {
   _hostRef = GetEntityMoRefFromId(domain, _hostId);
}

bool DrmActionInfraUpdateHa::Involves(int32_t kind, uint64_t id) const {
   switch (kind) {
   case kDrmKindInfraUpdateHost:
      return _type == kDrmActionInfraUpdateHa && _hostId == id;
   case kDrmKindAny:
      return _hostId == id;
   default:
      return false;
   }
}

bool DrmActionInfraUpdateHa::Equals(const GraphNode* other) const {
   const auto* o = SameClass<DrmActionInfraUpdateHa>(*this, other);
   return o != nullptr && _stateValue == o->_stateValue && _hostId == o->_hostId &&
          SameRef(_hostRef, o->_hostRef);
}

void DrmActionInfraUpdateHa::Dump(FILE* file) const {
   std::fprintf(file, "DrmActionInfraUpdateHa\t%u\t%llu\t%s\n", _stateValue, U(_hostId),
                RefText(_hostRef).c_str());
   DrmActionBase::Dump(file);
}

bool DrmActionInfraUpdateHa::Load(FILE* file) {
   int state = static_cast<int>(_stateValue);
   unsigned long long host = _hostId;
   DrmDumpScan(file, "DrmActionInfraUpdateHa\t%d\t%llu\t", &state, &host);
   _stateValue = static_cast<uint32_t>(state);
   _hostId = host;
   DrmDumpReadMoRef(file, _hostRef, true);
   return DrmActionBase::Load(file);
}

// InitPlace.

void DrmActionInitPlace::ResolveMoRefs(const DrmDomainConfig& domain) {
   if (_type == kDrmActionInitPlaceTranslated || _type == kDrmActionInitPlaceCopied) {
      auto mapped = domain._vmIdMap.find(_vmId);
      if (mapped != domain._vmIdMap.end()) {
         _vmId = mapped->second.first;
         _translated.push_back(static_cast<uint32_t>(mapped->second.second));
      } else {
         _vmId = kDrmNoId;
         _translated.push_back(0);
      }
   }
   _hostRef = GetEntityMoRefFromId(domain, _hostId);
   _vmRef = GetEntityMoRefFromId(domain, _vmId);
   if (_fourthId != kDrmNoId) {
      _fourthRef = GetEntityMoRefFromId(domain, _fourthId);
   }
   if (_thirdId != kDrmNoId && !_thirdRef) {
      _thirdRef = GetEntityMoRefFromId(domain, _thirdId);
   }
}

bool DrmActionInitPlace::Involves(int32_t kind, uint64_t id) const {
   switch (kind) {
   case kDrmKindPlacedVm:
      return _vmId == id;
   case kDrmKindPlacementHost:
      return _hostId == id;
   case kDrmKindThirdEntity:
      return _thirdId == id;
   case kDrmKindFourthEntity:
      return _fourthId == id;
   case kDrmKindAny:
      return _vmId == id || _hostId == id || _thirdId == id || _fourthId == id;
   default:
      return false;
   }
}

bool DrmActionInitPlace::Equals(const GraphNode* other) const {
   const auto* o = SameClass<DrmActionInitPlace>(*this, other);
   return o != nullptr && _vmId == o->_vmId && _hostId == o->_hostId && _thirdId == o->_thirdId &&
          _fourthId == o->_fourthId && SameRef(_vmRef, o->_vmRef) &&
          SameRef(_hostRef, o->_hostRef) && SameRef(_thirdRef, o->_thirdRef) &&
          SameRef(_fourthRef, o->_fourthRef);
}

void DrmActionInitPlace::Dump(FILE* file) const {
   std::fprintf(file, "DrmActionInitPlace\t%llu\t%llu\t%llu\t%llu\t%s\t%s\t%s\t%s\n", U(_vmId),
                U(_hostId), U(_thirdId), U(_fourthId), RefText(_vmRef).c_str(),
                RefText(_hostRef).c_str(), RefText(_thirdRef).c_str(), RefText(_fourthRef).c_str());
   DrmActionBase::Dump(file);
}

bool DrmActionInitPlace::Load(FILE* file) {
   _vmId = ReadId(file, "DrmActionInitPlace\t%llu\t", _vmId);
   _hostId = ReadId(file, "%llu\t", _hostId);
   _thirdId = ReadId(file, "%llu\t", _thirdId);
   _fourthId = ReadId(file, "%llu\t", _fourthId);
   DrmDumpReadMoRef(file, _vmRef, false);
   DrmDumpReadMoRef(file, _hostRef, false);
   DrmDumpReadMoRef(file, _thirdRef, false);
   DrmDumpReadMoRef(file, _fourthRef, true);
   return DrmActionBase::Load(file);
}

// Construction, cloning and edges.

Pelion::Ref<DrmActionBase> CreateAction(int32_t type) {
   switch (type) {
   case kDrmActionLumo:
      return new DrmActionLumo(false);
   case kDrmActionStorageLumo:
      return new DrmActionStorageLumo(false);
   case kDrmActionChangeResourceSettings:
      return new DrmActionChangeResourceSettings(false);
   case kDrmActionPower:
      return new DrmActionPower(false);
   case kDrmActionInitPlace:
   case kDrmActionInitPlaceTranslated:
      return new DrmActionInitPlace(false, type);
   case kDrmActionInfraUpdateHa:
      return new DrmActionInfraUpdateHa(false);
   default:
      // A dump file is outside input: its loader refuses the record instead of stopping.
      return nullptr;
   }
}

namespace {

// The base's copy constructor leaves the graph behind.
template <typename T> Pelion::Ref<DrmActionBase> Copy(const T& action) {
   return new T(action);
}

} // namespace

// Chosen by the object's class rather than its type code: a record may carry any code, and
// copying an object as another class would corrupt it.
Pelion::Ref<DrmActionBase> CloneAction(const DrmActionBase& action) {
   if (const auto* a = dynamic_cast<const DrmActionStorageLumo*>(&action)) {
      return Copy(*a);
   }
   if (const auto* a = dynamic_cast<const DrmActionLumo*>(&action)) {
      return Copy(*a);
   }
   if (const auto* a = dynamic_cast<const DrmActionChangeResourceSettings*>(&action)) {
      return Copy(*a);
   }
   if (const auto* a = dynamic_cast<const DrmActionPower*>(&action)) {
      return Copy(*a);
   }
   if (const auto* a = dynamic_cast<const DrmActionInitPlace*>(&action)) {
      Pelion::Ref<DrmActionBase> copy = Copy(*a);
      static_cast<DrmActionInitPlace*>(copy.Get())->_fourthRef = nullptr;
      return copy;
   }
   if (const auto* a = dynamic_cast<const DrmActionInfraUpdateHa*>(&action)) {
      return Copy(*a);
   }
   return nullptr;
}

void AddPrerequisite(DrmActionBase* action, DrmActionBase* prereq) {
   action->_prerequisites.insert(Pelion::Ref<DrmActionBase>(prereq));
   prereq->_dependents.insert(action);
}

void RemovePrerequisite(DrmActionBase* action, DrmActionBase* prereq) {
   prereq->_dependents.erase(action);
   for (auto it = action->_prerequisites.begin(); it != action->_prerequisites.end(); ++it) {
      if (it->Get() == prereq) {
         action->_prerequisites.erase(it);
         break;
      }
   }
}

} // namespace Lodar
