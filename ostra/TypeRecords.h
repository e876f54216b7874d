// The constant records through which generated packages describe their types.
#pragma once

#include "pelion/core/Ref.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ostra {

class Any;
class Collection;
class DataArrayBase;
class EnumType;
class ManagedMethod;
class ManagedObject;
class MoRef;
class RequestContext;
class StubAdapter;
class Type;

// Field flags of property, parameter and result records.
namespace FieldFlag {
constexpr int32_t kArray = 0x1;
constexpr int32_t kOptional = 0x2;
constexpr int32_t kReadOnly = 0x4;
constexpr int32_t kLinkable = 0x10;
constexpr int32_t kLink = 0x20;
constexpr int32_t kFlag6 = 0x40;
constexpr int32_t kFlag7 = 0x80;
constexpr int32_t kFlag8 = 0x100;
constexpr int32_t kSecret = 0x200;
constexpr int32_t kFlag10 = 0x400;
} // namespace FieldFlag

// Method flags.
namespace MethodFlag {
constexpr int32_t kTask = 0x1;
constexpr int32_t kFlag8 = 0x100;
} // namespace MethodFlag

struct TypeRecord {
   int32_t kind;
   const char* name; // full dotted name
   const char* wireName;
   const char* version; // name of the version record in which the type first exists
};

// Tables end with a record whose name is null.
struct PropertyRecord {
   const char* name;
   const char* privilege;  // or null
   const char* auxiliary;  // or null
   const TypeRecord* type; // the element type for arrays
   int32_t flags;
   const char* version;
};

// A method parameter or result ("result", type null for none).
struct ParameterRecord {
   const char* name;
   const char* privilege;
   const TypeRecord* type;
   int32_t flags;
   const char* version;
};

// The field functions take the position of the property among the type's own records. Get
// and set pass the plain value (the byte for an optional boolean, the 32-bit ordinal for an
// enumeration) or, for object, array and anyType fields, a Pelion::Ref<Any>; swap passes a
// variable of the member's own storage (Pelion::Optional<T> for optional values), except that
// object and array fields again use a Pelion::Ref<Any>.
using GetFieldFn = void (*)(Any* object, int32_t index, void* out);
using GetFieldPointerFn = const void* (*)(const Any* object, int32_t index);
using SetFieldFn = void (*)(Any* object, int32_t index, const void* value);
using SwapFieldFn = void (*)(Any* object, int32_t index, void* other);
using IsFieldSetFn = bool (*)(const Any* object, int32_t index);
using ResetFieldFn = void (*)(Any* object, int32_t index);
using CreateFn = Any* (*)();
using CreateArrayFn = DataArrayBase* (*)();

struct DataDescriptor {
   const TypeRecord* type;
   const TypeRecord* base; // null only for nalva.DataObject
   const PropertyRecord* properties;
   GetFieldFn getField;
   GetFieldPointerFn getFieldPointer;
   SetFieldFn setField;
   SwapFieldFn swapField;
   IsFieldSetFn isFieldSet;
   ResetFieldFn resetField;
   CreateFn create; // null for abstract types
   CreateArrayFn createArray;
   int32_t dynamicProperty; // nonzero: the first record is the dynamicProperty field
};

struct TypePrivilege {
   const char* type; // full name of a managed type; null ends the table
   const char* privilege;
};

struct MethodRecord {
   const char* name;
   const char* wireName;
   const char* privilege;               // or "dynamic", or null
   const TypePrivilege* typePrivileges; // or null
   ParameterRecord result;
   const ParameterRecord* parameters;
   const TypeRecord* const* faults; // null-terminated
   int32_t flags;
   const char* version;
};

using Arguments = std::vector<Pelion::Ref<Any>>;
using PropertyIndexFn = int32_t (*)(const char* name, size_t length);
using InvokeFn = void (*)(ManagedObject* target, int32_t slot, const Arguments& arguments,
                          Pelion::Ref<Any>& result);
using StubFactoryFn = ManagedObject* (*)(MoRef* reference, StubAdapter* adapter,
                                         RequestContext* context);

struct ManagedDescriptor {
   const TypeRecord* type;
   const TypeRecord* base; // null only for nalva.ManagedObject
   const PropertyRecord* properties;
   const MethodRecord* methods;
   PropertyIndexFn propertyIndex;
   InvokeFn invoke;
   StubFactoryFn createStub; // null until a package supplies stubs
   ManagedMethod** slots;    // one per method record, then one per property record
};

struct EnumDescriptor {
   const TypeRecord* type;
   const char* const* names; // null-terminated, in ordinal order
};

// The five conversions generated for each enumeration.
struct EnumFunctions {
   int32_t (*ordinalOf)(const Any* value);
   Any* (*box)(int32_t ordinal);
   Collection* (*toNames)(const Any* values, const EnumType* type);
   Collection* (*fromNames)(const Any* names, const EnumType* type);
   Collection* (*createArray)();
};

struct VersionRecord {
   const char* name;
   const char* ns; // written "urn:" + ns; empty for the core packages
   const char* versionId;
   const char* taskType;
   const char* fallbackNs;
   uint8_t namespaceDefault;
   uint8_t taskName; // method lookup also accepts a task's wire name without "_Task"
};

struct CompatibilityPair {
   const char* newer;
   const char* older;
};

struct PackageRecord {
   const char* const* dependencies;
   int32_t dependencyCount;
   const VersionRecord* versions;
   int32_t versionCount;
   const CompatibilityPair* pairs;
   int32_t pairCount;
};

} // namespace Ostra
