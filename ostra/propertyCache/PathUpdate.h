// Partial updates: one change applied at its property path inside a cached value, in place.
#pragma once

#include "gen/nalva/query/Query.h"
#include "ostra/Any.h"
#include "ostra/Array.h"
#include "ostra/DataObject.h"
#include "pelion/core/Ref.h"

#include <cstddef>
#include <string>

namespace Ostra::PropertyCacheInt {

// Walks `root` (the cached value of the path's first element) along the change's path and
// applies the change at the last step. False, with `error` set and the value as it was, when
// the addressed element is not there or the value does not fit. A path that does not fit
// the value's types throws Ostra::Core::InvalidProperty::Exception; a value or array of the
// wrong class throws Pelion::TypeMismatchException.
bool ApplyPath(Any* root, Core::PropertyCollector::Change* change, bool& changed,
               std::string& error);

// Removes, or replaces unless equal, the element at `index` of an array of data objects.
// False, with `error` set, for a value that is no data object or fault.
bool ModifyArray(DataArrayBase* array, size_t index, Core::PropertyCollector::Change::Op op,
                 Any* value, bool& changed, std::string& error);

// The linkable data object with that key inside `root`, or null.
Pelion::Ref<DataObject> ResolveLink(const std::string& key, Any* root);

} // namespace Ostra::PropertyCacheInt
