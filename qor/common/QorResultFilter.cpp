// The result filter: configured defaults for properties that parsed data objects lack.
#include "qor/common/QorResultFilter.h"

#include "gen/tovan/Datastore/Info.h"
#include "gen/tovan/host/DiskBlockInfo.h"
#include "gen/tovan/vm/ConfigOptionDescriptor.h"
#include "ostra/Any.h"
#include "ostra/Array.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataObject.h"
#include "ostra/DataObjectType.h"
#include "ostra/Primitive.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/soapParse/DeserializeSoapXml.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/Reader.h"
#include "pelion/core/SystemFactory.h"
#include "qor/common/QorDirectories.h"
#include "qor/common/QorLoggers.h"

#include <exception>
#include <mutex>

namespace {

using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;

// The type half of each table key is looked up in this version, and the property descriptors found
// there become the keys of the defaults map.
constexpr char kTableVersion[] = "tovan.version.version11";

// Guards the reference behind Installed(), which Init replaces and Get copies. It does not need to
// cover the filter's own table, because that table is filled in the constructor, before the filter
// is installed.
std::mutex installedLock;
// The static inside the function is created on first use, so it does not depend on the
// initialisation order of other globals. The bare reference it hands out may be touched only while
// installedLock is held.
Ref<QorResultFilter>& Installed() {
   static Ref<QorResultFilter> installed;
   return installed;
}

Pelion::Service::Logger* FilterLogger() {
   return QorGetModuleLogger("qorResultFilter");
}

// The data-object type of that wire name in the table's version, or null.
Ostra::DataObjectType* FindDataType(const std::string& name) {
   // A NotFoundException becomes null here, and so does a type that exists but is not a data
   // object type. The constructor therefore needs one null test for both, and one bad key does not
   // abort the load.
   try {
      return dynamic_cast<Ostra::DataObjectType*>(Ostra::GetVersion(kTableVersion)->FindType(name));
   } catch (const Pelion::NotFoundException&) {
      return nullptr;
   }
}

// Compares type descriptors for identity, so an object of a derived type does not match. A match
// is what justifies the static_casts in ComputeDefault.
bool IsExactly(const Ostra::DataObject* object, Ostra::Type* type) {
   return object->GetType() == type;
}

} // namespace

bool QorResultFilter::Init() {
   Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
   try {
      // The file is read and parsed before the lock is taken, so a slow load does not hold up Get,
      // and a constructor that throws leaves the installed filter as it was.
      Ref<QorResultFilter> filter(new QorResultFilter());
      std::lock_guard<std::mutex> hold(installedLock);
      Installed() = filter;
      return true;
   } catch (const std::exception& e) {
      if (logger->level >= kLogError) {
         Pelion::Service::Log(logger, kLogError, "QorResultFilter::Init threw %1", e.what());
      }
      return false;
   }
}

Ref<QorResultFilter> QorResultFilter::Get() {
   // The returned reference is copied while the lock is still held, since the guard is destroyed
   // after the return value is built. A concurrent Init cannot replace the reference in the middle
   // of the copy.
   std::lock_guard<std::mutex> hold(installedLock);
   return Installed();
}

QorResultFilter::QorResultFilter() {
   Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
   // The file name is appended without a separator, so the directory string has to end with one.
   const std::string path = Qord_GetInstallDirectory() + "qorResultFilter.xml";
   if (logger->level >= kLogInfo) {
      Pelion::Service::Log(logger, kLogInfo, "Looking for qor result filter at %1", path);
   }
   Ref<Pelion::Reader> reader;
   Pelion::System::GetSystemFactory()->CreateFileReader(path, reader);
   Ref<Ostra::Any> table;
   Ostra::DeserializeSoapXml(*reader, table, nullptr, nullptr, nullptr);
   auto* entries = dynamic_cast<Ostra::DataArrayBase*>(table.Get());
   // The null test must come first because the other two read the array. It also covers a value
   // that is not an array at all, for which the cast above gives null.
   if (entries == nullptr || entries->GetElementType() != Ostra::GetType<Ostra::KeyAnyValue>() ||
       entries->GetLength() == 0) {
      throw Pelion::NotInitializedException("Cannot read table from file");
   }
   for (const Ref<Ostra::Any>& element : entries->GetElements()) {
      auto* entry = dynamic_cast<Ostra::KeyAnyValue*>(element.Get());
      if (entry == nullptr) {
         continue;
      }
      const std::string& key = entry->GetKey();
      // Splits at the first slash: "A/b" gives type "A" and property "b", and "A/b/c" gives
      // property "b/c". Without a slash the whole key is taken as the type name and the property
      // name is empty.
      const size_t slash = key.find('/');
      const std::string typeName = key.substr(0, slash);
      const std::string propertyName = slash == std::string::npos ? "" : key.substr(slash + 1);
      Ostra::DataObjectType* type = FindDataType(typeName);
      Ostra::DataProperty* property = type == nullptr ? nullptr : type->FindProperty(propertyName);
      if (property == nullptr) {
         // Nothing to attach the value to; the rest of the table still counts.
         if (logger->level >= kLogError) {
            Pelion::Service::Log(logger, kLogError,
                                 "[QorResultFilter] No property %1/%2 for the default", typeName,
                                 propertyName);
         }
         continue;
      }
      // The map is keyed by descriptor pointer, not by name. When two entries resolve to the same
      // property, the later one in the file wins.
      defaults[property] = entry->GetValue();
      if (logger->level >= kLogVerbose) {
         Pelion::Service::Log(logger, kLogVerbose, "Found default value for property %1/%2",
                              typeName, propertyName);
      }
   }
}

QorResultFilter::~QorResultFilter() = default;

void QorResultFilter::Filter(Ostra::ManagedMethod*, Ostra::Any*,
                             const Ostra::UnsetFieldList& unsetFields, Ostra::StubAdapter*) {
   // Pairs are handled in list order and independently of each other. If one throws, defaults
   // already set on earlier objects stay set and the rest of the list is not visited.
   for (const auto& [property, object] : unsetFields) {
      Ref<Ostra::Any> value = ComputeDefault(property, object.Get());
      // No default means the property is left unset, which is not an error at this point.
      if (!value) {
         continue;
      }
      try {
         // The table can give a type name as a plain string, but such a property needs a TypeName
         // value, so the string is wrapped first. The conversion sits inside the try block so that
         // a Pelion exception from it is logged with the property's name too.
         if (property->GetType()->GetKind() == Ostra::Kind::kTypeName &&
             value->GetType() != Ostra::GetType<Ostra::TypeName>()) {
            value = Ostra::Primitive<Ostra::TypeName>::Create(
                Ostra::CheckedCast<Ostra::Primitive<std::string>>(value.Get())->GetValue());
         }
         property->SetValue(object.Get(), value.Get());
      } catch (const Pelion::Exception&) {
         Pelion::Service::Logger* logger = FilterLogger();
         if (logger->level >= kLogError) {
            Pelion::Service::Log(logger, kLogError,
                                 "[QorResultFilter] Error when setting property %1 on %2",
                                 property->GetName(), object->GetType()->GetName());
         }
         throw;
      }
   }
}

Ref<Ostra::Any> QorResultFilter::ComputeDefault(const Ostra::DataProperty* property,
                                                Ostra::DataObject* object) const {
   const std::string& name = property->GetName();
   // The special cases take their value from the object itself and come before the table. If the
   // name matches but the type does not, control falls through to the table lookup.
   if (name == "mapLength" && IsExactly(object, Ostra::GetType<Tovan::Host::DiskBlockInfo>())) {
      return Ostra::Primitive<long long>::Create(
          static_cast<Tovan::Host::DiskBlockInfo*>(object)->GetSizeProperty());
   }
   if (name == "upgradeSupported" &&
       IsExactly(object, Ostra::GetType<Tovan::Vm::ConfigOptionDescriptor>())) {
      return Ref<Ostra::Any>(Ostra::GetBoxedBool(
          static_cast<Tovan::Vm::ConfigOptionDescriptor*>(object)->GetDefaultConfigOption()));
   }
   // Here dynamic_cast also accepts types derived from the datastore info, unlike the exact match
   // of the two cases above.
   if (name == "maxMemoryFileSize") {
      if (auto* info = dynamic_cast<Tovan::Datastore::Info*>(object)) {
         return Ostra::Primitive<long long>::Create(info->GetMaxFileSize());
      }
   }
   // Starts at the property itself and then tries the property of the same name on each base type
   // in turn. If the table has a default for p on A and the object is a B derived from A, the
   // first lookup misses, the step to A finds it, and the nearest entry wins.
   const Ostra::DataProperty* step = property;
   for (Ostra::Type* type = object->GetType();;) {
      auto found = defaults.find(step);
      if (found != defaults.end()) {
         // The value is cloned so that objects do not share the table's instance, where a change
         // made through one would show in the others. An entry stored without a value ends the
         // search with no default, even if a base type has one.
         return found->second ? Ref<Ostra::Any>(found->second->Clone()) : Ref<Ostra::Any>();
      }
      type = type->GetBaseType();
      auto* dataType = dynamic_cast<Ostra::DataObjectType*>(type);
      // Past the top of the hierarchy, or at a base that is not a data object type, the cast gives
      // null. That makes step null and ends the loop.
      step = dataType == nullptr ? nullptr : dataType->FindProperty(name);
      if (step == nullptr) {
         Pelion::Service::Logger* logger = FilterLogger();
         if (logger->level >= kLogError) {
            Pelion::Service::Log(logger, kLogError, "[QorResultFilter] Property %1,%2 not found",
                                 type == nullptr ? object->GetType()->GetName() : type->GetName(),
                                 name);
         }
         return Ref<Ostra::Any>();
      }
   }
}
