// Values the `set` command pins below an object's properties: each a scalar at a property
// path, laid over what the object's getter answers for that property.
#pragma once

#include "ostra/Any.h"
#include "ostra/ManagedObjectType.h"

#include <map>
#include <mutex>
#include <string>

namespace KovdStandin {

class PropertyOverrides {
public:
   // `json` (true, a number, a string, an enumeration name as a string, or null to unset) for
   // the scalar at `path` of an object of `type`; the error text, empty when it was taken.
   std::string Set(const Ostra::ManagedObjectType* type, const std::string& path,
                   const std::string& json);
   // Lays the values pinned below `property` over `value`, the getter's fresh answer.
   void Apply(const std::string& property, Pelion::Ref<Ostra::Any>& value);
   bool Empty();

private:
   std::mutex lock;
   // By path; a null value unsets the field.
   std::map<std::string, Pelion::Ref<Ostra::Any>> values;
};

} // namespace KovdStandin
