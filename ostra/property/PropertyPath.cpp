// The operations on property paths: walking elements, order, keys, types and values.
#include "ostra/PropertyPath.h"

#include "gen/nalva/query/Query.h"
#include "ostra/Array.h"
#include "ostra/ArrayType.h"
#include "ostra/BuiltinTypes.h"
#include "ostra/DataObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/property/InvalidPropertyFault.h"
#include "ostra/property/InvisiblePropertyException.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/StringUtil.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Ostra {

namespace {

constexpr uint32_t kNone = PropertyPath::kNone;

// 255 times the byte for letters and "_", the byte itself otherwise.
const std::array<uint32_t, 256> kWeights = [] {
   std::array<uint32_t, 256> weights{};
   for (uint32_t c = 0; c < 256; ++c) {
      bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
      weights[c] = letter ? 255 * c : c;
   }
   return weights;
}();

int32_t WeightDifference(char a, char b) {
   return static_cast<int32_t>(kWeights[static_cast<unsigned char>(a)]) -
          static_cast<int32_t>(kWeights[static_cast<unsigned char>(b)]);
}

size_t FindSeparator(const std::string& path, size_t from) {
   return path.find_first_of(".[", from);
}

bool IsArray(const Type* type) {
   return type->GetKind() == Kind::kArray;
}

bool IsDataObject(const Type* type) {
   return type->GetKind() == Kind::kDataObject || type->GetKind() == Kind::kFault;
}

bool IsReference(const Type* type) {
   return type->GetKind() == Kind::kManagedObject;
}

// The "key" property of a data-object element type, or null.
DataProperty* KeyProperty(const Type* element) {
   if (!IsDataObject(element)) {
      return nullptr;
   }
   return static_cast<const DataObjectType*>(element)->FindProperty("key");
}

std::string KeyText(Any* element, DataProperty* key) {
   if (IsReference(key->GetType())) {
      Pelion::Ref<Any> value;
      key->GetObject(element, value);
      const MoRef* reference = dynamic_cast<const MoRef*>(value.Get());
      return reference != nullptr ? reference->GetId() : std::string();
   }
   return key->GetString(element);
}

} // namespace

Pelion::Ref<Core::InvalidProperty> NewInvalidProperty(const std::string& path) {
   Pelion::Ref<Core::InvalidProperty> fault(new Core::InvalidProperty());
   fault->SetName(PropertyPath(path));
   return fault;
}

void ThrowInvalidProperty(const std::string& path) {
   throw Core::InvalidProperty::Exception(NewInvalidProperty(path).Get());
}

bool PropertyPath::IsNameElement(const std::string& path, uint32_t p) {
   if (p >= path.size()) {
      return false;
   }
   return p == 0 || path[p - 1] == '.';
}

bool PropertyPath::IsQuotedKeyElement(const std::string& path, uint32_t p) {
   return p > 0 && p < path.size() && path[p - 1] == '[' && path[p] == '"';
}

bool PropertyPath::IsIntKeyElement(const std::string& path, uint32_t p) {
   return p > 0 && p < path.size() && path[p - 1] == '[' && path[p] != '"';
}

uint32_t PropertyPath::NextElement(const std::string& path, uint32_t p) {
   size_t end;
   if (IsNameElement(path, p)) {
      end = FindSeparator(path, p);
      if (end == std::string::npos) {
         return kNone;
      }
   } else if (IsIntKeyElement(path, p)) {
      size_t close = path.find(']', p);
      if (close == std::string::npos) {
         ThrowInvalidProperty(path);
      }
      end = close + 1;
   } else if (IsQuotedKeyElement(path, p)) {
      size_t i = p + 1;
      while (i < path.size() && path[i] != '"') {
         i += path[i] == '\\' ? 2 : 1;
      }
      if (i + 1 >= path.size() || path[i + 1] != ']') {
         ThrowInvalidProperty(path);
      }
      end = i + 2;
   } else {
      ThrowInvalidProperty(path);
   }
   if (end == path.size()) {
      return kNone;
   }
   if (path[end] == '.' || path[end] == '[') {
      if (end + 1 == path.size()) {
         ThrowInvalidProperty(path);
      }
      return static_cast<uint32_t>(end + 1);
   }
   ThrowInvalidProperty(path);
}

uint32_t PropertyPath::LastElement(const std::string& path) {
   uint32_t p = 0;
   for (uint32_t next = NextElement(path, p); next != kNone; next = NextElement(path, p)) {
      p = next;
   }
   return p;
}

void PropertyPath::GetElement(const std::string& path, uint32_t p, std::string& out) {
   uint32_t next = NextElement(path, p);
   out.assign(path, p, next == kNone ? std::string::npos : next - 1 - p);
}

std::string PropertyPath::GetElement(const std::string& path, uint32_t p) {
   std::string out;
   GetElement(path, p, out);
   return out;
}

std::string PropertyPath::GetFirstName(const std::string& path) {
   return path.substr(0, path.find_first_of(".["));
}

std::string PropertyPath::GetPrefix(const std::string& path, uint32_t p) {
   uint32_t next = NextElement(path, p);
   return next == kNone ? path : path.substr(0, next - 1);
}

std::string PropertyPath::GetParent(const std::string& path) {
   uint32_t last = LastElement(path);
   if (last == 0) {
      ThrowInvalidProperty(path);
   }
   return path.substr(0, last - 1);
}

std::string PropertyPath::GetQuotedKey(const std::string& path, uint32_t p) {
   std::string key;
   key.reserve(path.size() - p);
   for (size_t i = p + 1; i < path.size(); ++i) {
      char c = path[i];
      if (c == '"') {
         return key;
      }
      if (c == '\\') {
         if (++i == path.size()) {
            break;
         }
         c = path[i];
      }
      key.push_back(c);
   }
   ThrowInvalidProperty(path);
}

int32_t PropertyPath::GetIntKey(const std::string& path, uint32_t p) {
   size_t close = path.find(']', p);
   if (close == std::string::npos || close == p) {
      ThrowInvalidProperty(path);
   }
   try {
      return Pelion::StringUtil::ToInt32(path.substr(p, close - p));
   } catch (const Pelion::NumberFormatException&) {
      ThrowInvalidProperty(path);
   }
}

int32_t PropertyPath::Compare(const std::string& a, const std::string& b) {
   size_t n = std::min(a.size(), b.size());
   for (size_t i = 0; i < n; ++i) {
      if (b[i] == '\0') {
         return static_cast<int32_t>(a.size() - i);
      }
      if (a[i] != b[i]) {
         return WeightDifference(a[i], b[i]);
      }
   }
   return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
}

int32_t PropertyPath::Compare(const std::string& a, const char* b) {
   size_t i = 0;
   for (; i < a.size(); ++i) {
      if (b[i] == '\0') {
         return static_cast<int32_t>(a.size() - i);
      }
      if (a[i] != b[i]) {
         return WeightDifference(a[i], b[i]);
      }
   }
   return -static_cast<int32_t>(std::strlen(b + i));
}

bool PropertyPath::IsPrefixOf(const std::string& path, const std::string& prefix) {
   if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
      return false;
   }
   return path.size() == prefix.size() || path[prefix.size()] == '.' || path[prefix.size()] == '[';
}

std::string PropertyPath::UpperBound(const std::string& path) {
   return path + "A";
}

Type* PropertyPath::GetPathType(const DataField* first, const std::string& path,
                                const Version* version, bool& flag) {
   flag = false;
   if (version != nullptr && !first->IsVisibleIn(version)) {
      return nullptr;
   }
   Type* t = first->GetType();
   std::string element;
   element.reserve(54);
   for (uint32_t p = 0;;) {
      if (version != nullptr && !t->IsVisibleIn(version)) {
         return nullptr;
      }
      p = NextElement(path, p);
      if (p == kNone) {
         return t;
      }
      if (IsArray(t)) {
         Type* e = static_cast<ArrayType*>(t)->GetElementType();
         DataProperty* key = KeyProperty(e);
         if (IsNameElement(path, p)) {
            GetElement(path, p, element);
            if (element != "length") {
               ThrowInvalidProperty(path);
            }
            t = GetType<int>();
            continue;
         }
         bool quoted = IsQuotedKeyElement(path, p);
         int32_t wanted = quoted ? Kind::kString : Kind::kInt;
         bool fits = key != nullptr ? key->GetType()->GetKind() == wanted ||
                                          (quoted && IsReference(key->GetType()))
                                    : e->GetKind() == wanted || (quoted && IsReference(e));
         if (!fits) {
            ThrowInvalidProperty(path);
         }
         if (key != nullptr && version != nullptr && !key->IsVisibleIn(version)) {
            return nullptr;
         }
         if (quoted) {
            GetQuotedKey(path, p);
         } else {
            GetIntKey(path, p);
         }
         t = e;
         continue;
      }
      if (!IsNameElement(path, p) || !IsDataObject(t)) {
         ThrowInvalidProperty(path);
      }
      GetElement(path, p, element);
      DataProperty* property = static_cast<DataObjectType*>(t)->FindProperty(element);
      if (property == nullptr) {
         ThrowInvalidProperty(path);
      }
      if (version != nullptr && !property->IsVisibleIn(version)) {
         return nullptr;
      }
      t = property->GetType();
   }
}

namespace {

// The element of `array` (of element type `e`) under the quoted key, or null; the caller has
// checked that the element type takes quoted keys.
Pelion::Ref<Any> FindByQuotedKey(Any* array, Type* e, const std::string& key) {
   if (IsDataObject(e) || IsReference(e)) {
      DataProperty* keyProperty = KeyProperty(e);
      for (const Pelion::Ref<Any>& element : static_cast<DataArrayBase*>(array)->GetElements()) {
         if (!element) {
            continue;
         }
         if (keyProperty != nullptr ? KeyText(element.Get(), keyProperty) == key
                                    : static_cast<const MoRef*>(element.Get())->GetId() == key) {
            return element;
         }
      }
      return Pelion::Ref<Any>();
   }
   for (const std::string& text : static_cast<Array<std::string>*>(array)->GetElements()) {
      if (text == key) {
         return Primitive<std::string>::Create(text);
      }
   }
   return Pelion::Ref<Any>();
}

} // namespace

bool PropertyPath::GetValueAtPath(Any* root, const DataField* first, const std::string& path,
                                  const Version* version, Pelion::Ref<Any>& out, bool noValue) {
   if (version != nullptr && !first->IsVisibleIn(version)) {
      throw InvisiblePropertyException(path);
   }
   Pelion::Ref<Any> cur(root);
   Type* curType = first->GetType();
   std::string element;
   element.reserve(54);
   uint32_t p = 0;
   for (;;) {
      p = NextElement(path, p);
      if (p == kNone || !cur) {
         break;
      }
      if (!IsArray(curType)) {
         if (!IsNameElement(path, p) || !IsDataObject(curType)) {
            ThrowInvalidProperty(path);
         }
         GetElement(path, p, element);
         DataProperty* property =
             static_cast<DataObjectType*>(cur->GetType())->FindProperty(element);
         if (property == nullptr) {
            ThrowInvalidProperty(path);
         }
         if (version != nullptr && !property->IsVisibleIn(version)) {
            throw InvisiblePropertyException(path);
         }
         Pelion::Ref<Any> next;
         property->GetValue(cur.Get(), next);
         cur = next;
         curType = property->GetType();
         continue;
      }
      Type* e = static_cast<ArrayType*>(cur->GetType())->GetElementType();
      bool more = !noValue || NextElement(path, p) != kNone;
      if (IsNameElement(path, p)) {
         GetElement(path, p, element);
         if (element != "length") {
            ThrowInvalidProperty(path);
         }
         cur = Primitive<int>::Create(
             static_cast<int>(static_cast<Collection*>(cur.Get())->GetLength()));
         curType = GetType<int>();
         continue;
      }
      if (IsQuotedKeyElement(path, p)) {
         std::string key = GetQuotedKey(path, p);
         if (IsDataObject(e)) {
            DataProperty* keyProperty = KeyProperty(e);
            if (keyProperty == nullptr || (keyProperty->GetType()->GetKind() != Kind::kString &&
                                           !IsReference(keyProperty->GetType()))) {
               ThrowInvalidProperty(path);
            }
         } else if (!IsReference(e) && e->GetKind() != Kind::kString) {
            ThrowInvalidProperty(path);
         }
         if (more) {
            Pelion::Ref<Any> found = FindByQuotedKey(cur.Get(), e, key);
            if (!found) {
               return false;
            }
            cur = found;
         }
      } else {
         int32_t key = GetIntKey(path, p);
         if (IsDataObject(e)) {
            DataProperty* keyProperty = KeyProperty(e);
            if (keyProperty == nullptr || keyProperty->GetType()->GetKind() != Kind::kInt) {
               ThrowInvalidProperty(path);
            }
            if (more) {
               Pelion::Ref<Any> found;
               for (const Pelion::Ref<Any>& item :
                    static_cast<DataArrayBase*>(cur.Get())->GetElements()) {
                  if (item && keyProperty->GetInt(item.Get()) == key) {
                     found = item;
                     break;
                  }
               }
               if (!found) {
                  return false;
               }
               cur = found;
            }
         } else if (e->GetKind() == Kind::kInt) {
            if (more) {
               const std::vector<int>& values = static_cast<Array<int>*>(cur.Get())->GetElements();
               if (std::find(values.begin(), values.end(), key) == values.end()) {
                  return false;
               }
               cur = Primitive<int>::Create(key);
            }
         } else {
            ThrowInvalidProperty(path);
         }
      }
      curType = e;
   }
   if (noValue) {
      return false;
   }
   if (!cur && IsArray(curType)) {
      static_cast<ArrayType*>(curType)->CreateArray(cur);
   }
   out = cur;
   return p == kNone;
}

bool PropertyPath::GetValueAtPath(Any* root, const DataField* first, const std::string& path,
                                  const Version* version, Pelion::Ref<Any>& out) {
   return GetValueAtPath(root, first, path, version, out, false);
}

bool PropertyPath::GetValueAtPath(Any* root, const DataField* first, const std::string& path,
                                  Pelion::Ref<Any>& out) {
   return GetValueAtPath(root, first, path, nullptr, out, false);
}

void PropertyPathTemplate::StartIfFirst() {
   if (cursor == 0) {
      size_t open = pattern.find('[');
      cursor = open == std::string::npos ? -1 : static_cast<int32_t>(open);
      result.reserve(pattern.size() * 2);
      result.assign(pattern, 0, open);
   }
   if (cursor == -1) {
      throw Pelion::InvalidArgumentException();
   }
}

void PropertyPathTemplate::AdvanceAfterSlot() {
   size_t n = static_cast<size_t>(cursor) + 2;
   if (n >= pattern.size()) {
      cursor = -1;
      return;
   }
   size_t open = pattern.find('[', n);
   cursor = open == std::string::npos ? -1 : static_cast<int32_t>(open);
   result.append(pattern, n, open == std::string::npos ? std::string::npos : open - n);
}

PropertyPathTemplate& PropertyPathTemplate::AddKey(const std::string& key) {
   StartIfFirst();
   result += "[\"";
   for (char c : key) {
      if (c == '"' || c == '\\') {
         result.push_back('\\');
      }
      result.push_back(c);
   }
   result += "\"]";
   AdvanceAfterSlot();
   return *this;
}

PropertyPathTemplate& PropertyPathTemplate::AddKey(int32_t key) {
   StartIfFirst();
   result += Pelion::FormatString("[%1]", key);
   AdvanceAfterSlot();
   return *this;
}

PropertyPathTemplate& PropertyPathTemplate::AddKey(const MoRef* key) {
   return AddKey(key->GetId());
}

} // namespace Ostra
