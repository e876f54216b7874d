// Managed-object types, their methods and their read-only properties.
#pragma once

#include "ostra/DataField.h"
#include "ostra/Type.h"
#include "ostra/TypeRecords.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Ostra {

class DataObjectType;
class ManagedObject;
class ManagedObjectType;
class ManagedProperty;

// Made at start-up and held by its type for the life of the process.
class ManagedMethod : public virtual Pelion::Object {
public:
   virtual ManagedObjectType* GetDeclaringType() const = 0;
   virtual const std::string& GetName() const = 0;
   // The declaring type's name, ".", the method name.
   virtual const std::string& GetFullName() const = 0;
   virtual const std::string& GetWireName() const = 0;
   // The per-type privilege listed for `targetType`, else the method's own (empty if none).
   virtual const std::string& GetPrivilege(const Type* targetType) const = 0;
   // The property a getter reads; null for ordinary methods.
   virtual ManagedProperty* GetProperty() const = 0;
   virtual const std::vector<const DataField*>& GetParameters() const = 0;
   // Null when the method returns nothing.
   virtual const DataField* GetResult() const = 0;
   virtual void GetFaults(std::vector<DataObjectType*>& out) const = 0;
   virtual bool IsTask() const = 0;
   virtual bool HasFlag8() const = 0;
   // Through the target's InvokeMixin when it has one, else the generated dispatcher.
   virtual void Invoke(ManagedObject* target, const Arguments& arguments,
                       Pelion::Ref<Any>& result) = 0;
   virtual Version* GetVersion() const = 0;
   virtual bool IsVisibleIn(const Version* version) const = 0;
   // The task type of the method's version.
   virtual Type* GetTaskType() const = 0;
   // Position among all methods of the type hierarchy, base methods first.
   virtual int32_t GetIndex() const = 0;
   virtual void SetIndex(int32_t index) = 0;
   virtual void InvokeDirect(ManagedObject* target, const Arguments& arguments,
                             Pelion::Ref<Any>& result) = 0;
};

class ManagedProperty : public DataField {
public:
   virtual ManagedObjectType* GetDeclaringType() const = 0;
   virtual ManagedMethod* GetGetter() const = 0;
   // Position in the type's full property list, -1 until the type is finished.
   virtual int32_t GetIndex() const = 0;
   virtual void SetIndex(int32_t index) = 0;
};

class ManagedObjectType : public Type {
public:
   virtual ManagedProperty* FindProperty(const std::string& name) const = 0;
   // An ordinary method or a property getter by name; null when none.
   virtual Pelion::Ref<ManagedMethod> FindMember(const std::string& name) const = 0;
   // An ordinary method by wire name (a task also without "_Task" where the version allows).
   virtual Pelion::Ref<ManagedMethod> FindMethod(const std::string& wireName) const = 0;
   // Replaces `out` with the properties, inherited first.
   virtual void GetProperties(std::vector<ManagedProperty*>& out) const = 0;
   virtual int32_t GetPropertyCount() const = 0;
   // By hierarchy index; only this type's own methods, from 0, when not `inherited`.
   virtual void GetMethods(std::vector<ManagedMethod*>& out, bool inherited) const = 0;
   virtual bool IsA(const Type* type) const = 0;
   virtual void CreateStub(const std::string& id, StubAdapter* adapter,
                           Pelion::Ref<ManagedObject>& out) const = 0;
   virtual void CreateStub(const std::string& id, StubAdapter* adapter, RequestContext* context,
                           Pelion::Ref<ManagedObject>& out) const = 0;
   // NotSupportedException when the package supplies no stubs.
   virtual void CreateStub(MoRef* reference, StubAdapter* adapter, RequestContext* context,
                           Pelion::Ref<ManagedObject>& out) const = 0;
};

// The factory registration callbacks use for each managed type. TypeMismatchException
// "Managed properties must be read-only" for a writable property.
ManagedObjectType* CreateManagedObjectType(const ManagedDescriptor& descriptor);

} // namespace Ostra
