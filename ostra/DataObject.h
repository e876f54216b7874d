// The bases of data objects.
#pragma once

#include "ostra/Any.h"
#include "ostra/Type.h"

namespace Ostra {

class DataObjectType;

class DataObject : public Any {
public:
   // The same object as GetType.
   virtual DataObjectType* GetDataType() const = 0;
};

// The base of every generated data type: nalva.DynamicData, with no properties.
class DynamicData : public DataObject {
public:
   DynamicData() = default;

   Type* GetType() const override;
   DataObjectType* GetDataType() const override;
   uint32_t GetSize(SizeFn sizeFn) const override;
   DynamicData* Clone() const override;
   bool IsEqual(const Any* other, bool partial) const override;
   void DiffProperties(const Any* other, const std::string& prefix, DiffResult& out) const override;

protected:
   DynamicData(const DynamicData& other) = default;
};

// Read from the slot the core package's registration fills.
template <> Type* GetType<DynamicData>();

} // namespace Ostra
