// Look-up of a data object in an array by its key.
#pragma once

#include "ostra/Array.h"
#include "ostra/DataObject.h"

#include <string>

namespace Csi {

// The first element whose first string field (in the type's property order) is set and equals
// `key`; null when none does, and for a null array. Elements that are not data objects are
// skipped.
Ostra::DataObject* FindByKeyIn(const std::string& key, const Ostra::DataArrayBase* array);

template <typename T> T* FindByKey(const std::string& key, const Ostra::DataArray<T>* array) {
   return static_cast<T*>(FindByKeyIn(key, array));
}

} // namespace Csi
