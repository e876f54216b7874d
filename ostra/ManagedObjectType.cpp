// Managed types, their methods and property getters, built from their descriptors.
#include "ostra/ManagedObjectType.h"

#include "ostra/DataFieldImpl.h"
#include "ostra/DataObjectType.h"
#include "ostra/ManagedObject.h"
#include "ostra/MoRef.h"
#include "ostra/TypeImpl.h"
#include "ostra/TypeMap.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <unordered_map>

namespace Ostra {

namespace {

class ManagedPropertyImpl;

const char kTaskSuffix[] = "_Task";

class ManagedMethodImpl final : public ManagedMethod, public Pelion::ObjectImpl {
public:
   // An ordinary method from its record.
   ManagedMethodImpl(ManagedObjectType* declaring, const MethodRecord& record, InvokeFn dispatch,
                     int32_t slot)
       : declaring(declaring), name(record.name), wireName(record.wireName),
         privilege(record.privilege != nullptr ? record.privilege : ""),
         task((record.flags & MethodFlag::kTask) != 0),
         flag8((record.flags & MethodFlag::kFlag8) != 0), slot(slot), faultRecords(record.faults),
         dispatch(dispatch), fullName(declaring->GetName() + "." + name),
         version(Ostra::GetVersion(record.version)) {
      if (record.typePrivileges != nullptr) {
         typePrivileges = std::make_unique<std::unordered_map<std::string, std::string>>(10);
         typePrivileges->max_load_factor(1.0f);
         for (const TypePrivilege* p = record.typePrivileges; p->type != nullptr; ++p) {
            (*typePrivileges)[p->type] = p->privilege != nullptr ? p->privilege : "";
         }
      }
      for (const ParameterRecord* p = record.parameters; p != nullptr && p->name != nullptr; ++p) {
         parameters.push_back(std::make_unique<DataFieldImpl>(*p));
         parameterView.push_back(parameters.back().get());
      }
      if (record.result.type != nullptr) {
         result = std::make_unique<DataFieldImpl>(record.result);
      }
   }

   // The getter of a property; its result is a field made from the property record.
   ManagedMethodImpl(ManagedObjectType* declaring, ManagedProperty* property,
                     const PropertyRecord& record, const std::string& getterName, InvokeFn dispatch,
                     int32_t slot)
       : declaring(declaring), property(property), name(getterName), wireName(getterName),
         privilege(record.privilege != nullptr ? record.privilege : ""), slot(slot),
         dispatch(dispatch), fullName(declaring->GetName() + "." + name),
         version(Ostra::GetVersion(record.version)),
         result(std::make_unique<DataFieldImpl>(
             ParameterRecord{"result", nullptr, record.type, record.flags, record.version})) {}

   ManagedObjectType* GetDeclaringType() const override { return declaring; }
   const std::string& GetName() const override { return name; }
   const std::string& GetFullName() const override { return fullName; }
   const std::string& GetWireName() const override { return wireName; }
   const std::string& GetPrivilege(const Type* targetType) const override {
      if (typePrivileges != nullptr && targetType != nullptr) {
         auto it = typePrivileges->find(targetType->GetName());
         if (it != typePrivileges->end()) {
            return it->second;
         }
      }
      return privilege;
   }
   ManagedProperty* GetProperty() const override { return property; }
   const std::vector<const DataField*>& GetParameters() const override { return parameterView; }
   const DataField* GetResult() const override { return result.get(); }

   // The fault types are looked up on first use; racing callers discard all but one vector.
   void GetFaults(std::vector<DataObjectType*>& out) const override {
      const std::vector<DataObjectType*>* list = faults.load(std::memory_order_acquire);
      if (list == nullptr) {
         auto made = std::make_unique<std::vector<DataObjectType*>>();
         for (const TypeRecord* const* f = faultRecords; f != nullptr && *f != nullptr; ++f) {
            Type* type = GetTypeMap()->LookupType((*f)->name);
            auto* dataType = dynamic_cast<DataObjectType*>(type);
            if (dataType == nullptr) {
               Pelion::TypeMismatchException::Throw(typeid(DataObjectType), typeid(*type));
            }
            made->push_back(dataType);
         }
         if (faults.compare_exchange_strong(list, made.get(), std::memory_order_acq_rel)) {
            list = made.release();
         }
      }
      out = *list;
   }

   bool IsTask() const override { return task; }
   bool HasFlag8() const override { return flag8; }
   void Invoke(ManagedObject* target, const Arguments& arguments, Pelion::Ref<Any>& out) override {
      if (auto* mixin = dynamic_cast<InvokeMixin*>(target)) {
         mixin->Invoke(this, arguments, out);
         return;
      }
      InvokeDirect(target, arguments, out);
   }
   Version* GetVersion() const override { return version; }
   bool IsVisibleIn(const Version* peer) const override { return peer->IsCompatible(version); }
   Type* GetTaskType() const override { return version->GetTaskType(); }
   int32_t GetIndex() const override { return hierarchyIndex; }
   void SetIndex(int32_t index) override { hierarchyIndex = index; }
   void InvokeDirect(ManagedObject* target, const Arguments& arguments,
                     Pelion::Ref<Any>& out) override {
      if (dispatch == nullptr) {
         throw Pelion::NotSupportedException();
      }
      dispatch(target, slot, arguments, out);
   }

   ~ManagedMethodImpl() override { delete faults.load(); }

private:
   ManagedObjectType* declaring;
   ManagedProperty* property = nullptr;
   std::string name;
   std::string wireName;
   std::string privilege;
   bool task = false;
   bool flag8 = false;
   int32_t slot;
   int32_t hierarchyIndex = -1;
   std::unique_ptr<std::unordered_map<std::string, std::string>> typePrivileges;
   const TypeRecord* const* faultRecords = nullptr;
   std::vector<std::unique_ptr<DataFieldImpl>> parameters;
   std::vector<const DataField*> parameterView;
   InvokeFn dispatch;
   std::string fullName;
   Version* version;
   std::unique_ptr<DataFieldImpl> result;
   mutable std::atomic<const std::vector<DataObjectType*>*> faults{nullptr};
};

std::string GetterName(const PropertyRecord& record) {
   std::string tail = record.name;
   if (!tail.empty()) {
      tail[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(tail[0])));
   }
   bool boolean = record.type != nullptr && record.type->kind == Kind::kBoolean;
   return (boolean ? "Is" : "Get") + tail;
}

class ManagedPropertyImpl final : public DataFieldBase<ManagedProperty> {
public:
   ManagedPropertyImpl(ManagedObjectType* declaring, const PropertyRecord& record,
                       InvokeFn dispatch, int32_t slot)
       : DataFieldBase<ManagedProperty>(ReadOnly(record)), declaring(declaring),
         getter(
             new ManagedMethodImpl(declaring, this, record, GetterName(record), dispatch, slot)) {}

   ManagedObjectType* GetDeclaringType() const override { return declaring; }
   ManagedMethod* GetGetter() const override { return getter.Get(); }
   int32_t GetIndex() const override { return index; }
   void SetIndex(int32_t value) override { index = value; }

private:
   static const PropertyRecord& ReadOnly(const PropertyRecord& record) {
      if ((record.flags & FieldFlag::kReadOnly) == 0) {
         throw Pelion::TypeMismatchException("Managed properties must be read-only");
      }
      return record;
   }

   ManagedObjectType* declaring;
   Pelion::Ref<ManagedMethod> getter;
   int32_t index = -1;
};

class ManagedObjectTypeImpl final : public TypeImpl<ManagedObjectType>, public FinishableType {
public:
   explicit ManagedObjectTypeImpl(const ManagedDescriptor& descriptor)
       : TypeImpl<ManagedObjectType>(*descriptor.type), descriptor(descriptor),
         propertyIndex(descriptor.propertyIndex) {
      int32_t slot = 0;
      for (const MethodRecord* m = descriptor.methods; m != nullptr && m->name != nullptr; ++m) {
         Pelion::Ref<ManagedMethod> method(
             new ManagedMethodImpl(this, *m, descriptor.invoke, slot));
         method->SetIndex(slot);
         members[method->GetName()] = method;
         if (descriptor.slots != nullptr) {
            descriptor.slots[slot] = method.Get();
         }
         ++slot;
         ++ownMethodCount;
      }
      for (const PropertyRecord* p = descriptor.properties; p != nullptr && p->name != nullptr;
           ++p) {
         owned.push_back(std::make_unique<ManagedPropertyImpl>(this, *p, descriptor.invoke, slot));
         ManagedPropertyImpl* property = owned.back().get();
         ownProperties.push_back(property);
         members[property->GetGetter()->GetName()] = property->GetGetter();
         if (descriptor.slots != nullptr) {
            descriptor.slots[slot] = property->GetGetter();
         }
         ++slot;
      }
      properties = ownProperties;
      for (size_t i = 0; i < properties.size(); ++i) {
         properties[i]->SetIndex(static_cast<int32_t>(i));
      }
   }

   Type* GetBaseType() const override { return base; }

   ManagedProperty* FindProperty(const std::string& name) const override {
      if (propertyIndex != nullptr) {
         int32_t at = propertyIndex(name.data(), name.size());
         return at >= 0 && static_cast<size_t>(at) < properties.size() ? properties[at] : nullptr;
      }
      for (ManagedProperty* property : properties) {
         if (property->GetName() == name) {
            return property;
         }
      }
      return nullptr;
   }
   Pelion::Ref<ManagedMethod> FindMember(const std::string& name) const override {
      auto it = members.find(name);
      return it == members.end() ? nullptr : it->second;
   }
   Pelion::Ref<ManagedMethod> FindMethod(const std::string& wireName) const override {
      bool plainTaskNames = GetVersion() != nullptr && GetVersion()->GetSecondFlag();
      for (const auto& [name, method] : members) {
         if (method->GetProperty() != nullptr) {
            continue;
         }
         const std::string& wire = method->GetWireName();
         if (wire == wireName) {
            return method;
         }
         size_t suffix = sizeof(kTaskSuffix) - 1;
         if (plainTaskNames && method->IsTask() && wire.size() == wireName.size() + suffix &&
             wire.compare(wireName.size(), suffix, kTaskSuffix) == 0 &&
             wire.compare(0, wireName.size(), wireName) == 0) {
            return method;
         }
      }
      return nullptr;
   }
   void GetProperties(std::vector<ManagedProperty*>& out) const override { out = properties; }
   int32_t GetPropertyCount() const override { return static_cast<int32_t>(properties.size()); }
   void GetMethods(std::vector<ManagedMethod*>& out, bool inherited) const override {
      int32_t offset = inherited ? 0 : baseMethodCount;
      out.assign(inherited ? baseMethodCount + ownMethodCount : ownMethodCount, nullptr);
      for (const auto& [name, method] : members) {
         if (method->GetProperty() != nullptr) {
            continue;
         }
         int32_t at = method->GetIndex() - offset;
         if (at >= 0 && static_cast<size_t>(at) < out.size()) {
            out[at] = method.Get();
         }
      }
   }
   bool IsA(const Type* type) const override {
      for (const Type* t = this; t != nullptr; t = t->GetBaseType()) {
         if (t == type) {
            return true;
         }
      }
      return false;
   }
   void CreateStub(const std::string& id, StubAdapter* adapter,
                   Pelion::Ref<ManagedObject>& out) const override {
      CreateStub(id, adapter, nullptr, out);
   }
   void CreateStub(const std::string& id, StubAdapter* adapter, RequestContext* context,
                   Pelion::Ref<ManagedObject>& out) const override {
      Pelion::Ref<MoRef> reference = MoRef::Create(const_cast<ManagedObjectTypeImpl*>(this), id);
      CreateStub(reference.Get(), adapter, context, out);
   }
   void CreateStub(MoRef* reference, StubAdapter* adapter, RequestContext* context,
                   Pelion::Ref<ManagedObject>& out) const override {
      if (descriptor.createStub == nullptr) {
         throw Pelion::NotSupportedException();
      }
      out = descriptor.createStub(reference, adapter, context);
   }

   void Finish() override {
      if (finished) {
         return;
      }
      if (descriptor.base != nullptr) {
         Type* found = FindRegisteredType(descriptor.base->name);
         auto* baseType = dynamic_cast<ManagedObjectTypeImpl*>(found);
         if (baseType == nullptr) {
            throw Pelion::TypeMismatchException(found->GetName());
         }
         baseType->Finish();
         base = baseType;
         baseMethodCount = baseType->baseMethodCount + baseType->ownMethodCount;
         for (const auto& [name, method] : members) {
            if (method->GetProperty() == nullptr) {
               method->SetIndex(method->GetIndex() + baseMethodCount);
            }
         }
         members.insert(baseType->members.begin(), baseType->members.end());
         InheritProperties(*baseType);
      }
      finished = true;
   }

private:
   void InheritProperties(const ManagedObjectTypeImpl& baseType) {
      if (ownProperties.empty()) {
         properties = baseType.properties;
         propertyIndex = baseType.propertyIndex;
         return;
      }
      properties = baseType.properties;
      for (ManagedProperty* own : ownProperties) {
         ManagedProperty* replaced = baseType.FindProperty(own->GetName());
         if (replaced != nullptr) {
            properties[replaced->GetIndex()] = own;
            own->SetIndex(replaced->GetIndex());
         } else {
            own->SetIndex(static_cast<int32_t>(properties.size()));
            properties.push_back(own);
         }
      }
   }

   const ManagedDescriptor& descriptor;
   PropertyIndexFn propertyIndex;
   ManagedObjectTypeImpl* base = nullptr;
   std::map<std::string, Pelion::Ref<ManagedMethod>> members;
   std::vector<ManagedProperty*> properties;
   std::vector<ManagedProperty*> ownProperties;
   std::vector<std::unique_ptr<ManagedPropertyImpl>> owned;
   int32_t ownMethodCount = 0;
   int32_t baseMethodCount = 0;
   bool finished = false;
};

} // namespace

ManagedObjectType* CreateManagedObjectType(const ManagedDescriptor& descriptor) {
   auto* type = new ManagedObjectTypeImpl(descriptor);
   if (IsTypeMapFinished()) {
      type->Finish();
   }
   return type;
}

} // namespace Ostra
