// The difference of two values of one property, at the property or at a path below it.
#include "ostra/ArrayType.h"
#include "ostra/DataObjectType.h"
#include "ostra/Equality.h"
#include "ostra/FaultThrow.h"
#include "ostra/MoRef.h"
#include "ostra/TypeRecords.h"

#include "ostra/nalva/Nalva.h"

#include <typeinfo>

namespace Ostra {

namespace {

// The end of the component that starts at `at`: a name up to "." or "[", or a bracketed key
// (quoted with backslash escapes, or bare) through its "]"; npos when the key is not closed.
size_t ComponentEnd(const std::string& path, size_t at) {
   if (path[at] != '[') {
      size_t end = path.find_first_of(".[", at + 1);
      return end == std::string::npos ? path.size() : end;
   }
   size_t i = at + 1;
   if (i < path.size() && path[i] == '"') {
      for (++i; i < path.size() && path[i] != '"'; ++i) {
         if (path[i] == '\\') {
            ++i;
         }
      }
      if (i >= path.size()) {
         return std::string::npos;
      }
      ++i;
   }
   size_t close = path.find(']', i);
   return close == std::string::npos ? close : close + 1;
}

// The type at the end of `path`, which starts with the property's name.
Type* TypeAtPath(const DataField* property, const std::string& path) {
   size_t first = path.empty() ? 0 : ComponentEnd(path, 0);
   if (path.empty() || path.compare(0, first, property->GetName()) != 0 ||
       first != property->GetName().size()) {
      ThrowInvalidArgument(path);
   }
   Type* type = property->GetType();
   for (size_t at = first; at < path.size();) {
      size_t end = ComponentEnd(path, path[at] == '.' ? at + 1 : at);
      if (end == std::string::npos) {
         ThrowInvalidArgument(path);
      }
      std::string upTo = path.substr(0, end);
      if (path[at] == '.') {
         auto* dataType = dynamic_cast<DataObjectType*>(type);
         DataProperty* next = dataType == nullptr
                                  ? nullptr
                                  : dataType->FindProperty(path.substr(at + 1, end - at - 1));
         if (next == nullptr) {
            ThrowInvalidArgument(upTo);
         }
         type = next->GetType();
      } else {
         auto* arrayType = dynamic_cast<ArrayType*>(type);
         auto* element = arrayType == nullptr
                             ? nullptr
                             : dynamic_cast<DataObjectType*>(arrayType->GetElementType());
         if (element == nullptr || element->FindProperty("key") == nullptr) {
            ThrowInvalidArgument(upTo);
         }
         type = element;
      }
      at = end;
   }
   return type;
}

void RequireAccepted(Type* declared, const Any* value) {
   Type* actual = value->GetType();
   if (declared->GetKind() == Kind::kManagedObject) {
      if (dynamic_cast<const MoRef*>(value) == nullptr) {
         throw Pelion::TypeMismatchException(actual->GetName());
      }
      return;
   }
   if (actual == declared) {
      return;
   }
   auto* declaredData = dynamic_cast<DataObjectType*>(declared);
   auto* actualData = dynamic_cast<DataObjectType*>(actual);
   if (declaredData == nullptr || actualData == nullptr || !actualData->IsA(declaredData)) {
      throw Pelion::TypeMismatchException(actual->GetName());
   }
}

} // namespace

void DiffProperty(const DataField* property, const Any* first, const Any* second, DiffList& added,
                  DiffList& removed, DiffList& changed, const std::string* path) {
   added.clear();
   removed.clear();
   changed.clear();
   if (first == second) {
      return;
   }
   std::string reported = property->GetName();
   Type* declared = property->GetType();
   if (path != nullptr) {
      declared = TypeAtPath(property, *path);
      reported = *path;
   }
   if (first == nullptr || second == nullptr) {
      changed.push_back(reported);
      return;
   }
   RequireAccepted(declared, first);
   RequireAccepted(declared, second);
   if (first->GetType() != second->GetType()) {
      changed.push_back(property->GetName());
      return;
   }
   int32_t flags =
       (property->IsArray() ? FieldFlag::kArray : 0) | (property->IsLink() ? FieldFlag::kLink : 0);
   DiffResult result;
   DiffValues(first, second, reported, flags, result);
   added = std::move(result.added);
   removed = std::move(result.removed);
   changed = std::move(result.changed);
}

} // namespace Ostra
