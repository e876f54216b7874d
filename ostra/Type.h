// The run-time description of a type, its kind codes and the type getters.
#pragma once

#include <cstdint>
#include <string>

namespace Ostra {

class ArrayType;
class Version;

// Kind codes of type records and type objects.
namespace Kind {
constexpr int32_t kAny = 0;
constexpr int32_t kBoolean = 1;
constexpr int32_t kByte = 2;
constexpr int32_t kShort = 3;
constexpr int32_t kInt = 4;
constexpr int32_t kLong = 5;
constexpr int32_t kFloat = 6;
constexpr int32_t kDouble = 7;
constexpr int32_t kString = 8;
constexpr int32_t kDateTime = 9;
constexpr int32_t kUri = 10;
constexpr int32_t kBinary = 11;
constexpr int32_t kTypeName = 12;
constexpr int32_t kMethodName = 13;
constexpr int32_t kPropertyPath = 14;
constexpr int32_t kEnum = 15;
constexpr int32_t kDataObject = 16;
constexpr int32_t kFault = 17;
constexpr int32_t kManagedObject = 18;
constexpr int32_t kArray = 19;
} // namespace Kind

// Type objects are not counted: the type map owns them for the life of the process. Read by
// every thread without a lock; only the array type is filled in later, by compare-and-swap.
class Type {
public:
   virtual const std::string& GetTypeName() const = 0;
   // The full dotted name, e.g. "nalva.DynamicData".
   virtual const std::string& GetName() const = 0;
   // The name on the wire, e.g. "DynamicData".
   virtual const std::string& GetWireName() const = 0;
   virtual int32_t GetKind() const = 0;
   // The type of arrays of this type, made on first use; the same object on every call.
   virtual ArrayType* GetArrayType() const = 0;
   // The version in which the type first exists.
   virtual Version* GetVersion() const = 0;
   // Whether a peer speaking `version` knows this type.
   virtual bool IsVisibleIn(const Version* version) const = 0;
   virtual Type* GetBaseType() const = 0;

protected:
   virtual ~Type() = default;
};

// The type object of a value class, read from the slot its registration filled; null before
// the types are initialised. Specialised for the built-in and every generated type.
template <typename T> Type* GetType();

// `type` itself with no version; otherwise the first of `type` and its bases that a peer of
// `version` knows, or null.
Type* FindVisibleBaseType(Type* type, const Version* version);

} // namespace Ostra
