// nalva.DynamicData: the base of generated data types, with nothing of its own.
#include "ostra/DataObject.h"

#include "ostra/DataObjectType.h"

namespace Ostra {

Type* DynamicData::GetType() const {
   return Ostra::GetType<DynamicData>();
}

DataObjectType* DynamicData::GetDataType() const {
   return static_cast<DataObjectType*>(Ostra::GetType<DynamicData>());
}

uint32_t DynamicData::GetSize(SizeFn sizeFn) const {
   return sizeFn(sizeof(DynamicData)) + Any::GetSize(sizeFn) - sizeFn(sizeof(Any));
}

DynamicData* DynamicData::Clone() const {
   return new DynamicData();
}

bool DynamicData::IsEqual(const Any*, bool) const {
   return true;
}

void DynamicData::DiffProperties(const Any*, const std::string&, DiffResult&) const {}

} // namespace Ostra
