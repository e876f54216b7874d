// Deep equality and property difference.
#include "ostra/Equality.h"

#include "ostra/Array.h"
#include "ostra/ArrayType.h"
#include "ostra/DataObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/TypeRecords.h"

#include <algorithm>
#include <map>
#include <vector>

namespace Ostra {

namespace {

bool HasArrayBit(int32_t flags) {
   return (flags & FieldFlag::kArray) != 0;
}

uint32_t LengthOf(const Any* value) {
   const auto* collection = dynamic_cast<const Collection*>(value);
   return collection == nullptr ? 0 : collection->GetLength();
}

using KeyMap = std::map<std::string, const Any*>;

// False when an element's optional key is unset: the array is then compared by position.
bool ReadKeys(const DataArrayBase* array, Type* elementType, KeyMap& out) {
   if (array == nullptr) {
      return true;
   }
   for (const Pelion::Ref<Any>& element : array->GetElements()) {
      if (!element) {
         continue;
      }
      if (elementType->GetKind() == Kind::kManagedObject) {
         out[QuoteKey(static_cast<const MoRef*>(element.Get())->GetId())] = element.Get();
         continue;
      }
      auto* dataType = static_cast<DataObjectType*>(elementType);
      DataProperty* key = dataType->FindProperty("key");
      Any* object = element.Get();
      if (key->IsOptional() && !key->IsSet(object)) {
         return false;
      }
      int32_t kind = key->GetType()->GetKind();
      if (kind == Kind::kString) {
         out[QuoteKey(key->GetString(object))] = object;
      } else if (kind == Kind::kManagedObject) {
         Pelion::Ref<Any> reference;
         key->GetObject(object, reference);
         out[QuoteKey(static_cast<MoRef*>(reference.Get())->GetId())] = object;
      } else {
         out[std::to_string(key->GetInt(object))] = object;
      }
   }
   return true;
}

bool IsKeyed(Type* elementType) {
   if (elementType->GetKind() == Kind::kManagedObject) {
      return true;
   }
   if (elementType->GetKind() != Kind::kDataObject) {
      return false;
   }
   auto* dataType = dynamic_cast<DataObjectType*>(elementType);
   return dataType != nullptr && dataType->FindProperty("key") != nullptr;
}

} // namespace

bool AreEqual(const Any* a, const Any* b, int32_t flags, bool partial) {
   if (a == b) {
      return true;
   }
   if (partial && b == nullptr && (flags & FieldFlag::kOptional) != 0) {
      return true;
   }
   if (a != nullptr && b != nullptr) {
      if (a->GetType() != b->GetType()) {
         return false;
      }
      if (!HasArrayBit(flags) && a->GetType()->GetKind() != Kind::kArray) {
         return a->IsEqual(b, partial);
      }
      if (const auto* array = dynamic_cast<const DataArrayBase*>(a)) {
         return AreArraysEqual(array, dynamic_cast<const DataArrayBase*>(b), flags, partial);
      }
      return a->IsEqual(b, partial);
   }
   if (!HasArrayBit(flags)) {
      return false;
   }
   return LengthOf(a != nullptr ? a : b) == 0;
}

bool AreArraysEqual(const DataArrayBase* a, const DataArrayBase* b, int32_t flags, bool partial) {
   uint32_t length = a == nullptr ? 0 : a->GetLength();
   if (length != (b == nullptr ? 0 : b->GetLength())) {
      return false;
   }
   int32_t elementFlags = flags & ~FieldFlag::kArray;
   for (uint32_t i = 0; i < length; ++i) {
      if (!AreEqual(a->GetElements()[i].Get(), b->GetElements()[i].Get(), elementFlags, partial)) {
         return false;
      }
   }
   return true;
}

void AddDiffPath(const std::string& prefix, const std::string& name, DiffResult& diff) {
   diff.changed.push_back(prefix + name);
}

void DiffAnyField(const Any* a, const Any* b, const std::string& prefix, const std::string& name,
                  int32_t flags, DiffResult& diff) {
   if (a == b) {
      return;
   }
   DiffValues(a, b, prefix + name, flags, diff);
}

void DiffValues(const Any* a, const Any* b, const std::string& path, int32_t flags,
                DiffResult& diff) {
   const Any* present = a != nullptr ? a : b;
   bool link = (flags & FieldFlag::kLink) != 0;
   if (a != nullptr && b != nullptr) {
      if (a->GetType() != b->GetType()) {
         diff.changed.push_back(path);
         return;
      }
      if (!HasArrayBit(flags) && a->GetType()->GetKind() != Kind::kArray) {
         a->DiffProperties(b, path, diff);
         return;
      }
      if (const auto* array = dynamic_cast<const DataArrayBase*>(a)) {
         DiffDataArrays(array, dynamic_cast<const DataArrayBase*>(b), path, flags, diff);
      } else if (link) {
         DiffLinkArrays(a, b, path, diff);
      } else if (!a->IsEqual(b, false)) {
         diff.changed.push_back(path);
      }
      return;
   }
   if (!HasArrayBit(flags)) {
      diff.changed.push_back(path);
      return;
   }
   if (const auto* array = dynamic_cast<const DataArrayBase*>(present)) {
      DiffDataArrays(a == nullptr ? nullptr : array, b == nullptr ? nullptr : array, path, flags,
                     diff);
   } else if (link) {
      DiffLinkArrays(a, b, path, diff);
   } else if (LengthOf(present) > 0) {
      diff.changed.push_back(path);
   }
}

void DiffDataArrays(const DataArrayBase* a, const DataArrayBase* b, const std::string& path,
                    int32_t flags, DiffResult& diff) {
   const DataArrayBase* present = a != nullptr ? a : b;
   if (present == nullptr) {
      return;
   }
   auto* arrayType = dynamic_cast<ArrayType*>(present->GetType());
   if (arrayType == nullptr) {
      return;
   }
   Type* elementType = arrayType->GetElementType();
   KeyMap first;
   KeyMap second;
   if (IsKeyed(elementType) && ReadKeys(a, elementType, first) &&
       ReadKeys(b, elementType, second)) {
      std::string base = path + "[";
      int32_t elementFlags = flags & ~FieldFlag::kArray;
      for (const auto& [key, element] : first) {
         std::string elementPath = base + key + "]";
         auto match = second.find(key);
         if (match == second.end()) {
            diff.removed.push_back(elementPath);
            continue;
         }
         if (match->second != element) {
            DiffValues(element, match->second, elementPath, elementFlags, diff);
         }
         second.erase(match);
      }
      for (const auto& [key, element] : second) {
         diff.added.push_back(base + key + "]");
      }
      return;
   }
   if (!AreArraysEqual(a, b, flags, false)) {
      diff.changed.push_back(path);
   }
}

namespace {

std::vector<std::string> SortedTexts(const Any* value) {
   std::vector<std::string> texts;
   if (const auto* array = dynamic_cast<const Array<std::string>*>(value)) {
      texts = array->GetElements();
   }
   std::sort(texts.begin(), texts.end());
   texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
   return texts;
}

} // namespace

void DiffLinkArrays(const Any* a, const Any* b, const std::string& path, DiffResult& diff) {
   if (a == b) {
      return;
   }
   std::vector<std::string> first = SortedTexts(a);
   std::vector<std::string> second = SortedTexts(b);
   std::string base = path + "[";
   size_t i = 0;
   size_t j = 0;
   while (i < first.size() || j < second.size()) {
      if (j == second.size() || (i < first.size() && first[i] < second[j])) {
         diff.removed.push_back(base + QuoteKey(first[i++]) + "]");
      } else if (i == first.size() || second[j] < first[i]) {
         diff.added.push_back(base + QuoteKey(second[j++]) + "]");
      } else {
         ++i;
         ++j;
      }
   }
}

std::string QuoteKey(const std::string& key) {
   std::string quoted = "\"";
   for (char c : key) {
      if (c == '\\' || c == '"') {
         quoted += '\\';
      }
      quoted += c;
   }
   quoted += '"';
   return quoted;
}

} // namespace Ostra
