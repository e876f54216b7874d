// Entity base records.
#include "qor/lodar/algo/drmEntities.h"

#include "qor/lodar/algo/drmDump.h"
#include "qor/lodar/algo/drmGroup.h"

namespace Lodar {

// The names are indexed by resource number, so the table must have an entry for each index below
// kDrmNumResources.
const char* DrmResourceName(int rsc) {
   static const char* const kNames[] = {"cpu", "mem", "sio", "reserv_iops", "disk"};
   if (rsc < 0 || rsc >= kDrmNumResources) {
      return "invalid";
   }
   return kNames[rsc];
}

// The string is a function-local static, so lookups can return it by reference and callers may
// keep that reference.
const std::string& DrmNotFoundObjectName() {
   static const std::string name = "NotFoundObject";
   return name;
}

DrmObject::DrmObject(uint64_t id, Pelion::Ref<DrmMoRef> moRef, const std::string& name)
    : _id(id), _moRef(std::move(moRef)), _name(name) {}

void DrmObject::Dump(FILE* file) const {
   std::fprintf(file, "DrmObject\t%llu\t%s\t%s\n", static_cast<unsigned long long>(_id),
                DrmDumpMoRefText(_moRef.Get()).c_str(), DrmDumpText(_name));
}

// The name comes last and is read to the end of the line because it may contain blanks; the
// reference before it is read as one word.
bool DrmObject::Load(FILE* file) {
   unsigned long long id = _id;
   DrmDumpScan(file, "DrmObject\t%llu\t", &id);
   _id = id;
   DrmDumpReadMoRef(file, _moRef, false);
   DrmDumpReadLine(file, _name);
   return true;
}

DrmNode::DrmNode(uint64_t id, Pelion::Ref<DrmMoRef> moRef, const std::string& name,
                 DrmGroup* parent, const DrmResourceConfigSpec& spec)
    : DrmObject(id, std::move(moRef), name), _parent(parent),
      _parentId(parent != nullptr ? parent->GetId() : kDrmNoId), _alloc(spec, false, kDrmNoId) {}

// Pointer and id change together, so GetParentId agrees with GetParent for a linked node.
void DrmNode::SetParent(DrmGroup* group) {
   _parent = group;
   _parentId = group != nullptr ? group->GetId() : kDrmNoId;
}

// The id comes from the linked parent, not from _parentId; a node without a linked parent writes
// kDrmNoId.
void DrmNode::Dump(FILE* file) const {
   uint64_t parentId = _parent != nullptr ? _parent->GetId() : kDrmNoId;
   std::fprintf(file, "DrmNode\t%llu\n", static_cast<unsigned long long>(parentId));
   _alloc.Dump(file);
   DrmObject::Dump(file);
}

// Restores only the parent's id; _parent keeps its value until SetParent links the node.
bool DrmNode::Load(FILE* file) {
   unsigned long long parentId = _parentId;
   DrmDumpScan(file, "DrmNode\t%llu\n", &parentId);
   _parentId = parentId;
   bool ok = _alloc.Load(file);
   // The base record is read before ok is tested, so the stream moves past it even when the
   // allocation was refused.
   return DrmObject::Load(file) && ok;
}

} // namespace Lodar
