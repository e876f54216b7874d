// The indented text form of any value, for logs, call traces and the debug browser.
#pragma once

#include "ostra/SerializeVisitor.h"
#include "pelion/core/FormatArg.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Ostra {

class Any;
class Type;

// Dump flags.
namespace DumpFlag {
constexpr int32_t kSingleLine = 0x1;
constexpr int32_t kNoTypeNames = 0x2;
constexpr int32_t kHexIntegers = 0x4;
// Secret fields, and fields whose name holds "password" or "chapsecret" in any case, show
// "(not shown)".
constexpr int32_t kHideSecrets = 0x8;
} // namespace DumpFlag

// Writes one value as text; lives on its creator's stack. Shows every field of every type.
class SimpleTextVisitor : public SerializationVisitor {
public:
   SimpleTextVisitor(int32_t flags, Pelion::Writer* writer);

   const Version* BeginSerialize(const FieldContext* context, Any* value) override;
   void EndSerialize(const FieldContext* context) override;
   void BeginDataObject(const FieldContext* context, DataObject* object) override;
   void EndDataObject(const FieldContext* context, DataObject* object) override;
   void BeginArray(const FieldContext* context, Any* array) override;
   void EndArray(const FieldContext* context) override;
   void BeginFault(const FieldContext* context, MethodFault* fault) override;
   void EndFault(const FieldContext* context, MethodFault* fault) override;
   void VisitBool(const FieldContext* context, bool value) override;
   void VisitByte(const FieldContext* context, signed char value) override;
   void VisitShort(const FieldContext* context, short value) override;
   void VisitInt(const FieldContext* context, int value) override;
   void VisitLong(const FieldContext* context, long long value) override;
   void VisitFloat(const FieldContext* context, float value) override;
   void VisitDouble(const FieldContext* context, double value) override;
   void VisitString(const FieldContext* context, const std::string& value) override;
   void VisitDateTime(const FieldContext* context, const Pelion::System::DateTime& value) override;
   void VisitUri(const FieldContext* context, const Uri& value) override;
   void VisitBinary(const FieldContext* context, const std::vector<unsigned char>& value) override;
   void VisitMoRef(const FieldContext* context, MoRef* value) override;
   void VisitLink(const FieldContext* context, const std::string& key) override;
   void VisitEnum(const FieldContext* context, const EnumType* type,
                  const std::string& name) override;
   void VisitPropertyPath(const FieldContext* context, const PropertyPath& value) override;
   void VisitTypeName(const FieldContext* context, const TypeName& value) override;
   void VisitMethodName(const FieldContext* context, const MethodName& value) override;
   void VisitUnset(const FieldContext* context) override;

protected:
   virtual void Write(const std::string& text);
   // Three spaces per nesting level, unless single line.
   virtual void WriteIndent();
   virtual void WriteNewline();
   // ", " between the items of the current level.
   virtual void WriteSeparator(int32_t index);
   virtual void WriteObjectOpen();
   virtual void WriteObjectClose();
   virtual void WriteArrayOpen();
   virtual void WriteArrayClose();
   virtual void WriteFieldName(const std::string& name);
   virtual void WriteTypeName(const std::string& name);
   virtual void WriteText(const std::string& text);
   virtual void WriteNull(const FieldContext* context);
   virtual void WriteUnset(const FieldContext* context);
   virtual std::string FormatBool(bool value);
   virtual std::string FormatInteger(long long value);
   virtual std::string FormatDouble(double value);
   virtual std::string FormatString(const std::string& text);
   virtual std::string FormatDateTime(const Pelion::System::DateTime& value);
   virtual std::string FormatMoRef(const MoRef* reference);
   virtual std::string FormatLink(const std::string& typeName, const std::string& key);

private:
   void FieldPrefix(const FieldContext* context);
   void ValueEnd(const FieldContext* context);
   void ValueLine(const FieldContext* context, const std::string& text);
   bool IsHidden(const FieldContext* context) const;
   void PushLevel(int32_t count, const Type* elementType);
   void PopLevel();

   std::vector<int32_t> levelCounts;
   std::vector<int32_t> itemIndexes;
   std::vector<const Type*> elementTypes;
   bool objectOpened = true;
   int32_t flags;
   Pelion::Ref<Pelion::Writer> writer;
};

// Thrown by a truncating writer that is full; carries nothing.
class StopVisiting {};

// Passes at most `limit` bytes on, then throws StopVisiting (after writing what still fits).
class ThrowingTruncatingWriter : public virtual Pelion::Writer, public Pelion::ObjectImpl {
public:
   ThrowingTruncatingWriter(Pelion::Writer* inner, uint32_t limit);
   void Write(const void* data, int32_t length) override;
   void Close() override {}
   void Flush() override;

private:
   Pelion::Ref<Pelion::Writer> inner;
   uint32_t limit;
   uint32_t written = 0;
};

// The walk with options 3: faults end with their message as the field "msg".
void DumpText(Pelion::Writer* writer, Any* value, int32_t flags);
std::string DumpTextToString(Any* value, int32_t flags);

// Renders a value for a "%N" log argument with flags 8, cut at `limit` bytes (-1: no limit);
// a null value is "(null)", a core-library failure is reported as "\nFormat Fault %1".
void FormatValueArg(Pelion::Writer* writer, const Pelion::Ref<Any>* value, int32_t limit);
// The format argument that renders `value` through FormatValueArg; the reference must outlive
// the formatting call.
Pelion::FormatArg ValueArg(const Pelion::Ref<Any>& value, int32_t limit = -1);

} // namespace Ostra
