// The text dump of values and its bounded form for log arguments.
#include "ostra/TextDump.h"

#include "ostra/Array.h"
#include "ostra/ArrayType.h"
#include "ostra/DataField.h"
#include "ostra/DataObject.h"
#include "ostra/DataObjectType.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/Type.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/StringWriter.h"

#include "ostra/CheckedCast.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Ostra {

namespace {

int32_t PropertyCount(const Type* type) {
   const DataObjectType* dataType = dynamic_cast<const DataObjectType*>(type);
   return dataType != nullptr ? static_cast<int32_t>(dataType->GetPropertyList().size()) : 0;
}

bool IsObjectKind(const Type* type) {
   return type != nullptr &&
          (type->GetKind() == Kind::kDataObject || type->GetKind() == Kind::kFault);
}

const Type* ElementTypeOf(const Type* type) {
   const ArrayType* array = dynamic_cast<const ArrayType*>(type);
   return array != nullptr ? array->GetElementType() : type;
}

bool HasFakeGuidForm(const std::string& guid) {
   return (guid.size() == 7 || guid.size() == 15) && guid[0] == '_';
}

} // namespace

SimpleTextVisitor::SimpleTextVisitor(int32_t flags, Pelion::Writer* writer)
    : flags(flags), writer(writer) {
   PushLevel(0, nullptr);
}

void SimpleTextVisitor::PushLevel(int32_t count, const Type* elementType) {
   levelCounts.push_back(count);
   itemIndexes.push_back(0);
   elementTypes.push_back(elementType);
}

void SimpleTextVisitor::PopLevel() {
   levelCounts.pop_back();
   itemIndexes.pop_back();
   elementTypes.pop_back();
}

void SimpleTextVisitor::Write(const std::string& text) {
   writer->Write(text.data(), static_cast<int32_t>(text.size()));
}

void SimpleTextVisitor::WriteIndent() {
   if ((flags & DumpFlag::kSingleLine) == 0) {
      Write(std::string((levelCounts.size() - 1) * 3, ' '));
   }
}

void SimpleTextVisitor::WriteNewline() {
   if ((flags & DumpFlag::kSingleLine) == 0) {
      Write("\n");
   }
}

void SimpleTextVisitor::WriteSeparator(int32_t index) {
   int32_t count = levelCounts.back();
   if (count > 1 && index < count - 1) {
      Write(", ");
   }
}

void SimpleTextVisitor::WriteObjectOpen() {
   Write("{");
}

void SimpleTextVisitor::WriteObjectClose() {
   Write("}");
}

void SimpleTextVisitor::WriteArrayOpen() {
   Write("[");
}

void SimpleTextVisitor::WriteArrayClose() {
   Write("]");
}

void SimpleTextVisitor::WriteFieldName(const std::string& name) {
   if (!name.empty()) {
      Write(name);
      Write(" = ");
   }
}

void SimpleTextVisitor::WriteTypeName(const std::string& name) {
   if ((flags & DumpFlag::kNoTypeNames) == 0) {
      Write("(" + name + ") ");
   }
}

void SimpleTextVisitor::WriteText(const std::string& text) {
   Write(text);
}

void SimpleTextVisitor::WriteNull(const FieldContext* context) {
   bool required = context != nullptr && context->field != nullptr && !context->field->IsOptional();
   Write(required ? "nullRequiredField" : "null");
}

void SimpleTextVisitor::WriteUnset(const FieldContext* context) {
   bool required = context != nullptr && context->field != nullptr && !context->field->IsOptional();
   Write(required ? "<unsetRequiredField>" : "<unset>");
}

std::string SimpleTextVisitor::FormatBool(bool value) {
   return value ? "true" : "false";
}

std::string SimpleTextVisitor::FormatInteger(long long value) {
   char buffer[32];
   if ((flags & DumpFlag::kHexIntegers) != 0) {
      std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
   } else {
      std::snprintf(buffer, sizeof buffer, "%lld", value);
   }
   return buffer;
}

std::string SimpleTextVisitor::FormatDouble(double value) {
   char buffer[512];
   std::snprintf(buffer, sizeof buffer, "%lf", value);
   return buffer;
}

std::string SimpleTextVisitor::FormatString(const std::string& text) {
   return "\"" + text + "\"";
}

std::string SimpleTextVisitor::FormatDateTime(const Pelion::System::DateTime& value) {
   return "\"" + Pelion::System::DateTime::FormatXml(value) + "\"";
}

std::string SimpleTextVisitor::FormatMoRef(const MoRef* reference) {
   if (reference == nullptr) {
      return "null";
   }
   std::string text = "'" + reference->GetManagedType()->GetName() + ":";
   const std::string* guid = reference->GetServerGuid();
   if (guid != nullptr && !guid->empty() && !HasFakeGuidForm(*guid)) {
      text += *guid + ":";
   }
   return text + reference->GetId() + "'";
}

std::string SimpleTextVisitor::FormatLink(const std::string& typeName, const std::string& key) {
   if (typeName.empty() && key.empty()) {
      return "null";
   }
   return "<" + typeName + ":" + key + ">";
}

void SimpleTextVisitor::FieldPrefix(const FieldContext* context) {
   if (context == nullptr || (context->field == nullptr && context->index < 0)) {
      return;
   }
   WriteIndent();
   if (context->field != nullptr && context->index < 0) {
      WriteFieldName(context->field->GetName());
   }
}

void SimpleTextVisitor::ValueEnd(const FieldContext* context) {
   if (context == nullptr || (context->field == nullptr && context->index < 0)) {
      return;
   }
   WriteSeparator(itemIndexes.back()++);
   WriteNewline();
}

bool SimpleTextVisitor::IsHidden(const FieldContext* context) const {
   if ((flags & DumpFlag::kHideSecrets) == 0 || context == nullptr || context->field == nullptr) {
      return false;
   }
   if (context->field->IsSecret()) {
      return true;
   }
   std::string name = context->field->GetName();
   for (char& c : name) {
      if (c >= 'A' && c <= 'Z') {
         c = static_cast<char>(c - 'A' + 'a');
      }
   }
   return name.find("password") != std::string::npos ||
          name.find("chapsecret") != std::string::npos;
}

void SimpleTextVisitor::ValueLine(const FieldContext* context, const std::string& text) {
   FieldPrefix(context);
   Write(IsHidden(context) ? "(not shown)" : text);
   ValueEnd(context);
}

const Version* SimpleTextVisitor::BeginSerialize(const FieldContext*, Any*) {
   return nullptr;
}

void SimpleTextVisitor::EndSerialize(const FieldContext*) {}

void SimpleTextVisitor::BeginDataObject(const FieldContext* context, DataObject* object) {
   FieldPrefix(context);
   WriteTypeName(object->GetType()->GetName());
   WriteObjectOpen();
   WriteNewline();
   PushLevel(PropertyCount(object->GetType()), nullptr);
   objectOpened = true;
}

void SimpleTextVisitor::EndDataObject(const FieldContext* context, DataObject*) {
   PopLevel();
   if (objectOpened) {
      WriteIndent();
      WriteObjectClose();
   }
   objectOpened = true;
   ValueEnd(context);
}

void SimpleTextVisitor::BeginFault(const FieldContext* context, MethodFault* fault) {
   BeginDataObject(context, fault);
}

void SimpleTextVisitor::EndFault(const FieldContext* context, MethodFault* fault) {
   EndDataObject(context, fault);
}

void SimpleTextVisitor::BeginArray(const FieldContext* context, Any* array) {
   FieldPrefix(context);
   const DataField* field = context != nullptr ? context->field : nullptr;
   const Type* element = nullptr;
   if (field != nullptr && field->IsLink()) {
      element = ElementTypeOf(field->GetDeclaredType());
   } else {
      if (array != nullptr) {
         element = ElementTypeOf(array->GetType());
      }
      if (field != nullptr && (array == nullptr || element->GetKind() == Kind::kManagedObject)) {
         const Type* declared = field->GetType();
         if (dynamic_cast<const ArrayType*>(declared) != nullptr) {
            element = ElementTypeOf(declared);
         }
      }
   }
   if (element != nullptr) {
      WriteTypeName(element->GetName());
   }
   WriteArrayOpen();
   int32_t count = 0;
   if (array != nullptr) {
      count = static_cast<int32_t>(CheckedCast<Collection>(array)->GetLength());
   }
   if (count > 0) {
      WriteNewline();
   }
   PushLevel(count, element);
}

void SimpleTextVisitor::EndArray(const FieldContext* context) {
   int32_t count = levelCounts.back();
   PopLevel();
   if (count > 0) {
      WriteIndent();
   }
   WriteArrayClose();
   ValueEnd(context);
}

void SimpleTextVisitor::VisitBool(const FieldContext* context, bool value) {
   ValueLine(context, FormatBool(value));
}

void SimpleTextVisitor::VisitByte(const FieldContext* context, signed char value) {
   ValueLine(context, FormatInteger(value));
}

void SimpleTextVisitor::VisitShort(const FieldContext* context, short value) {
   ValueLine(context, FormatInteger(value));
}

void SimpleTextVisitor::VisitInt(const FieldContext* context, int value) {
   ValueLine(context, FormatInteger(value));
}

void SimpleTextVisitor::VisitLong(const FieldContext* context, long long value) {
   ValueLine(context, FormatInteger(value));
}

void SimpleTextVisitor::VisitFloat(const FieldContext* context, float value) {
   ValueLine(context, FormatDouble(value));
}

void SimpleTextVisitor::VisitDouble(const FieldContext* context, double value) {
   ValueLine(context, FormatDouble(value));
}

void SimpleTextVisitor::VisitString(const FieldContext* context, const std::string& value) {
   const DataField* field = context != nullptr ? context->field : nullptr;
   if (field != nullptr && !IsHidden(context)) {
      if (field->IsLink()) {
         VisitLink(context, value);
         return;
      }
      if (field->IsSecret()) {
         ValueLine(context, value);
         return;
      }
   }
   ValueLine(context, FormatString(value));
}

void SimpleTextVisitor::VisitDateTime(const FieldContext* context,
                                      const Pelion::System::DateTime& value) {
   ValueLine(context, FormatDateTime(value));
}

void SimpleTextVisitor::VisitUri(const FieldContext* context, const Uri& value) {
   ValueLine(context, FormatString(value.GetText()));
}

void SimpleTextVisitor::VisitBinary(const FieldContext* context,
                                    const std::vector<unsigned char>& value) {
   FieldPrefix(context);
   if (!value.empty()) {
      if (IsHidden(context)) {
         Write("(not shown)");
      } else {
         bool deeper = context != nullptr && context->field != nullptr && value.size() > 16;
         if (deeper) {
            WriteNewline();
            PushLevel(1, nullptr);
            WriteIndent();
         }
         for (size_t line = 0; line < value.size(); line += 16) {
            if (line > 0) {
               WriteNewline();
               WriteIndent();
            }
            size_t end = std::min(value.size(), line + 16);
            std::string text;
            for (size_t i = line; i < end; ++i) {
               char hex[3];
               std::snprintf(hex, sizeof hex, "%02x", value[i]);
               text += hex;
               if ((i - line + 1) % 4 == 0 && i + 1 != end) {
                  text += ' ';
               }
            }
            Write(text);
         }
         if (deeper) {
            PopLevel();
         }
      }
   }
   ValueEnd(context);
}

void SimpleTextVisitor::VisitMoRef(const FieldContext* context, MoRef* value) {
   ValueLine(context, FormatMoRef(value));
}

void SimpleTextVisitor::VisitLink(const FieldContext* context, const std::string& key) {
   if (context == nullptr || context->field == nullptr || key.empty()) {
      return;
   }
   const Type* type = ElementTypeOf(context->field->GetDeclaredType());
   ValueLine(context, FormatLink(type->GetName(), key));
}

void SimpleTextVisitor::VisitEnum(const FieldContext* context, const EnumType*,
                                  const std::string& name) {
   VisitString(context, name);
}

void SimpleTextVisitor::VisitPropertyPath(const FieldContext* context, const PropertyPath& value) {
   VisitString(context, value.GetText());
}

void SimpleTextVisitor::VisitTypeName(const FieldContext* context, const TypeName& value) {
   VisitString(context, value.GetText());
}

void SimpleTextVisitor::VisitMethodName(const FieldContext* context, const MethodName& value) {
   VisitString(context, value.GetText());
}

void SimpleTextVisitor::VisitUnset(const FieldContext* context) {
   if (context != nullptr && context->index >= 0 && IsObjectKind(elementTypes.back())) {
      FieldPrefix(context);
      WriteTypeName(elementTypes.back()->GetName());
      WriteNull(context);
      ValueEnd(context);
      return;
   }
   if (context != nullptr && context->field != nullptr && context->index < 0 &&
       IsObjectKind(context->field->GetType())) {
      const Type* type = context->field->GetType();
      FieldPrefix(context);
      WriteTypeName(type->GetName());
      WriteNull(context);
      PushLevel(PropertyCount(type), nullptr);
      objectOpened = false;
      EndDataObject(context, nullptr);
      return;
   }
   FieldPrefix(context);
   WriteUnset(context);
   ValueEnd(context);
}

ThrowingTruncatingWriter::ThrowingTruncatingWriter(Pelion::Writer* inner, uint32_t limit)
    : inner(inner), limit(limit) {}

void ThrowingTruncatingWriter::Write(const void* data, int32_t length) {
   if (length < 0) {
      return;
   }
   uint32_t size = static_cast<uint32_t>(length);
   uint32_t room = limit > written ? limit - written : 0;
   if (size <= room) {
      inner->Write(data, length);
      written += size;
      return;
   }
   if (room > 0) {
      inner->Write(data, static_cast<int32_t>(room));
      written = limit;
   }
   throw StopVisiting();
}

void ThrowingTruncatingWriter::Flush() {
   inner->Flush();
}

void DumpText(Pelion::Writer* writer, Any* value, int32_t flags) {
   SimpleTextVisitor visitor(flags, writer);
   Serialize(value, visitor, 3);
}

std::string DumpTextToString(Any* value, int32_t flags) {
   Pelion::Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   DumpText(writer.Get(), value, flags);
   return writer->GetString();
}

void FormatValueArg(Pelion::Writer* writer, const Pelion::Ref<Any>* value, int32_t limit) {
   if (value == nullptr || !*value) {
      writer->Write("(null)", 6);
      return;
   }
   Pelion::Ref<Pelion::Writer> target(writer);
   if (limit != -1) {
      target = new ThrowingTruncatingWriter(writer, static_cast<uint32_t>(limit));
   }
   try {
      try {
         DumpText(target.Get(), value->Get(), DumpFlag::kHideSecrets);
      } catch (const Pelion::Exception& e) {
         Pelion::Format(*target, "\nFormat Fault %1", e);
      }
   } catch (const StopVisiting&) {
   }
}

namespace {

void RenderValueArg(Pelion::Writer& out, const void* value, const void* extra) {
   const auto* reference = *static_cast<const Pelion::Ref<Any>* const*>(value);
   FormatValueArg(&out, reference, static_cast<int32_t>(reinterpret_cast<intptr_t>(extra)));
}

} // namespace

Pelion::FormatArg ValueArg(const Pelion::Ref<Any>& value, int32_t limit) {
   return Pelion::FormatArg(RenderValueArg, &value,
                            reinterpret_cast<const void*>(static_cast<intptr_t>(limit)));
}

} // namespace Ostra
