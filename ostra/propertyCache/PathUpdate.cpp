// The walk of a partial update along its property path, and the change at its last step.
#include "ostra/propertyCache/PathUpdate.h"

#include "ostra/ArrayType.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataObjectType.h"
#include "ostra/Equality.h"
#include "ostra/Link.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/PropertyPath.h"
#include "ostra/TextDump.h"
#include "ostra/Type.h"
#include "ostra/propertyCache/PropertyCacheLog.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Ostra::PropertyCacheInt {

namespace {

using Change = Core::PropertyCollector::Change;
using Pelion::Ref;

// The fault carries the whole path, not the step that failed.
[[noreturn]] void ThrowInvalid(const std::string& path) {
   Ref<Core::InvalidProperty> fault(new Core::InvalidProperty());
   fault->SetName(PropertyPath(path));
   throw Core::InvalidProperty::Exception(fault.Get());
}

// Where an element of an array stands, or -1.
using Position = int64_t;

// Compares keys one by one and returns the first match, so of two elements with the same key the
// earlier one is meant. A null `textKey` selects the integer comparison. Null elements have no key
// and are passed over.
Position FindDataObject(DataArrayBase* array, const DataProperty* keyProperty, int32_t intKey,
                        const std::string* textKey) {
   const DataArrayBase::Elements& elements = array->GetElements();
   for (size_t i = 0; i < elements.size(); ++i) {
      Any* element = elements[i].Get();
      if (element == nullptr) {
         continue;
      }
      if (textKey == nullptr) {
         if (keyProperty->GetInt(element) == intKey) {
            return static_cast<Position>(i);
         }
      } else if (keyProperty->GetType()->GetKind() == Kind::kManagedObject) {
         // A key that is a reference is compared by its id alone; its type plays no part.
         Ref<Any> reference;
         keyProperty->GetObject(element, reference);
         const MoRef* moRef = dynamic_cast<const MoRef*>(reference.Get());
         if (moRef != nullptr && moRef->GetId() == *textKey) {
            return static_cast<Position>(i);
         }
      } else if (keyProperty->GetString(element) == *textKey) {
         return static_cast<Position>(i);
      }
   }
   return -1;
}

// A value that goes into an array of data objects must be of its element type, or the
// array's typed readers would see an object of another class.
void CheckElementType(const DataArrayBase* array, Any* value) {
   if (value == nullptr) {
      return;
   }
   const DataObject* object = dynamic_cast<const DataObject*>(value);
   // An element of a derived type is accepted; a plain value or an unrelated type is not.
   if (object == nullptr || !object->GetDataType()->IsA(array->GetElementType())) {
      throw Pelion::TypeMismatchException(
          Pelion::FormatString("Type Mismatch: expected: %1, found: %2",
                               array->GetElementType()->GetName(), value->GetType()->GetName()));
   }
}

// The step into an array of data objects: true when the walk ends here, with its outcome in
// `ok`; otherwise `element` is the element to walk into.
bool DataObjectStep(DataArrayBase* array, const std::string& path, uint32_t position, bool last,
                    Change* change, Ref<Any>& element, bool& ok, bool& changed,
                    std::string& error) {
   // The cast relies on ApplyPath, which comes here just for arrays whose elements are data
   // objects or faults. An element type without a property named "key" cannot be addressed by path
   // at all.
   DataObjectType* elementType = static_cast<DataObjectType*>(array->GetElementType());
   const DataProperty* keyProperty = elementType->FindProperty("key");
   if (keyProperty == nullptr) {
      ThrowInvalid(path);
   }
   const int32_t keyKind = keyProperty->GetType()->GetKind();
   const bool quoted = PropertyPath::IsQuotedKeyElement(path, position);
   int32_t intKey = 0;
   std::string textKey;
   if (quoted) {
      // The form of the key must fit the type of the key property: quoted for strings and
      // references, unquoted for integers. A mismatch makes the path invalid, unlike a well-formed
      // key that matches no element, which is reported through `error`.
      if (keyKind != Kind::kString && keyKind != Kind::kManagedObject) {
         ThrowInvalid(path);
      }
      textKey = PropertyPath::GetQuotedKey(path, position);
   } else {
      if (keyKind != Kind::kInt) {
         ThrowInvalid(path);
      }
      intKey = PropertyPath::GetIntKey(path, position);
   }
   // The key in the path has been checked for its form, but it is not looked up: the value goes to
   // the end of the array.
   if (last && change->GetOp() == Change::Op::add) {
      CheckElementType(array, change->GetVal());
      array->GetElements().emplace_back(change->GetVal());
      changed = true;
      ok = true;
      return true;
   }
   const Position found = FindDataObject(array, keyProperty, intKey, quoted ? &textKey : nullptr);
   if (found < 0) {
      error = quoted ? Pelion::FormatString("No data object found for key %1", textKey)
                     : Pelion::FormatString("No data object found for %1", intKey);
      ok = false;
      return true;
   }
   // The element itself is the target here. Its index, not the element, is passed on, because the
   // slot in the array has to be erased or overwritten.
   if (last) {
      ok = ModifyArray(array, static_cast<size_t>(found), change->GetOp(), change->GetVal(),
                       changed, error);
      return true;
   }
   element = array->GetElements()[static_cast<size_t>(found)];
   return false;
}

// The last step into an array of plain values found by equality.
template <typename T>
bool PlainStep(Any* arrayValue, const T& key, Change* change, const char* notFound, bool& changed,
               std::string& error) {
   std::vector<T>& elements = CheckedCast<Array<T>>(arrayValue)->GetElements();
   if (change->GetOp() == Change::Op::add) {
      const Primitive<T>* box = CheckedCast<const Primitive<T>>(change->GetVal());
      if (box == nullptr) {
         error = "No value to add";
         return false;
      }
      elements.push_back(box->GetValue());
      changed = true;
      return true;
   }
   auto found = std::find(elements.begin(), elements.end(), key);
   if (found == elements.end()) {
      error = Pelion::FormatString(notFound, key);
      return false;
   }
   // One element goes even if several are equal: removing 7 from 5, 7, 7 leaves 5, 7.
   elements.erase(found);
   changed = true;
   return true;
}

// The last step into an array of references found by id.
bool ReferenceStep(Any* arrayValue, const std::string& id, Change* change, bool& changed,
                   std::string& error) {
   DataArray<MoRef>* array = CheckedCast<DataArray<MoRef>>(arrayValue);
   DataArrayBase::Elements& elements = array->GetElements();
   if (change->GetOp() == Change::Op::add) {
      array->Append(CheckedCast<MoRef>(change->GetVal()));
      changed = true;
      return true;
   }
   // Null elements are passed over. The static cast rests on the array's element type, which the
   // cast above has checked.
   auto found = std::find_if(elements.begin(), elements.end(), [&id](const Ref<Any>& element) {
      return element.Get() != nullptr && static_cast<MoRef*>(element.Get())->GetId() == id;
   });
   if (found == elements.end()) {
      error = Pelion::FormatString("Moref %1 not found", id);
      return false;
   }
   if (change->GetOp() == Change::Op::remove) {
      elements.erase(found);
      // An equal reference is left in place and `changed` stays false, so the caller can tell an
      // update without effect from a real one.
      changed = true;
   } else if (!AreEqual(found->Get(), change->GetVal())) {
      *found = CheckedCast<MoRef>(change->GetVal());
      changed = true;
   }
   return true;
}

// The value of a field as the walk goes on through it: the stored object for object-valued
// and array fields (an array made empty when unset), the boxed value otherwise.
Ref<Any> FieldValue(const DataProperty* field, DataObject* object) {
   Ref<Any> value;
   switch (field->GetType()->GetKind()) {
   case Kind::kAny:
   case Kind::kDataObject:
   case Kind::kFault:
   case Kind::kManagedObject:
   case Kind::kArray:
      // The walk needs the stored object itself: a change made further down the path must land in
      // the tree under the root and not in a copy.
      field->GetObject(object, value);
      break;
   default:
      // This is how the key text of a link comes out boxed, ready for ApplyPath to resolve in its
      // next round.
      field->GetValue(object, value);
   }
   return value;
}

// The last step at a field: the field takes the change's value, whatever the operation.
bool FieldStep(const DataProperty* field, DataObject* object, Change* change, bool& changed,
               std::string& error) {
   Ref<Any> old;
   field->GetValue(object, old);
   // An equal value counts as success with nothing changed, and the setter is not called.
   if (AreEqual(old.Get(), change->GetVal())) {
      return true;
   }
   // A value of the wrong type is turned into an error text, so the caller gets false instead of
   // an exception. The field's old value and type problem are thus a matter of this one change.
   try {
      field->SetValue(object, change->GetVal());
   } catch (const Pelion::TypeMismatchException&) {
      const Ref<Any> whole(change);
      error = Pelion::FormatString(
          "Wrong property type %1 for %2 (%3):\n%4",
          change->GetVal() != nullptr ? change->GetVal()->GetType()->GetName() : "(null)",
          change->GetName().GetText(), field->GetName(), ValueArg(whole));
      LogCache(Pelion::Service::kLogError, "%1", error);
      return false;
   }
   changed = true;
   return true;
}

} // namespace

// Follows the path one element per round. For config.port, the first round reads config and moves
// to that object, and the second is the last and sets port. A path that does not fit the types
// throws InvalidProperty. A path that fits but whose change cannot be made gives false and a text
// in `error`. On true, `changed` tells whether anything is different now.
bool ApplyPath(Any* root, Change* change, bool& changed, std::string& error) {
   changed = false;
   error.clear();
   const std::string& path = change->GetName().GetText();
   Ref<Any> current(root);
   Type* currentType = root->GetType();
   const DataProperty* lastField = nullptr;
   uint32_t position = PropertyPath::NextElement(path, 0);
   if (position == PropertyPath::kNone) {
      ThrowInvalid(path);
   }
   for (;;) {
      // The previous step ended at an unset value, so there is nothing to look up the next element
      // in.
      if (current.Get() == nullptr) {
         ThrowInvalid(path);
      }
      const uint32_t next = PropertyPath::NextElement(path, position);
      const bool last = next == PropertyPath::kNone;
      // The choice goes by the declared type of the field just passed, which is kept beside the
      // value. For the root it is the type of the object itself.
      if (currentType->GetKind() != Kind::kArray) {
         // A link field holds the key of an object elsewhere in the tree. When the path goes on
         // through it, the key is replaced by the object it names, searched from the root. As the
         // last element the link is assigned like any other field, because FieldStep has returned
         // by then.
         if (lastField != nullptr && lastField->IsLink()) {
            const auto* key = CheckedCast<Primitive<std::string>>(current.Get());
            // The result is dropped: the cast is here for its check that the root is a data
            // object.
            CheckedCast<DataObject>(root);
            current = ResolveLink(key->GetValue(), root);
         }
         DataObject* object = dynamic_cast<DataObject*>(current.Get());
         if (object == nullptr || !PropertyPath::IsNameElement(path, position)) {
            ThrowInvalid(path);
         }
         const DataProperty* field =
             object->GetDataType()->FindProperty(PropertyPath::GetElement(path, position));
         if (field == nullptr) {
            ThrowInvalid(path);
         }
         if (last) {
            return FieldStep(field, object, change, changed, error);
         }
         current = FieldValue(field, object);
         currentType = field->GetType();
         lastField = field;
      } else {
         const ArrayType* arrayType = CheckedCast<ArrayType>(current->GetType());
         const int32_t elementKind = arrayType->GetElementType()->GetKind();
         if (PropertyPath::IsNameElement(path, position)) {
            // The length follows from the elements, so a change of it is accepted without any work
            // and `changed` stays false.
            if (PropertyPath::GetElement(path, position) == "length") {
               return true;
            }
            ThrowInvalid(path);
         }
         const bool quoted = PropertyPath::IsQuotedKeyElement(path, position);
         if (elementKind == Kind::kDataObject || elementKind == Kind::kFault) {
            DataArrayBase* array = CheckedCast<DataArrayBase>(current.Get());
            Ref<Any> element;
            bool ok = false;
            if (DataObjectStep(array, path, position, last, change, element, ok, changed, error)) {
               return ok;
            }
            current = element;
            currentType = arrayType->GetElementType();
            // The walk now stands on an element and not on a field's value, so the link test of
            // the next round must not see the field that led to the array.
            lastField = nullptr;
         } else if (!last) {
            // Plain values and references have no fields to walk into.
            ThrowInvalid(path);
         } else if (elementKind == Kind::kInt && !quoted) {
            return PlainStep<int>(current.Get(), PropertyPath::GetIntKey(path, position), change,
                                  "No int found for %1", changed, error);
         } else if (elementKind == Kind::kString && quoted) {
            return PlainStep<std::string>(current.Get(), PropertyPath::GetQuotedKey(path, position),
                                          change, "No string found for key %1", changed, error);
         } else if (elementKind == Kind::kManagedObject && quoted) {
            return ReferenceStep(current.Get(), PropertyPath::GetQuotedKey(path, position), change,
                                 changed, error);
         } else {
            ThrowInvalid(path);
         }
      }
      // There is a next element whenever this line is reached: in its last round each branch above
      // has returned or thrown.
      position = next;
   }
}

// `index` must be that of an existing element, as there is no range check; DataObjectStep passes
// one it has just found. A remove shifts the later elements down by one, so positions found
// earlier no longer hold.
bool ModifyArray(DataArrayBase* array, size_t index, Change::Op op, Any* value, bool& changed,
                 std::string& error) {
   DataArrayBase::Elements& elements = array->GetElements();
   if (op == Change::Op::remove) {
      elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(index));
      changed = true;
      return true;
   }
   if (value == nullptr) {
      error = "No value to assign";
      return false;
   }
   const int32_t kind = value->GetType()->GetKind();
   if (kind != Kind::kDataObject && kind != Kind::kFault) {
      // The value comes from a peer: refusing the change stops nothing.
      error = Pelion::FormatString("Object must be either a data object or a fault, but it is %1",
                                   kind);
      LogCache(Pelion::Service::kLogError, "%1", error);
      return false;
   }
   // Unlike the refusals above, a data object of the wrong type throws TypeMismatchException
   // instead of returning false.
   CheckElementType(array, value);
   // An equal value keeps the old object in its slot, so references to it elsewhere still point
   // into the array.
   if (!AreEqual(elements[index].Get(), value)) {
      elements[index] = value;
      changed = true;
   }
   return true;
}

// Builds a new resolver over the root for each call, so it sees the tree as earlier changes left
// it. The handler is declared first because the resolver is given its address and must be gone
// before it. The result is put into a Ref before the resolver is released.
Ref<DataObject> ResolveLink(const std::string& key, Any* root) {
   PanicLinkErrorHandler handler;
   Ref<LinkResolver> resolver;
   CreateLinkResolver(root, &handler, resolver);
   return Ref<DataObject>(resolver->Resolve(key));
}

} // namespace Ostra::PropertyCacheInt
