// SOAP XML text of values: the writer over the value walk and the reader over a DOM element.
#pragma once

#include "ostra/DeserializeVisitor.h"
#include "ostra/SerializeVisitor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/StackAllocated.h"
#include "pelion/core/Writer.h"

#include <cstdint>
#include <deque>
#include <string>

namespace Pelion::Xml {
class ElementNode;
class XMLParserPool;
} // namespace Pelion::Xml

namespace Ostra {

class Type;
class Version;

// Options of the SOAP writer.
namespace SoapOption {
// Faults below the root are wrapped as LocalizedMethodFault ("fault" and "localizedMessage").
constexpr int kWrapFaults = 0x1;
// Three spaces per level and a line per element.
constexpr int kIndent = 0x2;
// With kIndent: "optional", "array start" and "array end" comment lines.
constexpr int kComments = 0x4;
} // namespace SoapOption

// Writes the text straight into the writer; lives on its creator's stack for one walk.
class SoapSerializationVisitor : public SerializationVisitor {
public:
   // A null server GUID is the empty one (references without GUID then get none); a null
   // root name is "obj", the element name of a value that has no field.
   SoapSerializationVisitor(Pelion::Writer* writer, const Version* version, const char* serverGuid,
                            const char* rootName, int options);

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

private:
   void Write(const std::string& text);
   void Write(const char* text);
   void WriteEscaped(const std::string& text);
   // "prefix:" before an element name; nothing for a null prefix.
   void WritePrefix(const std::string* prefix);
   void Indent();
   void LineBreak();
   void Comment(const char* text);
   void OptionalComment(const FieldContext* context);
   const std::string& ElementName(const FieldContext* context) const;
   bool NeedsType(const FieldContext* context, const Type* type) const;
   const std::string& NamespaceOf(const Type* type) const;
   void WriteDeclarations(bool schema, bool defaultNamespace);
   void StartTag(const std::string& name, const Type* type, const std::string* wireName,
                 bool needsType, bool schema, bool defaultNamespace);
   void EndTag();
   void WritePrimitive(const FieldContext* context, const Type* type, const char* attribute,
                       const std::string& text, bool escape);
   bool IsWrappedArray(const FieldContext* context) const;

   Pelion::Ref<Pelion::Writer> writer;
   const Version* version;
   std::deque<const std::string*> names;
   std::deque<const std::string*> prefixes;
   std::string scratch;
   std::string rootName;
   std::string pendingDeclaration;
   const std::string* documentNamespace;
   const std::string* referenceNamespace;
   std::string referencePrefix;
   std::string referenceDeclaration;
   std::string serverGuid;
   bool wrapFaults;
   bool qualified;
   bool internal;
   bool indent;
   bool comments;
   int32_t depth = 0;
};

// A writer on the stack that appends to a string it does not own.
class ScratchStringWriter : public Pelion::Writer, public Pelion::StackAllocated {
public:
   explicit ScratchStringWriter(std::string* text) : text(text) {}
   void IncRef() const override {}
   void DecRef() const override {}
   std::string ToString() const override { return *text; }
   int32_t GetRefCount() const override { return 1; }
   void Write(const void* data, int32_t length) override;
   void Close() override {}
   // Never called; stops the process.
   void Flush() override;

private:
   std::string* text;
};

// The generic writer: no server GUID, root name "obj", faults wrapped, walk options 0.
void SoapSerialize(Any* value, Pelion::Writer* writer, const Version* version);
std::string SoapSerializeToString(Any* value, size_t capacity, const Version* version);
std::string SoapSerializeToString(Any* value, const Version* version);

// The reading source over a DOM tree (the class names are spelled so). The tree must outlive
// the visitor. Reset starts the next value of the same message at `element`, expected of
// `type` (null: the any type).
class SoapDeserializationVistor : public virtual DeserializationVistor {
public:
   virtual void Reset(Pelion::Xml::ElementNode* element, Type* type) = 0;
};

// A null version is read from the element's "xmlns" (and "versionId"): none, or one no
// version has, throws InvalidArgumentException. Wrapped faults: faults are read in the
// LocalizedMethodFault form (request parameters and results; not a fault detail).
// Failures while reading: an unknown xsi:type passes the version's NotFoundException; missing
// type information, a reference without a known "type" or a bad fault wrapper throw
// Ostra::Fault::InvalidRequest; the text readers' exceptions pass unchanged.
void CreateSoapDeserializationVisitor(const Version* version, Pelion::Xml::ElementNode* element,
                                      Pelion::Ref<SoapDeserializationVistor>& out, Type* type,
                                      bool wrappedFaults);

// Reads the value of `element` (expected of `type`, null: the any type) into `out`,
// appending to `unsetFields` (when not null) the required properties the version does not
// show.
void SoapDeserialize(const Version* version, Pelion::Xml::ElementNode* element, Type* type,
                     bool wrappedFaults, UnsetFieldList* unsetFields, Pelion::Ref<Any>& out);

// The process-wide pool of document-building parsers, made on first use.
Pelion::Ref<Pelion::Xml::XMLParserPool> GetXmlParserPool();

} // namespace Ostra
