// The process-wide type map.
#include "ostra/TypeMap.h"

#include "ostra/ArrayType.h"
#include "ostra/Type.h"
#include "ostra/TypeImpl.h"
#include "ostra/Version.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/SystemFactory.h"

#include <atomic>

namespace Ostra {

namespace {

// Keeps the process's type objects by full name in two tables, one filled while the types start
// and one for types made at run time, and passes each addition on to the version map. Bases are
// resolved by a finishing pass, which runs on an explicit FinishTypeMap or else on the first
// lookup or listing. Once that is done, a lookup reads the registered table without the mutex and
// takes it for the dynamic table only after a miss.
std::atomic<bool> bootstrapFinished{false};

class TypeMapImpl final : public TypeMap {
public:
   TypeMapImpl() : registered(10), dynamic(10) {
      Pelion::System::GetSystemFactory()->CreateMutex(lock);
      registered.max_load_factor(1.0f);
      dynamic.max_load_factor(1.0f);
   }

   // The map has static storage, so counting does nothing: a Ref that lets go of it must not
   // delete it.
   void IncRef() const override {}
   void DecRef() const override {}
   std::string ToString() const override { return "TypeMapImpl"; }
   int32_t GetRefCount() const override { return 1; }

   Type* LookupType(const std::string& name) override {
      if (!complete.load(std::memory_order_acquire)) {
         Pelion::System::MutexLocker guard(*lock);
         Finish();
      }
      // For "nalva.DynamicData[]" the brackets are found at 17, so the key is "nalva.DynamicData"
      // and the array type comes from the element type found under it.
      size_t brackets = name.find("[]");
      bool array = brackets != std::string::npos;
      // Only an array name needs a key of its own.
      std::string element = array ? name.substr(0, brackets) : std::string();
      const std::string& key = array ? element : name;
      auto it = registered.find(key);
      if (it != registered.end()) {
         return array ? static_cast<Type*>(it->second->GetArrayType()) : it->second;
      }
      Pelion::System::MutexLocker guard(*lock);
      auto dyn = dynamic.find(key);
      if (dyn != dynamic.end()) {
         return array ? static_cast<Type*>(dyn->second->GetArrayType()) : dyn->second;
      }
      throw Pelion::TypeMismatchException(name);
   }

   void AddType(Type* type) override {
      Pelion::System::MutexLocker guard(*lock);
      if (registered.count(type->GetName()) != 0) {
         throw Pelion::AlreadyExistsException();
      }
      registered.emplace(type->GetName(), type);
      // This takes the version map's lock inside the type map's, so code holding the version map's
      // lock must not call a locking method here, or two threads could deadlock.
      GetVersionMap()->RegisterType(type);
   }

   void GetAllTypes(TypesByName& out) override {
      if (!complete.load(std::memory_order_acquire)) {
         Pelion::System::MutexLocker guard(*lock);
         Finish();
      }
      out = registered;
   }

   void AddDynamicType(Type* type) override {
      Pelion::System::MutexLocker guard(*lock);
      if (registered.count(type->GetName()) != 0 || dynamic.count(type->GetName()) != 0) {
         throw Pelion::AlreadyExistsException();
      }
      dynamic.emplace(type->GetName(), type);
      GetVersionMap()->RegisterType(type);
   }

   void RemoveDynamicType(Type* type) override {
      Pelion::System::MutexLocker guard(*lock);
      auto it = dynamic.find(type->GetName());
      // The object is compared as well as the name, so removing a type that was never added leaves
      // another type of the same name in place.
      if (it == dynamic.end() || it->second != type) {
         return;
      }
      dynamic.erase(it);
      GetVersionMap()->UnregisterType(type);
   }

   void FinishNow() {
      Pelion::System::MutexLocker guard(*lock);
      Finish();
   }

   // Registered types only, without the lock: the registered map changes only during the
   // bootstrap, which runs on one thread.
   Type* FindRegistered(const std::string& name) const {
      auto it = registered.find(name);
      if (it == registered.end()) {
         throw Pelion::TypeMismatchException(name);
      }
      return it->second;
   }

private:
   // Runs under the lock: links every data and managed type to its base.
   void Finish() {
      // A thread that waited for the lock while another ran the pass stops here. Relaxed order is
      // enough because the lock already orders the two.
      if (complete.load(std::memory_order_relaxed)) {
         return;
      }
      // The walk is in hash order, so a type's Finish may run before its base's. Finish must not
      // add registered types, since an insertion can rehash the table under this loop.
      for (auto& [name, type] : registered) {
         if (auto* finishable = dynamic_cast<FinishableType*>(type)) {
            finishable->Finish();
         }
      }
      // Stored before `complete`, so a thread that sees `complete` set also sees IsTypeMapFinished
      // return true.
      bootstrapFinished.store(true, std::memory_order_release);
      complete.store(true, std::memory_order_release);
   }

   std::atomic<bool> complete{false};
   Pelion::Ref<Pelion::System::Mutex> lock;
   TypesByName registered;
   TypesByName dynamic;
};

// Types are never freed: values and references may outlive static destruction.
TypeMapImpl& GetTypeMapImpl() {
   static TypeMapImpl map;
   return map;
}

} // namespace

TypeMap* GetTypeMap() {
   return &GetTypeMapImpl();
}

bool IsTypeMapFinished() {
   return bootstrapFinished.load(std::memory_order_acquire);
}

void FinishTypeMap() {
   GetTypeMapImpl().FinishNow();
}

Type* FindRegisteredType(const std::string& name) {
   return GetTypeMapImpl().FindRegistered(name);
}

Type* FindVisibleBaseType(Type* type, const Version* version) {
   if (version == nullptr) {
      return type;
   }
   // With C derived from B and B from A, a version that knows only A gets A for C. A null `type`
   // skips the loop and gives null.
   for (Type* t = type; t != nullptr; t = t->GetBaseType()) {
      if (t->IsVisibleIn(version)) {
         return t;
      }
   }
   return nullptr;
}

} // namespace Ostra
