// Data objects filled property by property as their elements end.
#include "ostra/soapParse/DataObjectContextHandler.h"

#include "ostra/Array.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataObject.h"
#include "ostra/DataObjectType.h"
#include "ostra/soapParse/TypedContextHandlerFactory.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"

namespace Ostra::SoapParse {

DataObjectContextHandler::DataObjectContextHandler(const Version* version, Type* type, bool isArray,
                                                   UnsetFieldList* unsetFields,
                                                   TypedContextHandlerFactory* factory)
    : TypedContextHandler(version, type, isArray, unsetFields), factory(factory),
      staticType(CheckedCast<DataObjectType>(type)), dynamicType(staticType) {
   if (isArray) {
      staticType->CreateArray(array);
   }
}

DataObjectContextHandler::~DataObjectContextHandler() {
   FreeOwnedHandlers();
}

void DataObjectContextHandler::ReleaseOwned(OwnedHandlers& out) {
   Release(child, out);
}

bool DataObjectContextHandler::SetXsiType(const std::string& value, std::string& error) {
   const size_t colon = value.rfind(':');
   const std::string name = colon == std::string::npos ? value : value.substr(colon + 1);
   if (name == staticType->GetWireName()) {
      dynamicType = staticType;
      return true;
   }
   Type* found = nullptr;
   try {
      found = factory->FindDynamicType(version, name, error);
   } catch (const Pelion::Exception&) {
      Pelion::FormatInto(error, "\nUnable to find specified dynamic type %1", name);
      return false;
   }
   if (found == nullptr ||
       (found->GetKind() != Kind::kDataObject && found->GetKind() != Kind::kFault)) {
      Pelion::FormatInto(error, "\nSpecified dynamic type %1 is not a DataObject type.", name);
      return false;
   }
   dynamicType = CheckedCast<DataObjectType>(found);
   if (!dynamicType->IsA(staticType)) {
      Pelion::FormatInto(error, "\nSpecified dynamic type %1 is not a %2.", name,
                         staticType->GetWireName());
      return false;
   }
   return true;
}

bool DataObjectContextHandler::StartContext(std::string&) {
   index = 0;
   Pelion::Ref<Any> created;
   dynamicType->Create(created);
   object = CheckedCast<DataObject>(created.Get());
   if (isArray) {
      CheckedCast<DataArrayBase>(array.Get())->GetElements().emplace_back(object.Get());
   }
   return true;
}

void DataObjectContextHandler::NoteUnset(const DataProperty* property) {
   if (unsetFields != nullptr) {
      unsetFields->emplace_back(property, static_cast<DataObject*>(object.Get()));
   }
}

bool DataObjectContextHandler::StorePending() {
   const bool stored = child->SetField(object.Get(), dynamicType->GetPropertyList()[index]);
   child.reset();
   childIgnored = false;
   return stored;
}

ContextHandler* DataObjectContextHandler::SelectContextHandler(const std::string& qualifiedName,
                                                               const std::string&,
                                                               const std::string& localName,
                                                               std::string& error) {
   const std::vector<DataProperty*>& properties = dynamicType->GetPropertyList();
   if (index >= properties.size()) {
      Pelion::FormatInto(error, "Tag %1 seen with no more properties expected.", qualifiedName);
      return nullptr;
   }
   if (child) {
      const DataProperty* pending = properties[index];
      // The ignored element stands for no property, so it never continues or repeats one.
      if (!childIgnored && localName == pending->GetName()) {
         if (pending->IsArray()) {
            return child.get();
         }
         if (StorePending()) {
            Pelion::FormatInto(error, "\nSingle property %1 provided multiple times",
                               pending->GetName());
            return nullptr;
         }
      } else if (StorePending()) {
         ++index;
      }
   }
   if (index == 0 && localName == "dynamicType") {
      child = std::make_unique<IgnoredDataContextHandler>();
      childIgnored = true;
      return child.get();
   }
   for (; index < properties.size(); ++index) {
      DataProperty* property = properties[index];
      if (localName == property->GetName()) {
         child = factory->CreateHandler(version, property->GetType(), false, false, unsetFields);
         if (!child) {
            Pelion::FormatInto(error, "\nNo handler found to parse field %1 of type %2, kind %3",
                               property->GetName(), property->GetType()->GetWireName(),
                               property->GetType()->GetKind());
            return nullptr;
         }
         return child.get();
      }
      if (property->IsOptional()) {
         continue;
      }
      if (property->IsVisibleIn(version)) {
         Pelion::FormatInto(error, "\nRequired property %1 is missing from data object of type %2",
                            property->GetName(), dynamicType->GetWireName());
         return nullptr;
      }
      NoteUnset(property);
   }
   Pelion::FormatInto(error, "\nUnexpected element tag \"%1\" seen", qualifiedName);
   return nullptr;
}

bool DataObjectContextHandler::EndContext(std::string& error) {
   if (child) {
      StorePending();
      ++index;
   }
   const std::vector<DataProperty*>& properties = dynamicType->GetPropertyList();
   bool complete = true;
   for (; index < properties.size(); ++index) {
      DataProperty* property = properties[index];
      if (property->IsOptional()) {
         continue;
      }
      if (property->IsVisibleIn(version)) {
         Pelion::FormatInto(error, "\nRequired property %1 is missing from data object of type %2",
                            property->GetName(), dynamicType->GetWireName());
         complete = false;
      } else {
         NoteUnset(property);
      }
   }
   if (isArray) {
      object = nullptr;
      dynamicType = staticType;
   }
   return complete;
}

void DataObjectContextHandler::AbortContext(std::string& error) {
   const std::vector<DataProperty*>& properties = dynamicType->GetPropertyList();
   if (child && index < properties.size()) {
      Pelion::FormatInto(error, "\nwhile parsing property \"%1\" of static type %2\n",
                         properties[index]->GetName(), properties[index]->GetType()->GetWireName());
   }
   Pelion::FormatInto(error, "\nwhile parsing serialized DataObject of type %1",
                      dynamicType->GetName());
}

void DataObjectContextHandler::GetResult(Pelion::Ref<Any>& out) {
   if (isArray) {
      out = array;
   } else {
      out = object.Get();
   }
}

bool DataObjectContextHandler::SetField(Any* target, const DataProperty* property) {
   property->SetObject(target, isArray ? array.Get() : static_cast<Any*>(object.Get()));
   return true;
}

} // namespace Ostra::SoapParse
