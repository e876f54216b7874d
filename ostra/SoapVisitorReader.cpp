// The SOAP reader: a deserialization source over a DOM tree.
#include "ostra/ArrayType.h"
#include "ostra/BuiltinTypes.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataField.h"
#include "ostra/FaultThrow.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/SoapTextReaders.h"
#include "ostra/SoapVisitor.h"
#include "ostra/Type.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/XMLParserPool.h"
#include "pelion/xml/XmlNavigation.h"

#include <atomic>
#include <deque>
#include <map>

namespace Ostra {

namespace {

using Pelion::Xml::ElementNode;
using Pelion::Xml::GetFirstChildElement;
using Pelion::Xml::GetNextSiblingElement;

const Version* VersionOfElement(const ElementNode* element) {
   std::string ns;
   if (!element->GetAttribute("xmlns", ns)) {
      throw Pelion::InvalidArgumentException("Expected version attribute; not found");
   }
   std::string versionId;
   bool hasId = element->GetAttribute("versionId", versionId);
   const Version* version = nullptr;
   if (ns.compare(0, 4, "urn:") == 0) {
      std::string name = ns.substr(4);
      version = hasId ? FindVersion(name, versionId) : FindNamespaceVersion(name);
   }
   if (version == nullptr) {
      throw Pelion::InvalidArgumentException(ns + "/" + versionId);
   }
   return version;
}

bool IsAnyTyped(const DataField* field) {
   return field != nullptr && field->GetType()->GetKind() == Kind::kAny;
}

class SoapDeserializationVistorImpl final : public virtual SoapDeserializationVistor,
                                            public Pelion::ObjectImpl {
public:
   SoapDeserializationVistorImpl(const Version* version, ElementNode* element, Type* type,
                                 bool wrappedFaults)
       : version(version != nullptr ? version : VersionOfElement(element)),
         rootType(type != nullptr ? type : GetType<Any>()), rootCursor(element),
         wrappedFaults(wrappedFaults) {}

   void Reset(ElementNode* element, Type* type) override {
      rootType = type != nullptr ? type : GetType<Any>();
      rootCursor = element;
      stack.clear();
   }

   Type* BeginDeserialize(const Version*& filterVersion) override {
      filterVersion = version;
      return rootType;
   }

   void EndDeserialize() override {}

   Type* BeginDataObject(const FieldContext* context) override {
      ElementNode* element = NextElement(context);
      stack.push_back(
          Cursor{element, element != nullptr ? GetFirstChildElement(element) : nullptr});
      Type* type = TypeOf(element, context);
      if (ArrayType* array = dynamic_cast<ArrayType*>(type)) {
         return array->GetElementType();
      }
      return type;
   }

   void EndDataObject(const FieldContext*) override { stack.pop_back(); }

   int32_t BeginArray(const FieldContext* context) override {
      ElementNode* candidate;
      if (stack.empty()) {
         candidate = rootCursor.Get();
      } else {
         candidate = stack.back().next;
      }
      if (candidate != nullptr && context != nullptr && context->field != nullptr &&
          candidate->GetName() != context->field->GetName()) {
         candidate = nullptr;
      }
      if (IsWrapped(context)) {
         if (candidate != nullptr && !stack.empty()) {
            stack.back().next = GetNextSiblingElement(candidate);
         }
         ElementNode* first = candidate != nullptr ? GetFirstChildElement(candidate) : nullptr;
         stack.push_back(Cursor{candidate, first});
         return CountRun(first);
      }
      return CountRun(candidate);
   }

   void EndArray(const FieldContext* context) override {
      if (IsWrapped(context)) {
         stack.pop_back();
      }
   }

   Type* BeginAny(const FieldContext* context) override {
      ElementNode* element = stack.empty() ? rootCursor.Get() : stack.back().next;
      return TypeOf(element, context);
   }

   void EndAny(const FieldContext*) override {}

   Type* BeginFault(const FieldContext* context, std::string& message) override {
      if (!wrappedFaults && stack.empty()) {
         return BeginDataObject(context);
      }
      ElementNode* element = NextElement(context);
      if (element == nullptr) {
         stack.push_back(Cursor{nullptr, nullptr});
         return nullptr;
      }
      ElementNode* fault = element->FindChildElement("fault");
      if (fault == nullptr) {
         ThrowInvalidRequest("Message contained invalid fault field");
      }
      stack.push_back(Cursor{fault, GetFirstChildElement(fault)});
      ElementNode* localized = element->FindChildElement("localizedMessage");
      if (localized == nullptr) {
         return nullptr;
      }
      message = GetSoapElementText(localized);
      std::string type;
      if (!fault->GetAttribute("xsi:type", type)) {
         return nullptr;
      }
      return version->FindType(AfterColon(type));
   }

   void EndFault(const FieldContext*) override {
      if (stack.empty()) {
         ThrowInvalidRequest("Message contained invalid fault field");
      }
      stack.pop_back();
   }

   bool ReadBool(const FieldContext* context, bool& out) override {
      return Read(context, out, ReadSoapBool);
   }
   bool ReadByte(const FieldContext* context, signed char& out) override {
      return Read(context, out, ReadSoapByte);
   }
   bool ReadShort(const FieldContext* context, short& out) override {
      return Read(context, out, ReadSoapShort);
   }
   bool ReadInt(const FieldContext* context, int& out) override {
      return Read(context, out, ReadSoapInt);
   }
   bool ReadLong(const FieldContext* context, long long& out) override {
      return Read(context, out, ReadSoapLong);
   }
   bool ReadFloat(const FieldContext* context, float& out) override {
      return Read(context, out, ReadSoapFloat);
   }
   bool ReadDouble(const FieldContext* context, double& out) override {
      return Read(context, out, ReadSoapDouble);
   }
   bool ReadString(const FieldContext* context, std::string& out) override {
      return Read(context, out, ReadSoapString);
   }
   bool ReadDateTime(const FieldContext* context, Pelion::System::DateTime& out) override {
      return Read(context, out, ReadSoapDateTime);
   }
   bool ReadUri(const FieldContext* context, Uri& out) override {
      ElementNode* element = NextElement(context);
      if (element == nullptr) {
         return false;
      }
      out = Uri(ReadSoapUri(element));
      return true;
   }
   bool ReadBinary(const FieldContext* context, std::vector<unsigned char>& out) override {
      ElementNode* element = NextElement(context);
      if (element == nullptr) {
         return false;
      }
      ReadSoapBinary(element, out);
      return true;
   }
   bool ReadMoRef(const FieldContext* context, Pelion::Ref<MoRef>& out) override;
   bool ReadLinkKey(const FieldContext* context, std::string& out) override {
      return Read(context, out, ReadSoapString);
   }
   bool ReadEnum(const FieldContext* context, std::string& out) override {
      return Read(context, out, ReadSoapString);
   }
   bool ReadPropertyPath(const FieldContext* context, PropertyPath& out) override {
      ElementNode* element = NextElement(context);
      if (element == nullptr) {
         return false;
      }
      out = PropertyPath(GetSoapElementText(element));
      return true;
   }
   bool ReadTypeName(const FieldContext* context, TypeName& out) override {
      ElementNode* element = NextElement(context);
      if (element == nullptr) {
         return false;
      }
      const std::string& wireName = GetSoapElementText(element);
      try {
         out = TypeName(version->FindType(wireName)->GetName());
      } catch (const Pelion::NotFoundException&) {
         out = TypeName(wireName);
      }
      return true;
   }
   bool ReadMethodName(const FieldContext* context, MethodName& out) override {
      ElementNode* element = NextElement(context);
      if (element == nullptr) {
         return false;
      }
      const std::string& wireName = GetSoapElementText(element);
      out = MethodName(wireName);
      try {
         Pelion::Ref<ManagedMethod> method = version->FindMethod(wireName);
         if (method) {
            out = MethodName(method->GetFullName());
         }
      } catch (const Pelion::Exception&) {
      }
      return true;
   }

private:
   struct Cursor {
      ElementNode* container;
      ElementNode* next;
   };

   static std::string AfterColon(const std::string& text) {
      size_t colon = text.rfind(':');
      return colon == std::string::npos ? text : text.substr(colon + 1);
   }

   template <typename T, typename Reader>
   bool Read(const FieldContext* context, T& out, Reader reader) {
      ElementNode* element = NextElement(context);
      if (element == nullptr) {
         return false;
      }
      out = reader(element);
      return true;
   }

   bool IsWrapped(const FieldContext* context) const {
      if (context == nullptr) {
         return rootType->GetKind() == Kind::kAny;
      }
      return IsAnyTyped(context->field);
   }

   static int32_t CountRun(ElementNode* first) {
      int32_t count = 0;
      for (ElementNode* e = first; e != nullptr && e->GetName() == first->GetName();
           e = GetNextSiblingElement(e)) {
         ++count;
      }
      return count;
   }

   ElementNode* NextElement(const FieldContext* context) {
      if (stack.empty()) {
         ElementNode* element = rootCursor.Get();
         if (element != nullptr) {
            rootCursor = GetNextSiblingElement(element);
         }
         return element;
      }
      Cursor& top = stack.back();
      ElementNode* element = top.next;
      if (element == nullptr) {
         return nullptr;
      }
      if (context != nullptr && context->field != nullptr &&
          (!IsAnyTyped(context->field) || context->index == -1) &&
          element->GetName() != context->field->GetName()) {
         return nullptr;
      }
      top.next = GetNextSiblingElement(element);
      return element;
   }

   Type* TypeOf(ElementNode* element, const FieldContext* context) const {
      if (element == nullptr) {
         return nullptr;
      }
      Type* expected;
      if (context == nullptr || context->field == nullptr) {
         expected = rootType;
      } else if (IsAnyTyped(context->field) && context->index != -1) {
         expected = version->FindType(element->GetName());
      } else {
         const DataField* field = context->field;
         if (element->GetName() != field->GetName()) {
            return nullptr;
         }
         expected = field->GetType();
         if (field->IsArray()) {
            expected = CheckedCast<ArrayType>(expected)->GetElementType();
         }
      }
      std::string type;
      if (element->GetAttribute("xsi:type", type)) {
         type = AfterColon(type);
         if (type == "LocalizedMethodFault") {
            return GetType<MethodFault>();
         }
         return version->FindType(type);
      }
      if (expected == nullptr) {
         ThrowInvalidRequest("type");
      }
      return expected;
   }

   const Version* version;
   std::deque<Cursor> stack;
   Type* rootType;
   Pelion::Ref<ElementNode> rootCursor;
   bool wrappedFaults;
};

bool SoapDeserializationVistorImpl::ReadMoRef(const FieldContext* context,
                                              Pelion::Ref<MoRef>& out) {
   ElementNode* element = NextElement(context);
   if (element == nullptr) {
      return false;
   }
   std::map<std::string, std::string> attributes;
   element->GetAttributes(attributes);
   auto type = attributes.find("type");
   if (type == attributes.end()) {
      ThrowInvalidRequest("type");
   }
   Type* found;
   try {
      found = version->FindType(type->second);
   } catch (const Pelion::NotFoundException&) {
      ThrowInvalidRequest("type");
   }
   ManagedObjectType* managed = CheckedCast<ManagedObjectType>(found);
   auto guid = attributes.find("serverGuid");
   const std::string& id = GetSoapElementText(element);
   if (guid == attributes.end() || guid->second.empty()) {
      out = MoRef::Create(managed, id);
   } else {
      out = MoRef::Create(managed, id, guid->second);
   }
   return true;
}

} // namespace

void CreateSoapDeserializationVisitor(const Version* version, ElementNode* element,
                                      Pelion::Ref<SoapDeserializationVistor>& out, Type* type,
                                      bool wrappedFaults) {
   out = new SoapDeserializationVistorImpl(version, element, type, wrappedFaults);
}

void SoapDeserialize(const Version* version, ElementNode* element, Type* type, bool wrappedFaults,
                     UnsetFieldList* unsetFields, Pelion::Ref<Any>& out) {
   Pelion::Ref<SoapDeserializationVistor> visitor;
   CreateSoapDeserializationVisitor(version, element, visitor, type, wrappedFaults);
   VisitorDeserializer::Deserialize(visitor.Get(), unsetFields, out);
}

Pelion::Ref<Pelion::Xml::XMLParserPool> GetXmlParserPool() {
   static std::atomic<Pelion::Xml::XMLParserPool*> installed{nullptr};
   Pelion::Xml::XMLParserPool* pool = installed.load(std::memory_order_acquire);
   if (pool == nullptr) {
      Pelion::Ref<Pelion::Xml::XMLParserPool> created;
      Pelion::Xml::CreateXMLParserPool(created);
      Pelion::Xml::XMLParserPool* expected = nullptr;
      if (installed.compare_exchange_strong(expected, created.Get(), std::memory_order_acq_rel)) {
         created->IncRef(); // kept for the life of the process
         pool = created.Get();
      } else {
         pool = expected;
      }
   }
   return Pelion::Ref<Pelion::Xml::XMLParserPool>(pool);
}

} // namespace Ostra
