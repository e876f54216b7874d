// The shared implementation of the type interfaces.
#pragma once

#include "ostra/ArrayType.h"
#include "ostra/Type.h"
#include "ostra/TypeRecords.h"
#include "ostra/Version.h"

#include <atomic>
#include <string>

namespace Ostra {

// Builds the array type of `element` (defined with the array types).
ArrayType* NewArrayType(Type* element);
void DeleteArrayType(ArrayType* type);

// The finishing pass of the type map, run by the bootstrap.
void FinishTypeMap();
// A registered type by full name, without the map's lock; TypeMismatchException when none.
// For the finishing pass, which already holds it.
Type* FindRegisteredType(const std::string& name);

// Types whose base and inherited members are resolved by the type map's finishing pass.
class FinishableType {
public:
   virtual void Finish() = 0;

protected:
   virtual ~FinishableType() = default;
};

template <typename T> class TypeImpl : public T {
public:
   const std::string& GetTypeName() const override { return name; }
   const std::string& GetName() const override { return name; }
   const std::string& GetWireName() const override { return wireName; }
   int32_t GetKind() const override { return kind; }

   // Lock-free: racing first callers agree on one object, the losers delete theirs.
   ArrayType* GetArrayType() const override {
      ArrayType* existing = arrayType.load(std::memory_order_acquire);
      if (existing != nullptr) {
         return existing;
      }
      ArrayType* made = NewArrayType(const_cast<TypeImpl*>(this));
      if (arrayType.compare_exchange_strong(existing, made, std::memory_order_acq_rel)) {
         return made;
      }
      DeleteArrayType(made);
      return existing;
   }

   Version* GetVersion() const override { return version; }
   bool IsVisibleIn(const Version* peer) const override { return peer->IsCompatible(version); }
   Type* GetBaseType() const override { return nullptr; }

   ~TypeImpl() override {
      if (ArrayType* made = arrayType.load(std::memory_order_acquire)) {
         DeleteArrayType(made);
      }
   }

protected:
   explicit TypeImpl(const TypeRecord& record)
       : name(record.name), wireName(record.wireName), kind(record.kind),
         version(Ostra::GetVersion(record.version)) {}
   TypeImpl(std::string name, std::string wireName, int32_t kind, Version* version)
       : name(std::move(name)), wireName(std::move(wireName)), kind(kind), version(version) {}
   TypeImpl(const TypeImpl&) = delete;
   TypeImpl& operator=(const TypeImpl&) = delete;

private:
   std::string name;
   std::string wireName;
   int32_t kind;
   mutable std::atomic<ArrayType*> arrayType{nullptr};
   Version* version;
};

// The concrete class of the plain built-in types (kinds 0-14 and the reference type).
class PlainType final : public TypeImpl<Type> {
public:
   explicit PlainType(const TypeRecord& record) : TypeImpl<Type>(record) {}
};

} // namespace Ostra
