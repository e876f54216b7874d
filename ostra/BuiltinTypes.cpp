// The built-in type records, their slots and the shared boolean boxes.
#include "ostra/BuiltinTypes.h"

#include "ostra/Array.h"
#include "ostra/DataObjectType.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/NoFields.h"
#include "ostra/Primitive.h"
#include "ostra/TypeImpl.h"

namespace Ostra {

namespace {

// Holds one table of type pointers, `slots`, that CreateBuiltinTypes fills and the GetType
// specialisations read by fixed index. The plain records take the first 16 places in table order,
// and the managed object, data object and two fault types follow them. A getter returns null until
// CreateBuiltinTypes has run, so that call comes first in any start-up sequence. The two boolean
// boxes are separate from this table and exist without it.
const char kVersion0[] = "nalva.version.version0";
const char kVersion2[] = "nalva.version.version2";

// The position of a row is its slot number, and the getters below use those numbers as literals:
// row 3 is "int", so GetType<int> returns slots[3]. Inserting, removing or moving a row shifts the
// later types under the wrong getters unless the literals change with it.
const TypeRecord kPlainRecords[] = {
    {Kind::kBoolean, "boolean", "boolean", kVersion0},
    {Kind::kByte, "byte", "byte", kVersion0},
    {Kind::kShort, "short", "short", kVersion0},
    {Kind::kInt, "int", "int", kVersion0},
    {Kind::kLong, "long", "long", kVersion0},
    {Kind::kFloat, "float", "float", kVersion0},
    {Kind::kDouble, "double", "double", kVersion0},
    {Kind::kString, "string", "string", kVersion0},
    {Kind::kDateTime, "nalva.DateTime", "dateTime", kVersion0},
    {Kind::kUri, "nalva.URI", "anyURI", kVersion2},
    {Kind::kBinary, "nalva.Binary", "base64Binary", kVersion2},
    {Kind::kTypeName, "nalva.TypeName", "string", kVersion0},
    {Kind::kMethodName, "nalva.MethodName", "string", kVersion0},
    {Kind::kPropertyPath, "nalva.PropertyPath", "string", kVersion0},
    {Kind::kAny, "anyType", "anyType", kVersion0},
    {Kind::kManagedObject, "ManagedObjectReference", "ManagedObjectReference", kVersion0},
};
constexpr size_t kPlainCount = sizeof(kPlainRecords) / sizeof(kPlainRecords[0]);

// Continues the numbering after the plain rows: with 16 rows, kManagedObjectSlot is 16,
// kRuntimeFaultSlot is 19 and kSlotCount is 20.
enum Slot : size_t {
   kManagedObjectSlot = kPlainCount,
   kDataObjectSlot,
   kMethodFaultSlot,
   kRuntimeFaultSlot,
   kSlotCount
};

// The static initialiser makes the entries null before any code runs.
Type* slots[kSlotCount] = {};

// Shares its kind with the "ManagedObjectReference" row of the plain table, but is another type:
// that row answers for MoRef, this record for ManagedObject.
const TypeRecord kManagedObjectRecord{Kind::kManagedObject, "nalva.ManagedObject", "ManagedObject",
                                      kVersion0};
const ManagedDescriptor kManagedObjectDescriptor{
    &kManagedObjectRecord, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

const TypeRecord kDataObjectRecord{Kind::kDataObject, "nalva.DataObject", "DataObject", kVersion0};
DataArrayBase* CreateDataObjectArray() {
   return new DataArray<DataObject>();
}
// DataObject declares no fields of its own, so the field accessors are the NoFields ones.
const DataDescriptor kDataObjectDescriptor{&kDataObjectRecord,
                                           nullptr,
                                           nullptr,
                                           &NoFields::Get,
                                           &NoFields::GetPointer,
                                           &NoFields::Set,
                                           &NoFields::Swap,
                                           &NoFields::IsSet,
                                           &NoFields::Reset,
                                           nullptr,
                                           &CreateDataObjectArray,
                                           0};

// Boxes alive from load time until exit: reading a boolean field never allocates.
Any* BoxOnce(bool value) {
   Any* box = new Primitive<bool>(value);
   // This extra reference is never given back, so callers that pair their own IncRef and release
   // cannot bring the count to zero.
   box->IncRef();
   return box;
}
Any* const kTrue = BoxOnce(true);
Any* const kFalse = BoxOnce(false);

} // namespace

// Callers share the two boxes, so equal values give the same pointer and a box must not be altered
// through it.
Any* GetBoxedBool(bool value) {
   return value ? kTrue : kFalse;
}

// Each call allocates a new set of types and replaces the pointers in the slots, so it belongs to
// a single bootstrap step. The returned vector repeats the slots in slot order.
std::vector<Type*> CreateBuiltinTypes() {
   std::vector<Type*> types;
   for (size_t i = 0; i < kPlainCount; ++i) {
      slots[i] = new PlainType(kPlainRecords[i]);
   }
   slots[kManagedObjectSlot] = CreateManagedObjectType(kManagedObjectDescriptor);
   slots[kDataObjectSlot] = CreateDataObjectType(kDataObjectDescriptor);
   slots[kMethodFaultSlot] = CreateDataObjectType(GetMethodFaultDescriptor());
   slots[kRuntimeFaultSlot] = CreateDataObjectType(GetRuntimeFaultDescriptor());
   types.assign(slots, slots + kSlotCount);
   return types;
}

template <> Type* GetType<bool>() {
   return slots[0];
}
template <> Type* GetType<signed char>() {
   return slots[1];
}
template <> Type* GetType<short>() {
   return slots[2];
}
template <> Type* GetType<int>() {
   return slots[3];
}
template <> Type* GetType<long long>() {
   return slots[4];
}
template <> Type* GetType<float>() {
   return slots[5];
}
template <> Type* GetType<double>() {
   return slots[6];
}
template <> Type* GetType<std::string>() {
   return slots[7];
}
template <> Type* GetType<Pelion::System::DateTime>() {
   return slots[8];
}
template <> Type* GetType<Uri>() {
   return slots[9];
}
template <> Type* GetType<std::vector<unsigned char>>() {
   return slots[10];
}
template <> Type* GetType<TypeName>() {
   return slots[11];
}
template <> Type* GetType<MethodName>() {
   return slots[12];
}
template <> Type* GetType<PropertyPath>() {
   return slots[13];
}
template <> Type* GetType<Any>() {
   return slots[14];
}
// The reference type comes from the plain table, the last row, not from kManagedObjectSlot.
template <> Type* GetType<MoRef>() {
   return slots[15];
}
template <> Type* GetType<ManagedObject>() {
   return slots[kManagedObjectSlot];
}
template <> Type* GetType<DataObject>() {
   return slots[kDataObjectSlot];
}
template <> Type* GetType<MethodFault>() {
   return slots[kMethodFaultSlot];
}
template <> Type* GetType<RuntimeFault>() {
   return slots[kRuntimeFaultSlot];
}

} // namespace Ostra
