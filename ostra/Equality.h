// Deep equality and property difference of values, the helpers generated classes call.
#pragma once

#include "ostra/Any.h"

#include <cstdint>
#include <string>

namespace Ostra {

class DataArrayBase;

// Deep equality of two values held in a field with `flags`: an unset array equals an empty
// one, and with `partial` an unset optional `b` matches anything.
bool AreEqual(const Any* a, const Any* b, int32_t flags, bool partial);
inline bool AreEqual(const Any* a, const Any* b) {
   return AreEqual(a, b, 0, false);
}
// Element-wise; null counts as empty.
bool AreArraysEqual(const DataArrayBase* a, const DataArrayBase* b, int32_t flags, bool partial);

// Appends prefix + name (name starts with ".") to the changed list.
void AddDiffPath(const std::string& prefix, const std::string& name, DiffResult& diff);
// A plain field: records its path when the values differ.
template <typename T>
void DiffField(const T& a, const T& b, const std::string& prefix, const std::string& name,
               DiffResult& diff) {
   if (!(a == b)) {
      AddDiffPath(prefix, name, diff);
   }
}
// A value-holding field: records or descends unless both are the same object.
void DiffAnyField(const Any* a, const Any* b, const std::string& prefix, const std::string& name,
                  int32_t flags, DiffResult& diff);
// `a` and `b` are not both null.
void DiffValues(const Any* a, const Any* b, const std::string& path, int32_t flags,
                DiffResult& diff);
// Elements keyed by a "key" property or a reference's id are matched by key, others by
// position.
void DiffDataArrays(const DataArrayBase* a, const DataArrayBase* b, const std::string& path,
                    int32_t flags, DiffResult& diff);
// The string arrays of a link field, compared as sets.
void DiffLinkArrays(const Any* a, const Any* b, const std::string& path, DiffResult& diff);

class DataField;

// The difference of two values of one property: the lists are emptied first; every path
// begins with the property's name, or with `path` when one is given, which must name a place
// below the property (else Ostra::Fault::InvalidArgument, invalidProperty set to the path as
// far as it fits). Values the declared type cannot hold throw TypeMismatchException.
void DiffProperty(const DataField* property, const Any* first, const Any* second, DiffList& added,
                  DiffList& removed, DiffList& changed, const std::string* path = nullptr);

// A key written between double quotes, backslash and quote escaped.
std::string QuoteKey(const std::string& key);

} // namespace Ostra
