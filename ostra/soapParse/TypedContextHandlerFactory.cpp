// The handler class of each kind of type.
#include "ostra/soapParse/TypedContextHandlerFactory.h"

#include "ostra/ArrayType.h"
#include "ostra/BuiltinTypes.h"
#include "ostra/CheckedCast.h"
#include "ostra/Version.h"
#include "ostra/soapParse/AnyContextHandler.h"
#include "ostra/soapParse/DataObjectContextHandler.h"
#include "ostra/soapParse/EnumContextHandler.h"
#include "ostra/soapParse/FaultContextHandler.h"
#include "ostra/soapParse/MoRefContextHandler.h"
#include "ostra/soapParse/ValueContextHandlers.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"

namespace Ostra::SoapParse {

// Maps a declared type to a new handler for its values, and a type name found in the document to a
// type. An array type is unwrapped first: its element type picks the class and a flag tells the
// handler to gather repetitions, so an array of int gives an IntContextHandler with isArray true.
// The any, data object and fault handlers also receive this factory, while the others are built
// without it.
std::unique_ptr<TypedContextHandler>
TypedContextHandlerFactory::CreateHandler(const Version* version, Type* type, bool, bool forceAny,
                                          UnsetFieldList* unsetFields) {
   if (forceAny) {
      // Decided before the array is unwrapped: the any handler gets the whole type, array
      // included, with isArray false.
      return std::make_unique<AnyContextHandler>(version, type, false, unsetFields, this);
   }
   bool isArray = false;
   if (type->GetKind() == Kind::kArray) {
      // Only one level is removed. If the element type is itself an array, the switch ends in its
      // default and the caller must cope with null.
      type = CheckedCast<ArrayType>(type)->GetElementType();
      isArray = true;
   }
   const Version* v = version;
   UnsetFieldList* u = unsetFields;
   switch (type->GetKind()) {
   case Kind::kAny:
      return std::make_unique<AnyContextHandler>(v, type, isArray, u, this);
   case Kind::kBoolean:
      return std::make_unique<BoolContextHandler>(v, type, isArray, u);
   case Kind::kByte:
      return std::make_unique<ByteContextHandler>(v, type, isArray, u);
   case Kind::kShort:
      return std::make_unique<ShortContextHandler>(v, type, isArray, u);
   case Kind::kInt:
      return std::make_unique<IntContextHandler>(v, type, isArray, u);
   case Kind::kLong:
      return std::make_unique<LongContextHandler>(v, type, isArray, u);
   case Kind::kFloat:
      return std::make_unique<FloatContextHandler>(v, type, isArray, u);
   case Kind::kDouble:
      return std::make_unique<DoubleContextHandler>(v, type, isArray, u);
   case Kind::kString:
      return std::make_unique<StringContextHandler>(v, type, isArray, u);
   case Kind::kDateTime:
      return std::make_unique<DateTimeContextHandler>(v, type, isArray, u);
   case Kind::kUri:
      return std::make_unique<UriContextHandler>(v, type, isArray, u);
   case Kind::kBinary:
      return std::make_unique<BinaryContextHandler>(v, type, isArray, u);
   case Kind::kTypeName:
      return std::make_unique<TypeNameContextHandler>(v, type, isArray, u);
   case Kind::kMethodName:
      return std::make_unique<MethodNameContextHandler>(v, type, isArray, u);
   case Kind::kPropertyPath:
      return std::make_unique<PropertyPathContextHandler>(v, type, isArray, u);
   case Kind::kEnum:
      return std::make_unique<EnumContextHandler>(v, type, isArray, u);
   case Kind::kDataObject:
      return std::make_unique<DataObjectContextHandler>(v, type, isArray, u, this);
   case Kind::kFault:
      return std::make_unique<FaultContextHandler>(v, type, isArray, u, this);
   case Kind::kManagedObject:
      return std::make_unique<MoRefContextHandler>(v, type, isArray, u);
   default:
      // An array of arrays.
      return nullptr;
   }
}

Type* TypedContextHandlerFactory::FindDynamicType(const Version* version,
                                                  const std::string& wireName, std::string& error) {
   // This name and the next are answered before the version is consulted, so they resolve alike in
   // every version.
   if (wireName == "LocalizedMethodFault") {
      return GetType<MethodFault>();
   }
   if (wireName == "anyURI") {
      return GetType<Uri>();
   }
   try {
      // An unknown name arrives as an exception and leaves as null plus a message, so that a bad
      // name in the document is an ordinary refusal. Other exceptions pass to the caller.
      return version->FindType(wireName);
   } catch (const Pelion::NotFoundException&) {
      Pelion::FormatInto(error, "\nUnable to find specified dynamic type \"%1\"", wireName);
      return nullptr;
   }
}

} // namespace Ostra::SoapParse
