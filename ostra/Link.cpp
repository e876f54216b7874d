// The link resolver, the walk that finds linkables and the logging error handler.
#include "ostra/Link.h"

#include "ostra/Array.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataField.h"
#include "ostra/DataObject.h"
#include "ostra/DataObjectType.h"
#include "ostra/SerializeVisitor.h"
#include "ostra/TextDump.h"
#include "ostra/Type.h"
#include "pelion/core/Log.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"

#include <unordered_map>

namespace Ostra {

namespace {

using Linkables = std::unordered_map<std::string, Pelion::Ref<DataObject>>;

// Null when the object's type has no "key" property.
DataProperty* KeyProperty(DataObject* object) {
   return object->GetDataType()->FindProperty("key");
}

// Enters the linkables that the walk begins; every other call does nothing.
class FindLinkablesVisitor final : public SerializationVisitor {
public:
   FindLinkablesVisitor(Any* scope, LinkErrorHandler* handler, Linkables& linkables)
       : scope(scope), handler(handler), linkables(linkables) {}

   const Version* BeginSerialize(const FieldContext*, Any*) override { return nullptr; }
   void EndSerialize(const FieldContext*) override {}
   void BeginDataObject(const FieldContext* context, DataObject* object) override {
      if (context == nullptr || context->field == nullptr || !context->field->IsLinkable()) {
         return;
      }
      DataObject* linkable = CheckedCast<DataObject>(static_cast<Any*>(object));
      DataProperty* keyProperty = KeyProperty(linkable);
      if (keyProperty == nullptr || !keyProperty->IsSet(linkable)) {
         handler->UnsetKey(scope, context->field, linkable);
         return;
      }
      std::string key = keyProperty->GetString(linkable);
      if (key.empty()) {
         handler->EmptyKey(scope, context->field, linkable);
         return;
      }
      auto found = linkables.find(key);
      if (found != linkables.end()) {
         handler->DuplicateKey(scope, key, context->field, linkable, found->second.Get());
         return;
      }
      linkables.emplace(key, linkable);
   }
   void EndDataObject(const FieldContext*, DataObject*) override {}
   void BeginArray(const FieldContext*, Any*) override {}
   void EndArray(const FieldContext*) override {}
   void BeginFault(const FieldContext*, MethodFault*) override {}
   void EndFault(const FieldContext*, MethodFault*) override {}
   void VisitBool(const FieldContext*, bool) override {}
   void VisitByte(const FieldContext*, signed char) override {}
   void VisitShort(const FieldContext*, short) override {}
   void VisitInt(const FieldContext*, int) override {}
   void VisitLong(const FieldContext*, long long) override {}
   void VisitFloat(const FieldContext*, float) override {}
   void VisitDouble(const FieldContext*, double) override {}
   void VisitString(const FieldContext*, const std::string&) override {}
   void VisitDateTime(const FieldContext*, const Pelion::System::DateTime&) override {}
   void VisitUri(const FieldContext*, const Uri&) override {}
   void VisitBinary(const FieldContext*, const std::vector<unsigned char>&) override {}
   void VisitMoRef(const FieldContext*, MoRef*) override {}
   void VisitLink(const FieldContext*, const std::string&) override {}
   void VisitEnum(const FieldContext*, const EnumType*, const std::string&) override {}
   void VisitPropertyPath(const FieldContext*, const PropertyPath&) override {}
   void VisitTypeName(const FieldContext*, const TypeName&) override {}
   void VisitMethodName(const FieldContext*, const MethodName&) override {}
   void VisitUnset(const FieldContext*) override {}

private:
   Any* scope;
   LinkErrorHandler* handler;
   Linkables& linkables;
};

class LinkResolverImpl final : public LinkResolver, public Pelion::ObjectImpl {
public:
   LinkResolverImpl(Any* scope, LinkErrorHandler* handler)
       : scope(scope), linkables(11), handler(handler) {
      linkables.max_load_factor(1.0f);
      FindLinkablesVisitor visitor(scope, handler, linkables);
      Serialize(scope, visitor, 2);
   }

   void AddLinkable(DataObject* linkable) override {
      DataProperty* keyProperty = KeyProperty(linkable);
      if (keyProperty != nullptr) {
         linkables.emplace(keyProperty->GetString(linkable), linkable);
      }
   }

   void RemoveLinkable(DataObject* linkable) override {
      DataProperty* keyProperty = KeyProperty(linkable);
      if (keyProperty != nullptr) {
         linkables.erase(keyProperty->GetString(linkable));
      }
   }

   DataObject* Resolve(const std::string& key) override {
      if (key.empty()) {
         handler->EmptyLink(scope.Get(), nullptr, -1);
      }
      auto found = linkables.find(key);
      if (found == linkables.end()) {
         handler->UnresolvedLink(scope.Get(), key, -1);
         return nullptr;
      }
      return found->second.Get();
   }

   void ResolveAll(const Array<std::string>* keys, std::vector<DataObject*>& out) override {
      const std::vector<std::string>& names = keys->GetElements();
      out.clear();
      out.reserve(names.size());
      for (size_t i = 0; i < names.size(); ++i) {
         DataObject* linkable = Resolve(names[i]);
         if (linkable == nullptr) {
            handler->UnresolvedLink(scope.Get(), names[i], static_cast<int32_t>(i));
         }
         out.push_back(linkable);
      }
   }

   void ReportTypeMismatch(const Type* expectedType, DataObject* linkable, int32_t index) override {
      handler->TypeMismatch(scope.Get(), expectedType, linkable, index);
   }

private:
   Pelion::Ref<Any> scope;
   Linkables linkables;
   LinkErrorHandler* handler;
};

bool PanicLogOn() {
   return Pelion::Service::GetDefaultLogger()->level > Pelion::Service::kLogQuiet;
}

template <typename... Args> void LogPanic(const char* format, const Args&... args) {
   Pelion::Service::Log(Pelion::Service::GetDefaultLogger(), Pelion::Service::kLogPanic, format,
                        args...);
}

void LogScope(Any* scope) {
   Pelion::Ref<Any> value(scope);
   LogPanic("Link resolution scope:\n%1", ValueArg(value));
}

// Logs the scope, then the message, at panic level.
template <typename... Args> void LogLinkError(Any* scope, const char* format, const Args&... args) {
   if (PanicLogOn()) {
      LogScope(scope);
      LogPanic(format, args...);
   }
}

} // namespace

void PanicLinkErrorHandler::UnsetKey(Any* scope, const DataField* field, DataObject* linkable) {
   LogLinkError(scope, "Unset key in linkable %1 referenced by field %2 (wsdl name %3)",
                linkable->GetType()->GetName(), field->GetName(), field->GetWireName());
}

void PanicLinkErrorHandler::EmptyKey(Any* scope, const DataField* field, DataObject* linkable) {
   LogLinkError(scope, "Empty key in linkable %1 referenced by field %2 (wsdl name %3)",
                linkable->GetType()->GetName(), field->GetName(), field->GetWireName());
}

void PanicLinkErrorHandler::DuplicateKey(Any* scope, const std::string& key, const DataField* field,
                                         DataObject* linkable, DataObject*) {
   LogLinkError(scope, "Duplicate key '%1' in linkable %2 referenced by field %3 (wsdl name %4)",
                key, linkable->GetType()->GetName(), field->GetName(), field->GetWireName());
}

void PanicLinkErrorHandler::EmptyLink(Any* scope, const DataField* field, int32_t index) {
   if (field != nullptr && index == -1) {
      LogLinkError(scope, "Empty link in field %1 (wsdl name %2, data type %3)", field->GetName(),
                   field->GetWireName(), field->GetType()->GetName());
   } else if (field != nullptr) {
      LogLinkError(scope, "Empty link in field %1[%2] (wsdl name %3, data type %4)",
                   field->GetName(), index, field->GetWireName(), field->GetType()->GetName());
   } else if (index == -1) {
      LogLinkError(scope, "Empty link");
   } else {
      LogLinkError(scope, "Empty link at %1", index);
   }
}

void PanicLinkErrorHandler::UnresolvedLink(Any* scope, const std::string& key, int32_t index) {
   if (index == -1) {
      LogLinkError(scope, "Unable to resolve link '%1'", key);
   } else {
      LogLinkError(scope, "Unable to resolve link '%1' at array index %2", key, index);
   }
}

void PanicLinkErrorHandler::TypeMismatch(Any* scope, const Type* expectedType, DataObject* linkable,
                                         int32_t) {
   if (!PanicLogOn()) {
      return;
   }
   LogScope(scope);
   Pelion::Ref<Any> value(static_cast<Any*>(linkable));
   LogPanic("Linkable:\n%1", ValueArg(value));
   LogPanic("Type mis-match when resolving link. Expected %1 found %2", expectedType->GetName(),
            linkable->GetType()->GetName());
}

void CreateLinkResolver(Any* scope, LinkErrorHandler* handler, Pelion::Ref<LinkResolver>& out) {
   out = new LinkResolverImpl(scope, handler);
}

} // namespace Ostra
