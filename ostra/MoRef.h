// Interned, immutable references to managed objects.
#pragma once

#include "ostra/Any.h"
#include "pelion/core/Ref.h"

#include <functional>
#include <string>

namespace Ostra {

class ManagedObject;
class ManagedObjectType;
struct MoRefEntry;

// One object per (type, id, server GUID) while anybody holds it: cloning answers the same
// object and equality is usually a pointer comparison. Fields never change, so references
// are read without a lock.
class MoRef final : public Any {
public:
   // The reference of `id` on the local server, or on the server `serverGuid` (empty: local).
   static Pelion::Ref<MoRef> Create(ManagedObjectType* type, const std::string& id,
                                    const std::string& serverGuid = std::string());

   // The same object, both null, or the same id; type and server GUID are not compared.
   static bool Equals(const MoRef* a, const MoRef* b);

   ManagedObjectType* GetManagedType() const noexcept { return type; }
   const std::string& GetId() const noexcept;
   // Null when the reference has none.
   const std::string* GetServerGuid() const noexcept;

   // "<type name>:<id>".
   std::string ToString() const override;
   // The ManagedObjectReference type, not the managed type.
   Type* GetType() const override;
   uint32_t GetSize(SizeFn sizeFn) const override;
   MoRef* Clone() const override { return const_cast<MoRef*>(this); }
   bool IsEqual(const Any* other, bool partial) const override;
   void DiffProperties(const Any* other, const std::string& prefix, DiffResult& out) const override;

   // The local object bound to a reference without server GUID. AlreadyExistsException when
   // one is bound already.
   static void Bind(const MoRef* reference, ManagedObject* object, const std::string& text);
   // False when nothing was bound.
   static bool Unbind(const MoRef* reference);
   // The object bound to the local id, or null.
   static Pelion::Ref<ManagedObject> FindBound(const std::string& id);
   // Every bound object, shard by shard under each shard's lock.
   static void ForEachBound(const std::function<void(ManagedObject*)>& callback);

private:
   MoRef(ManagedObjectType* type, MoRefEntry* entry) : type(type), entry(entry) {}

   ManagedObjectType* type;
   MoRefEntry* entry;
};

// Reads "ostra/deDuplication/useFakeServerGuid" and schedules the first sweep; run by the
// type system's start-up hooks.
void StartMoRefTable();
// The option read by StartMoRefTable (false until then).
bool UseFakeServerGuid();
// One sweep: three of the 127 shards, round robin; drops references only the table holds.
void SweepMoRefTable();
// References the table holds, for tests and diagnostics.
size_t CountInternedMoRefs();

} // namespace Ostra
