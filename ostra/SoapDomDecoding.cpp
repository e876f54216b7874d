// Request and response bodies from a DOM tree, through the SOAP reader.
#include "ostra/SoapDomDecoding.h"

#include "ostra/Array.h"
#include "ostra/ArrayType.h"
#include "ostra/BuiltinTypes.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataField.h"
#include "ostra/FaultThrow.h"
#include "ostra/LogAt.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/SoapTextReaders.h"
#include "ostra/SoapVisitor.h"
#include "ostra/Type.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Logger.h"
#include "pelion/core/StringUtil.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/XmlNavigation.h"

#include <exception>

namespace Ostra {

namespace {

using Pelion::Xml::ElementNode;

// Element iteration that keeps nil-marked elements, which the decoders judge themselves.
ElementNode* ElementFrom(Pelion::Xml::Node* node) {
   // Decodes request and response bodies by stepping through child elements in order and passing
   // the element of each value to the SOAP reader through Decode. A request is resolved in a fixed
   // order: first the object named by "_this", because its managed type is what finds the method,
   // then the arguments against that method's parameters. A response has to carry the name from
   // GetResponseElementName, which SoapBinding also uses when writing, so both directions agree.
   // Requests of the wrong shape end as InvalidRequest or MethodNotFound, unusable responses as
   // SystemError.
   for (; node != nullptr; node = node->GetNextSibling()) {
      if (node->GetNodeType() == Pelion::Xml::ELEMENT_NODE) {
         return dynamic_cast<ElementNode*>(node);
      }
   }
   return nullptr;
}

ElementNode* GetFirstChildElement(const ElementNode* element) {
   return ElementFrom(element->GetFirstChild());
}

ElementNode* GetNextSiblingElement(const ElementNode* element) {
   return ElementFrom(element->GetNextSibling());
}

const std::string kThis = "_this";
const std::string kFetch = "Fetch";
const std::string kTaskSuffix = "_Task";

template <typename... Args> void LogError(const char* format, const Args&... args) {
   LogAt(Pelion::Service::GetDefaultLogger(), Pelion::Service::kLogError, format, args...);
}

using Pelion::StringUtil::EndsWith;

// Null, or an empty array for an array field.
Pelion::Ref<Any> AbsentValue(const DataField* field) {
   Pelion::Ref<Any> value;
   if (ArrayType* array = dynamic_cast<ArrayType*>(field->GetType())) {
      array->CreateArray(value);
   }
   return value;
}

void Decode(const Version* version, ElementNode* element, Type* type, UnsetFieldList* unset,
            Pelion::Ref<Any>& out) {
   SoapDeserialize(version, element, type, true, unset, out);
}

// Name-like values that arrived as strings, rebuilt as their own kind.
template <typename T> Pelion::Ref<Any> AsNameKind(const Pelion::Ref<Any>& value) {
   // Handles a single string and an array of strings. Whatever else comes in, null included, falls
   // through both casts and is returned unchanged.
   if (auto* text = dynamic_cast<Primitive<std::string>*>(value.Get())) {
      return Primitive<T>::Create(T(text->GetValue()));
   }
   if (auto* texts = dynamic_cast<Array<std::string>*>(value.Get())) {
      Pelion::Ref<Array<T>> names(new Array<T>());
      for (const std::string& element : texts->GetElements()) {
         names->GetElements().push_back(T(element));
      }
      return names.Get();
   }
   return value;
}

Pelion::Ref<Any> RebuildNameKind(const Type* declared, const Pelion::Ref<Any>& value) {
   const ArrayType* array = dynamic_cast<const ArrayType*>(declared);
   // An array is judged by its element type, so a declared array of property paths takes the same
   // branch as a single path. The declared type must not be null.
   switch ((array != nullptr ? array->GetElementType() : declared)->GetKind()) {
   case Kind::kPropertyPath:
      return AsNameKind<PropertyPath>(value);
   case Kind::kTypeName:
      return AsNameKind<TypeName>(value);
   case Kind::kMethodName:
      return AsNameKind<MethodName>(value);
   default:
      return value;
   }
}

} // namespace

std::string GetResponseElementName(const ManagedMethod* method, bool asPlainCall) {
   if (method->GetProperty() != nullptr) {
      return "FetchResponse";
   }
   const std::string& wire = method->GetWireName();
   // For a task method with wire name "PowerOn_Task", a plain call gives "PowerOnResponse" and any
   // other call "PowerOn_TaskResponse".
   if (method->IsTask() && asPlainCall && EndsWith(wire, kTaskSuffix)) {
      return wire.substr(0, wire.size() - kTaskSuffix.size()) + "Response";
   }
   return wire + "Response";
}

void DeserializeSoapRequest(const Version* version, ElementNode* body,
                            Pelion::Ref<ManagedMethod>& method, Pelion::Ref<MoRef>& moref,
                            std::vector<Pelion::Ref<Any>>& arguments, bool& asPlainCall) {
   const std::string& name = body->GetName();
   ElementNode* self = GetFirstChildElement(body);
   // The target has to be the first child element, not just present somewhere in the body.
   if (self == nullptr || self->GetName() != kThis) {
      ThrowInvalidRequest();
   }
   Pelion::Ref<Any> target;
   Decode(version, self, GetType<MoRef>(), nullptr, target);
   moref = CheckedCast<MoRef>(target.Get());
   ManagedObjectType* type = moref != nullptr ? moref->GetManagedType() : nullptr;
   if (type == nullptr) {
      ThrowInvalidRequest();
   }
   ElementNode* current = GetNextSiblingElement(self);
   if (name == kFetch) {
      // A fetch carries exactly one element after the target, the name of the property to read.
      if (current == nullptr || GetNextSiblingElement(current) != nullptr) {
         ThrowInvalidRequest();
      }
      ManagedProperty* property = type->FindProperty(GetSoapElementText(current));
      if (property == nullptr) {
         ThrowInvalidRequest();
      }
      method = property->GetGetter();
   } else {
      method = type->FindMethod(name);
   }
   // A method hidden from this version is answered like one that does not exist, so the peer
   // cannot tell the two apart.
   if (!method || !method->IsVisibleIn(version)) {
      Pelion::Ref<Fault::MethodNotFound> fault(new Fault::MethodNotFound());
      fault->SetReceiver(moref.Get());
      fault->SetMethod(name);
      throw Fault::MethodNotFound::Exception(fault.Get());
   }
   // The property name was the sole input, so the argument matching is skipped; arguments and
   // asPlainCall keep the values the caller passed in.
   if (name == kFetch) {
      return;
   }
   arguments.clear();
   // Walks the parameters in declared order with current as the one cursor over the elements. Each
   // pass either throws or adds exactly one entry, so arguments lines up by index with the
   // method's parameters.
   for (const DataField* parameter : method->GetParameters()) {
      // Nothing is consumed for a parameter the version does not know. If the peer sends it
      // anyway, the cursor stays on that element and the request is rejected further down.
      if (!parameter->IsVisibleIn(version)) {
         arguments.push_back(AbsentValue(parameter));
         continue;
      }
      if (current != nullptr && current->GetName() == parameter->GetName() &&
          !Pelion::Xml::IsNilElement(current)) {
         Pelion::Ref<Any> value;
         try {
            Decode(version, current, parameter->GetType(), nullptr, value);
         } catch (const std::exception& e) {
            ThrowInvalidRequest(e.what());
         }
         arguments.push_back(value);
         const std::string& run = current->GetName();
         ElementNode* next = GetNextSiblingElement(current);
         // Elements of one name in a row belong to one parameter, as an array is sent. With
         // elements a, a, b the cursor moves from the first a straight to b.
         while (next != nullptr && next->GetName() == run) {
            next = GetNextSiblingElement(next);
         }
         current = next;
         continue;
      }
      if (!parameter->IsOptional()) {
         ThrowInvalidRequest(parameter->GetName());
      }
      arguments.push_back(AbsentValue(parameter));
   }
   // Elements left over are unknown, surplus or out of order. For optional parameters a and b sent
   // as b, a: a is taken as absent, b matches, and the late a ends up here.
   if (current != nullptr) {
      ThrowInvalidRequest();
   }
   // Judged by the requested name alone, so it is also true for methods that are not tasks;
   // readers of the flag have to combine it with IsTask().
   asPlainCall = !EndsWith(name, kTaskSuffix);
}

void DeserializeSoapResponse(const Version* version, UnsetFieldList* unsetFields,
                             ManagedMethod* method, ElementNode* response, Pelion::Ref<Any>& result,
                             bool asPlainCall) {
   if (response == nullptr || response->GetName() != GetResponseElementName(method, asPlainCall)) {
      LogError("SoapBinding::DeserializeResponse - invalid response");
      ThrowSystemError("Invalid response");
   }
   const DataField* resultField = method->GetResult();
   bool asTask = method->IsTask() && !asPlainCall;
   // Stays null for a method without a result that was not called as a task.
   Type* expected = nullptr;
   if (asTask) {
      expected = method->GetTaskType();
   } else if (resultField != nullptr) {
      expected = resultField->GetType();
   }
   ElementNode* child = GetFirstChildElement(response);
   if (child == nullptr) {
      result = nullptr;
      if (expected == nullptr) {
         return;
      }
      // The order of the tests matters: a task call can get here without a result field. When
      // asTask is false, a non-null expected type proves that the field exists.
      if (asTask || !resultField->IsOptional()) {
         ThrowSystemError("Invalid response");
      }
      // An optional array that was not sent becomes an empty array, as absent request parameters
      // do; other optional results stay null.
      if (ArrayType* array = dynamic_cast<ArrayType*>(expected)) {
         array->CreateArray(result);
      }
      return;
   }
   Type* readAs = expected;
   std::string typeAttribute;
   // A property value that names its own type is read by that type instead of the declared one.
   // Just the presence of the attribute counts here; its text is not used.
   if (method->GetProperty() != nullptr && child->GetAttribute("xsi:type", typeAttribute)) {
      readAs = GetType<Any>();
   }
   // Decoded into a local, so result is left alone when the reader throws.
   Pelion::Ref<Any> value;
   try {
      Decode(version, child, readAs, unsetFields, value);
   } catch (const std::exception& e) {
      LogError("Exception in DeserializeObj: %1", e);
      ThrowSystemError(e.what());
   }
   // Name kinds can arrive as plain strings, so they are rebuilt to match the declared type.
   // Without a declared type there is nothing to match, and the value is passed on as read.
   result = expected != nullptr ? RebuildNameKind(expected, value) : value;
}

} // namespace Ostra
