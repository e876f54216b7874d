// The interface of every writer of values and the walk that drives it over a value.
#pragma once

#include "ostra/StringTypes.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/StackAllocated.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Ostra {

class Any;
class DataField;
class DataObject;
class EnumType;
class MethodFault;
class MoRef;
class Version;

// Where a value sits: the field that holds it (null for a root value, and for the elements
// of a root array) and its element index (-1 when it is not an array element).
struct FieldContext {
   const DataField* field = nullptr;
   int32_t index = -1;
};

// Options of the walk.
namespace SerializeOption {
// Every fault's message text is reported as one more string field "msg" before EndFault.
constexpr int32_t kFaultMessage = 0x1;
} // namespace SerializeOption

// One call per thing to write. Lives on its caller's stack for one walk; every operation
// gets the value's context, null for the root value. Anything an operation throws ends the
// walk (EndSerialize is then not called).
class SerializationVisitor : public Pelion::StackAllocated {
public:
   // Returns the filter version (null: every field and type is walked).
   virtual const Version* BeginSerialize(const FieldContext* context, Any* value) = 0;
   virtual void EndSerialize(const FieldContext* context) = 0;
   virtual void BeginDataObject(const FieldContext* context, DataObject* object) = 0;
   virtual void EndDataObject(const FieldContext* context, DataObject* object) = 0;
   // `array` is null for an unset required array field.
   virtual void BeginArray(const FieldContext* context, Any* array) = 0;
   virtual void EndArray(const FieldContext* context) = 0;
   virtual void BeginFault(const FieldContext* context, MethodFault* fault) = 0;
   virtual void EndFault(const FieldContext* context, MethodFault* fault) = 0;
   virtual void VisitBool(const FieldContext* context, bool value) = 0;
   virtual void VisitByte(const FieldContext* context, signed char value) = 0;
   virtual void VisitShort(const FieldContext* context, short value) = 0;
   virtual void VisitInt(const FieldContext* context, int value) = 0;
   virtual void VisitLong(const FieldContext* context, long long value) = 0;
   virtual void VisitFloat(const FieldContext* context, float value) = 0;
   virtual void VisitDouble(const FieldContext* context, double value) = 0;
   virtual void VisitString(const FieldContext* context, const std::string& value) = 0;
   virtual void VisitDateTime(const FieldContext* context,
                              const Pelion::System::DateTime& value) = 0;
   virtual void VisitUri(const FieldContext* context, const Uri& value) = 0;
   virtual void VisitBinary(const FieldContext* context,
                            const std::vector<unsigned char>& value) = 0;
   virtual void VisitMoRef(const FieldContext* context, MoRef* value) = 0;
   // Not called by the walk: the key of a linked object, for callers of the visitor's own.
   virtual void VisitLink(const FieldContext* context, const std::string& key) = 0;
   virtual void VisitEnum(const FieldContext* context, const EnumType* type,
                          const std::string& name) = 0;
   virtual void VisitPropertyPath(const FieldContext* context, const PropertyPath& value) = 0;
   virtual void VisitTypeName(const FieldContext* context, const TypeName& value) = 0;
   virtual void VisitMethodName(const FieldContext* context, const MethodName& value) = 0;
   // A field whose value is unset.
   virtual void VisitUnset(const FieldContext* context) = 0;
};

// Walks a root value; a null value makes no call at all.
void Serialize(Any* value, SerializationVisitor& visitor, int32_t options);
// Walks a value as the content of `field` (a null field: as the form above). A null value is
// reported as the field's unset value; a field the filter version does not know gives only
// BeginSerialize and EndSerialize.
void Serialize(const DataField* field, Any* value, SerializationVisitor& visitor, int32_t options);

} // namespace Ostra
