// The SOAP writer: element names, prefixes, xsi:type attributes and primitive texts.
#include "ostra/SoapVisitor.h"

#include "lib/log/panic.h"
#include "ostra/ArrayType.h"
#include "ostra/BuiltinTypes.h"
#include "ostra/DataField.h"
#include "ostra/DataObject.h"
#include "ostra/EnumType.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/Type.h"
#include "ostra/TypeMap.h"
#include "ostra/Version.h"
#include "pelion/core/Base64.h"
#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "pelion/xml/XmlWriting.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Ostra {

namespace {

// Writes a value as SOAP XML while a serialization walk calls the Begin, Visit and End methods.
// Two stacks link those calls: `prefixes` holds the namespace prefix that applies inside each open
// element, and `names` holds the names for end tags and for items of untyped arrays. StartTag
// pushes onto both and EndTag pops both, so a Begin call has to be matched by its End. Primitives
// and references write their whole element in one call and leave the stacks alone. The
// FieldContext decides the element name and whether xsi:type is written; a null context means the
// root.
const std::string kXsdString = "xsd:string";
const std::string kLocalizedMethodFault = "LocalizedMethodFault";
const std::string kFault = "fault";
const std::string kDefaultRootName = "obj";

// A name shorter than four characters simply compares unequal, so no length check is needed.
bool IsSchemaType(const std::string& wireName) {
   return wireName.compare(0, 4, "xsd:") == 0;
}

// Threads that race here each do the lookup and store what they found, so no lock is taken. A null
// result is not remembered and is looked up again on the next call.
const Version* GetInternalVersionOne() {
   static std::atomic<const Version*> cached{nullptr};
   const Version* version = cached.load(std::memory_order_relaxed);
   if (version == nullptr) {
      version = GetInternalVersion("nalva.version.version1");
      cached.store(version, std::memory_order_relaxed);
   }
   return version;
}

// The "%f" form where it reads back to the same value, else the shortest exact text.
template <typename T> std::string FormatReal(T value) {
   // The longest "%f" text of a double is 317 characters: a sign, 309 digits, the point and six
   // decimals.
   char buffer[512];
   int length = std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
   if (std::isnan(value) || std::isinf(value)) {
      return std::string(buffer, static_cast<size_t>(length));
   }
   // Reading the text back shows whether six decimals were enough. 0.5 gives "0.500000", which
   // reads back equal and is kept; 1e-7 gives "0.000000", which reads back as 0, so the exact form
   // "1e-07" is used instead.
   T back;
   // A float has to be read back as a float: 0.1f prints as "0.100000", which equals 0.1f only
   // after rounding to float precision.
   if constexpr (std::is_same_v<T, float>) {
      back = std::strtof(buffer, nullptr);
   } else {
      back = std::strtod(buffer, nullptr);
   }
   // The sign is compared separately because == treats 0 and -0 as equal.
   if (back == value && std::signbit(back) == std::signbit(value)) {
      return std::string(buffer, static_cast<size_t>(length));
   }
   auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
   return std::string(buffer, result.ptr);
}

std::string FormatDateTime(const Pelion::System::DateTime& dt) {
   char buffer[64];
   // The year is stored in two parts: century 20 and year 24 give 2024.
   int length =
       std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d",
                     dt.century * 100 + dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
   std::string text(buffer, static_cast<size_t>(length));
   // The fraction has no digits, three or six. 5 ms gives ".005", 0 ms with 250 microseconds gives
   // ".000250", and a whole second gives nothing. The microseconds count within the millisecond,
   // so they have to stay below 1000.
   if (dt.millisecond != 0 || dt.microsecond != 0) {
      length = std::snprintf(buffer, sizeof buffer, ".%03d", dt.millisecond);
      text.append(buffer, static_cast<size_t>(length));
      if (dt.microsecond != 0) {
         length = std::snprintf(buffer, sizeof buffer, "%03d", dt.microsecond);
         text.append(buffer, static_cast<size_t>(length));
      }
   }
   if (dt.zoneOffset == 0) {
      text += 'Z';
   } else {
      // The offset is in minutes and its sign is the reverse of the written one: 300 becomes
      // "-05:00" and -330 becomes "+05:30". Dividing the absolute value keeps a second minus sign
      // out of the minutes.
      int32_t minutes = dt.zoneOffset > 0 ? dt.zoneOffset : -dt.zoneOffset;
      length = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", dt.zoneOffset > 0 ? '-' : '+',
                             minutes / 60, minutes % 60);
      text.append(buffer, static_cast<size_t>(length));
   }
   return text;
}

// The longest 64-bit value takes 20 characters, sign included. to_chars adds no terminating zero,
// so the string is built from the end pointer.
std::string Decimal(long long value) {
   char buffer[24];
   auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
   return std::string(buffer, result.ptr);
}

} // namespace

// Appends to a string owned by the caller, which lets the XML escaping routine write into the
// middle of text that is still being put together.
void ScratchStringWriter::Write(const void* data, int32_t length) {
   text->append(static_cast<const char*>(data), static_cast<size_t>(length));
}

void ScratchStringWriter::Flush() {
   NOT_IMPLEMENTED();
}

// The version must not be null. The visitor keeps the writer, the version and pointers to
// namespace strings, so all of these have to outlive it; a null root name or server GUID is
// replaced by a default.
SoapSerializationVisitor::SoapSerializationVisitor(Pelion::Writer* writer, const Version* version,
                                                   const char* serverGuid, const char* rootName,
                                                   int options)
    : writer(writer), version(version), rootName(rootName ? rootName : kDefaultRootName.c_str()),
      serverGuid(serverGuid ? serverGuid : ""),
      wrapFaults((options & SoapOption::kWrapFaults) != 0), internal(version->IsInternal()),
      indent((options & SoapOption::kIndent) != 0),
      comments((options & SoapOption::kComments) != 0) {
   const std::string& ns = version->GetNamespace();
   const std::string& fallback = version->GetFallbackNamespace();
   // A version with a namespace of its own, different from the fallback, puts the whole document
   // in that one namespace, and StartTag then does no prefix switching. Otherwise prefixes follow
   // the namespace of each type.
   qualified = !ns.empty() && ns != fallback;
   if (qualified) {
      documentNamespace = &ns;
      referenceNamespace = &ns;
   } else {
      documentNamespace = &fallback;
      referenceNamespace = &NamespaceOf(GetType<MoRef>());
   }
   // References need a prefix only where their namespace is not the version's own. With reference
   // namespace "core" and version namespace "app" the prefix is "core:"; when the two are equal
   // both strings stay empty and can be written without a test.
   if (*referenceNamespace != ns) {
      referencePrefix = *referenceNamespace + ":";
      referenceDeclaration =
          " xmlns:" + *referenceNamespace + "=\"urn:" + *referenceNamespace + "\"";
   }
}

void SoapSerializationVisitor::Write(const std::string& text) {
   writer->Write(text.data(), static_cast<int32_t>(text.size()));
}

void SoapSerializationVisitor::Write(const char* text) {
   writer->Write(text, static_cast<int32_t>(std::strlen(text)));
}

void SoapSerializationVisitor::WriteEscaped(const std::string& text) {
   Pelion::Xml::WriteEscaped(*writer, text);
}

void SoapSerializationVisitor::WritePrefix(const std::string* prefix) {
   if (prefix != nullptr) {
      Write(*prefix);
      Write(":");
   }
}

void SoapSerializationVisitor::Indent() {
   if (indent) {
      std::string spaces(static_cast<size_t>(depth) * 3, ' ');
      Write(spaces);
   }
}

void SoapSerializationVisitor::LineBreak() {
   if (indent) {
      Write("\n");
   }
}

void SoapSerializationVisitor::Comment(const char* text) {
   if (indent && comments) {
      Indent();
      Write("<!-- ");
      Write(text);
      Write(" -->\n");
   }
}

// Index -1 stands for the field itself, so the items of an optional array do not each get the
// remark.
void SoapSerializationVisitor::OptionalComment(const FieldContext* context) {
   if (context != nullptr && context->field != nullptr && context->index == -1 &&
       context->field->IsOptional()) {
      Comment("optional");
   }
}

// Items of an array in a typed field repeat the field's name. Where the field is absent or of type
// Any, the name comes from the top of `names`, which BeginArray sets to the element type's wire
// name. A context without a field is therefore valid here only with an index of 0 or more.
const std::string& SoapSerializationVisitor::ElementName(const FieldContext* context) const {
   if (context == nullptr) {
      return rootName;
   }
   if (context->index >= 0 &&
       (context->field == nullptr || context->field->GetType()->GetKind() == Kind::kAny)) {
      return *names.back();
   }
   return context->field->GetName();
}

// The type is written where a reader could not infer it from the declaration: at the root, without
// a field, inside Any, or when the actual type differs from the declared one. An array item is
// compared with the array's element type. Types are compared by address.
bool SoapSerializationVisitor::NeedsType(const FieldContext* context, const Type* type) const {
   if (context == nullptr) {
      return true;
   }
   if (context->field == nullptr) {
      return true;
   }
   const Type* declared = context->field->GetType();
   if (context->index >= 0) {
      if (declared->GetKind() == Kind::kAny) {
         return true;
      }
      const ArrayType* array = dynamic_cast<const ArrayType*>(declared);
      return array == nullptr || array->GetElementType() != type;
   }
   return declared != type;
}

// In an internal version, a type from a version that is not internal takes the namespace of that
// version's internal counterpart.
const std::string& SoapSerializationVisitor::NamespaceOf(const Type* type) const {
   const Version* own = type->GetVersion();
   if (internal && !own->IsInternal()) {
      return own->GetInternalVersion()->GetFallbackNamespace();
   }
   return own->GetFallbackNamespace();
}

// The version id accompanies the schema declarations only, so an unwrapped root fault, which asks
// for the default namespace alone, gets no id.
void SoapSerializationVisitor::WriteDeclarations(bool schema, bool defaultNamespace) {
   if (schema) {
      Write(" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
            " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
   }
   if (defaultNamespace) {
      Write(" xmlns=\"urn:");
      Write(GetVersionNamespace(version));
      Write("\"");
      if (schema && !version->GetVersionId().empty()) {
         Write(" versionId=\"");
         Write(version->GetVersionId());
         Write("\"");
      }
   }
}

// The element's own name takes the parent's prefix, while xsi:type and the children take the
// prefix of the element's type. That is why the parent's entry is saved before the new one is
// pushed.
void SoapSerializationVisitor::StartTag(const std::string& name, const Type* type,
                                        const std::string* wireName, bool needsType, bool schema,
                                        bool defaultNamespace) {
   const std::string* parent = prefixes.back();
   const std::string* prefix = parent;
   // Without a type, or with a schema type, the element inherits the parent's prefix unchanged.
   if (!qualified && type != nullptr && wireName != nullptr && !IsSchemaType(*wireName)) {
      const std::string& ns = NamespaceOf(type);
      // This namespace is the default one that WriteDeclarations puts on the root, so names in it
      // need no prefix.
      if (ns == GetVersionNamespace(version)) {
         prefix = nullptr;
      } else {
         // A namespace is declared only where it changes. In an "app" document a "core" object
         // adds the declaration and its children are written "core:name"; a "core" object directly
         // inside it finds "core" in force and adds nothing.
         const std::string& inForce = parent != nullptr ? *parent : *documentNamespace;
         if (ns != inForce) {
            pendingDeclaration = " xmlns:" + ns + "=\"urn:" + ns + "\"";
            // The stack keeps this address until the matching EndTag, so NamespaceOf has to return
            // a lasting string.
            prefix = &ns;
         }
      }
   }
   prefixes.push_back(prefix);
   Indent();
   Write("<");
   WritePrefix(parent);
   Write(name);
   WriteDeclarations(schema, defaultNamespace);
   if (wireName != nullptr && needsType) {
      Write(" xsi:type=\"");
      if (!IsSchemaType(*wireName)) {
         WritePrefix(prefix);
      }
      Write(*wireName);
      Write("\"");
   }
   // Attribute order has no meaning in XML, so the prefix used in xsi:type above may be declared
   // after it. Without the clear, the next tag would repeat the declaration.
   if (!pendingDeclaration.empty()) {
      Write(pendingDeclaration);
      pendingDeclaration.clear();
   }
   Write(">");
   // Only the address is stored, so the caller's string has to live until EndTag.
   names.push_back(&name);
}

// Dropping the element's own prefix first leaves the parent's on top, the one StartTag wrote
// before the name. For the root that is the null entry from BeginSerialize.
void SoapSerializationVisitor::EndTag() {
   prefixes.pop_back();
   const std::string* prefix = prefixes.back();
   Write("</");
   WritePrefix(prefix);
   Write(*names.back());
   Write(">");
   LineBreak();
   names.pop_back();
}

const Version* SoapSerializationVisitor::BeginSerialize(const FieldContext*, Any*) {
   // This null entry gives the root no prefix and ensures that prefixes.back() is valid in the
   // calls that follow.
   prefixes.push_back(nullptr);
   return version;
}

void SoapSerializationVisitor::EndSerialize(const FieldContext*) {
   prefixes.pop_back();
}

// The object is written as its nearest base type that the version shows, and that type is what
// NeedsType compares. An object of a hidden subclass, in a field declared with the visible base,
// therefore carries no xsi:type. Such a base has to exist, since it is used at once.
void SoapSerializationVisitor::BeginDataObject(const FieldContext* context, DataObject* object) {
   const Type* type = FindVisibleBaseType(object->GetType(), version);
   OptionalComment(context);
   bool root = context == nullptr;
   StartTag(ElementName(context), type, &type->GetWireName(), NeedsType(context, type), root, root);
   LineBreak();
   ++depth;
}

void SoapSerializationVisitor::EndDataObject(const FieldContext*, DataObject*) {
   // The depth goes down before indenting, so the end tag lines up with its start tag.
   --depth;
   Indent();
   EndTag();
}

// A typed field needs no wrapper, because its items repeat the field's element. The root and a
// field of type Any need one element to carry the array's type.
bool SoapSerializationVisitor::IsWrappedArray(const FieldContext* context) const {
   return context == nullptr ||
          (context->field != nullptr && context->field->GetType()->GetKind() == Kind::kAny);
}

void SoapSerializationVisitor::BeginArray(const FieldContext* context, Any* array) {
   OptionalComment(context);
   Comment("array start");
   if (array == nullptr || !IsWrappedArray(context)) {
      return;
   }
   const ArrayType* type = static_cast<const ArrayType*>(array->GetType());
   bool root = context == nullptr;
   StartTag(ElementName(context), type, &type->GetWireName(), true, root, root);
   LineBreak();
   ++depth;
   // This name serves the items and is pushed without a prefix entry, so EndArray has to remove it
   // separately.
   names.push_back(&type->GetElementType()->GetWireName());
}

void SoapSerializationVisitor::EndArray(const FieldContext* context) {
   // An unset required array is never wrapped: it comes only in typed fields.
   if (IsWrappedArray(context)) {
      // The item name goes first, so that EndTag finds the wrapper's name on top.
      names.pop_back();
      --depth;
      Indent();
      EndTag();
   }
   Comment("array end");
}

// A fault takes one of two shapes. At the root without wrapping it is a single element, like a
// data object. Otherwise an outer element holds a "fault" element with the properties, followed by
// the localized message, which EndFault writes.
void SoapSerializationVisitor::BeginFault(const FieldContext* context, MethodFault* fault) {
   const Type* type = FindVisibleBaseType(fault->GetType(), version);
   // An empty `names` means that no element is open yet, so a nested fault is wrapped even when
   // wrapping is off.
   if (!wrapFaults && names.empty()) {
      StartTag(rootName, type, &type->GetWireName(), true, false, true);
      LineBreak();
      ++depth;
      return;
   }
   const std::string* name;
   const Type* declared;
   if (context == nullptr) {
      name = &rootName;
      declared = GetType<Any>();
   } else if (context->field == nullptr) {
      name = names.back();
      declared = GetType<Any>();
   } else {
      name = &context->field->GetName();
      declared = context->field->GetType();
   }
   OptionalComment(context);
   bool root = context == nullptr;
   bool any = declared->GetKind() == Kind::kAny;
   // The outer element is given no type, so it keeps the parent's prefix; the inner "fault"
   // element selects the prefix of the fault's own type. Only an Any position has to name
   // LocalizedMethodFault, since a typed field already declares it.
   StartTag(*name, nullptr, any ? &kLocalizedMethodFault : nullptr, any, root, root);
   LineBreak();
   ++depth;
   StartTag(kFault, type, &type->GetWireName(), true, false, false);
   LineBreak();
   ++depth;
   // The message waits on the name stack until the properties are written. It is not an element
   // name, so EndFault has to pop it before calling EndTag.
   names.push_back(&fault->GetMessage());
}

void SoapSerializationVisitor::EndFault(const FieldContext* context, MethodFault* fault) {
   // Recognizes the unwrapped root fault, which leaves just the root name on the stack. The
   // wrapped shape pushes three entries, so it cannot be mistaken for this one.
   if (!wrapFaults && names.size() == 1) {
      EndDataObject(context, fault);
      return;
   }
   const std::string* message = names.back();
   names.pop_back();
   --depth;
   Indent();
   EndTag();
   // Read after the inner element is closed, this is the prefix for children of the outer element,
   // to which the message belongs.
   const std::string* prefix = prefixes.back();
   Indent();
   Write("<");
   WritePrefix(prefix);
   Write("localizedMessage>");
   WriteEscaped(*message);
   Write("</");
   WritePrefix(prefix);
   Write("localizedMessage>");
   LineBreak();
   --depth;
   Indent();
   EndTag();
}

// `attribute` is the finished xsi:type text, written only if NeedsType asks for it. A caller may
// turn escaping off only for text that cannot contain markup characters, such as numbers, dates
// and base64.
void SoapSerializationVisitor::WritePrimitive(const FieldContext* context, const Type* type,
                                              const char* attribute, const std::string& text,
                                              bool escape) {
   const std::string* prefix = prefixes.back();
   const std::string& name = ElementName(context);
   OptionalComment(context);
   Indent();
   Write("<");
   WritePrefix(prefix);
   Write(name);
   if (context == nullptr) {
      // The root has to declare the xsi and xsd prefixes itself, because its type attribute, which
      // follows, uses them.
      WriteDeclarations(true, true);
   }
   if (NeedsType(context, type)) {
      Write(" ");
      Write(attribute);
   }
   Write(">");
   if (escape) {
      WriteEscaped(text);
   } else {
      Write(text);
   }
   Write("</");
   WritePrefix(prefix);
   Write(name);
   Write(">");
   LineBreak();
}

void SoapSerializationVisitor::VisitBool(const FieldContext* context, bool value) {
   WritePrimitive(context, GetType<bool>(), "xsi:type=\"xsd:boolean\"", value ? "true" : "false",
                  false);
}

void SoapSerializationVisitor::VisitByte(const FieldContext* context, signed char value) {
   WritePrimitive(context, GetType<signed char>(), "xsi:type=\"xsd:byte\"", Decimal(value), false);
}

void SoapSerializationVisitor::VisitShort(const FieldContext* context, short value) {
   WritePrimitive(context, GetType<short>(), "xsi:type=\"xsd:short\"", Decimal(value), false);
}

void SoapSerializationVisitor::VisitInt(const FieldContext* context, int value) {
   WritePrimitive(context, GetType<int>(), "xsi:type=\"xsd:int\"", Decimal(value), false);
}

void SoapSerializationVisitor::VisitLong(const FieldContext* context, long long value) {
   WritePrimitive(context, GetType<long long>(), "xsi:type=\"xsd:long\"", Decimal(value), false);
}

void SoapSerializationVisitor::VisitFloat(const FieldContext* context, float value) {
   WritePrimitive(context, GetType<float>(), "xsi:type=\"xsd:float\"", FormatReal(value), false);
}

void SoapSerializationVisitor::VisitDouble(const FieldContext* context, double value) {
   WritePrimitive(context, GetType<double>(), "xsi:type=\"xsd:double\"", FormatReal(value), false);
}

void SoapSerializationVisitor::VisitString(const FieldContext* context, const std::string& value) {
   WritePrimitive(context, GetType<std::string>(), "xsi:type=\"xsd:string\"", value, true);
}

void SoapSerializationVisitor::VisitDateTime(const FieldContext* context,
                                             const Pelion::System::DateTime& value) {
   WritePrimitive(context, GetType<Pelion::System::DateTime>(), "xsi:type=\"xsd:dateTime\"",
                  FormatDateTime(value), false);
}

void SoapSerializationVisitor::VisitUri(const FieldContext* context, const Uri& value) {
   WritePrimitive(context, GetType<Uri>(), "xsi:type=\"xsd:anyURI\"", value.GetText(), true);
}

void SoapSerializationVisitor::VisitBinary(const FieldContext* context,
                                           const std::vector<unsigned char>& value) {
   WritePrimitive(context, GetType<std::vector<unsigned char>>(), "xsi:type=\"xsd:base64Binary\"",
                  Pelion::Base64Encode(value), false);
}

void SoapSerializationVisitor::VisitPropertyPath(const FieldContext* context,
                                                 const PropertyPath& value) {
   WritePrimitive(context, GetType<PropertyPath>(), "xsi:type=\"xsd:string\"", value.GetText(),
                  true);
}

void SoapSerializationVisitor::VisitTypeName(const FieldContext* context, const TypeName& value) {
   const std::string* text = &value.GetText();
   // `text` already points to the stored name, so a failed lookup leaves that name to be written.
   try {
      text = &GetTypeMap()->LookupType(value.GetText())->GetWireName();
   } catch (const Pelion::Exception&) {
   }
   WritePrimitive(context, GetType<TypeName>(), "xsi:type=\"xsd:string\"", *text, true);
}

// Splits at the last dot: "x.Disk.resize" looks up type "x.Disk" and its member "resize", then
// writes only the member's wire name. Without a dot, or when the type or member is not found, the
// stored text is written unchanged.
void SoapSerializationVisitor::VisitMethodName(const FieldContext* context,
                                               const MethodName& value) {
   const std::string& stored = value.GetText();
   std::string text = stored;
   size_t dot = stored.rfind('.');
   if (dot != std::string::npos) {
      try {
         ManagedObjectType* type =
             dynamic_cast<ManagedObjectType*>(GetTypeMap()->LookupType(stored.substr(0, dot)));
         if (type != nullptr) {
            Pelion::Ref<ManagedMethod> method = type->FindMember(stored.substr(dot + 1));
            if (method) {
               text = method->GetWireName();
            }
         }
      } catch (const Pelion::Exception&) {
      }
   }
   WritePrimitive(context, GetType<MethodName>(), "xsi:type=\"xsd:string\"", text, true);
}

void SoapSerializationVisitor::VisitMoRef(const FieldContext* context, MoRef* value) {
   const Type* type = FindVisibleBaseType(value->GetManagedType(), version);
   // With no visible base type, the reference is still written, under its own type's name.
   if (type == nullptr) {
      type = value->GetManagedType();
   }
   bool needsType;
   if (context == nullptr ||
       (context->index >= 0 &&
        (context->field == nullptr || context->field->GetType()->GetKind() == Kind::kAny))) {
      needsType = true;
   } else {
      // A field declared as a managed object needs no xsi:type, whichever class it declares,
      // because the "type" attribute already names the class. The test looks at the field's own
      // type for array items too.
      needsType = context->field->GetType()->GetKind() != Kind::kManagedObject;
   }
   scratch.clear();
   // Writes into `scratch` itself, so the escaped GUID lands between the literal parts added
   // around it.
   ScratchStringWriter attributes(&scratch);
   scratch += "type=\"";
   scratch += type->GetWireName();
   scratch += "\"";
   if (version->IsCompatible(GetInternalVersionOne())) {
      const std::string* own = value->GetServerGuid();
      const std::string* guid = nullptr;
      if (own != nullptr && !own->empty()) {
         // A GUID of 7 or 15 characters that starts with an underscore is replaced by the
         // visitor's, even if that one is empty. "_abc123" has 7 and is replaced; "_abc1234" has 8
         // and is kept. Without a GUID of its own, the reference takes the visitor's only when
         // that is not empty.
         guid = ((own->size() == 7 || own->size() == 15) && (*own)[0] == '_') ? &serverGuid : own;
      } else if (!serverGuid.empty()) {
         guid = &serverGuid;
      }
      if (guid != nullptr) {
         scratch += " serverGuid=\"";
         Pelion::Xml::WriteEscaped(attributes, *guid);
         scratch += "\"";
      }
   }
   const std::string* prefix = prefixes.back();
   const std::string& name = ElementName(context);
   OptionalComment(context);
   Indent();
   Write("<");
   WritePrefix(prefix);
   Write(name);
   if (context == nullptr && !version->GetVersionId().empty()) {
      Write(" versionId=\"");
      Write(version->GetVersionId());
      Write("\"");
   }
   Write(" ");
   Write(scratch);
   if (context == nullptr) {
      // The root declares the namespace in force as its default. If references belong to it, their
      // type name needs no prefix; otherwise their own declaration is added.
      const std::string& inForce = prefix != nullptr ? *prefix : *documentNamespace;
      Write(" xmlns=\"urn:");
      Write(inForce);
      Write("\"");
      if (inForce == *referenceNamespace) {
         Write(" xsi:type=\"ManagedObjectReference\">");
      } else {
         Write(referenceDeclaration);
         Write(" xsi:type=\"");
         Write(referencePrefix);
         Write("ManagedObjectReference\">");
      }
   } else if (needsType) {
      // These elements bypass StartTag, so each one carries the declaration again. Both strings
      // are empty when the version's own namespace is that of references.
      Write(referenceDeclaration);
      Write(" xsi:type=\"");
      Write(referencePrefix);
      Write("ManagedObjectReference\">");
   } else {
      Write(">");
   }
   WriteEscaped(value->GetId());
   Write("</");
   WritePrefix(prefix);
   Write(name);
   Write(">");
   LineBreak();
}

// A link is written as its key. Passing no type keeps the parent's prefix, and only positions that
// declare no concrete type are marked xsd:string.
void SoapSerializationVisitor::VisitLink(const FieldContext* context, const std::string& key) {
   bool any = context == nullptr || context->field == nullptr ||
              context->field->GetType()->GetKind() == Kind::kAny;
   StartTag(ElementName(context), nullptr, any ? &kXsdString : nullptr, any, false, false);
   WriteEscaped(key);
   EndTag();
}

void SoapSerializationVisitor::VisitEnum(const FieldContext* context, const EnumType* type,
                                         const std::string& name) {
   // The enum is named by its visible base type, or by its own type if there is none. The lookup
   // takes a non-const type, hence the cast.
   const Type* visible = FindVisibleBaseType(const_cast<EnumType*>(type), version);
   if (visible == nullptr) {
      visible = type;
   }
   OptionalComment(context);
   bool root = context == nullptr;
   StartTag(ElementName(context), visible, &visible->GetWireName(), NeedsType(context, visible),
            root, root);
   Write(name);
   EndTag();
}

// An unset value is expressed by leaving its element out.
void SoapSerializationVisitor::VisitUnset(const FieldContext*) {}

void SoapSerialize(Any* value, Pelion::Writer* writer, const Version* version) {
   // With no root name given, the root element is "obj". Only fault wrapping is switched on, so
   // the output has no indentation and no comments.
   SoapSerializationVisitor visitor(writer, version, nullptr, nullptr, SoapOption::kWrapFaults);
   Serialize(value, visitor, 0);
}

std::string SoapSerializeToString(Any* value, size_t capacity, const Version* version) {
   // The visitor receives a bare pointer, so this reference has to keep the writer alive until the
   // text has been taken from it.
   Pelion::Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   writer->Reserve(capacity);
   SoapSerialize(value, writer.Get(), version);
   return writer->GetString();
}

std::string SoapSerializeToString(Any* value, const Version* version) {
   return SoapSerializeToString(value, 4096, version);
}

} // namespace Ostra
