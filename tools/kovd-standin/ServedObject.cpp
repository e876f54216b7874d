// Locked reads and recorded writes of the served objects.
#include "tools/kovd-standin/ServedObject.h"

namespace KovdStandin {

// Runs callers' reads and writes under the object's lock and releases it when they throw. A read
// by a thread that already holds the lock does not take it again, so getters can be called from
// inside a write. Pinned values live apart from the object's own fields and are laid over a
// getter's result in Invoke.
void ServedObject::ReadLocked(const std::function<void()>& read) {
   const bool take = IsNotLockedByCurrentThread();
   if (take) {
      LockRead();
   }
   try {
      read();
   } catch (...) {
      if (take) {
         Unlock();
      }
      throw;
   }
   if (take) {
      Unlock();
   }
}

void ServedObject::WriteLocked(const std::function<void()>& write,
                               const std::vector<std::string>& paths) {
   LockWrite();
   try {
      write();
      // Paths are recorded after the write, so a write that throws records none.
      for (const std::string& path : paths) {
         RecordAssign(path);
      }
   } catch (...) {
      Unlock();
      throw;
   }
   Unlock();
}

void ServedObject::Invoke(Ostra::ManagedMethod* method, const Ostra::Arguments& arguments,
                          Pelion::Ref<Ostra::Any>& result) {
   Ostra::ManagedObjectImpl::Invoke(method, arguments, result);
   if (method->GetProperty() != nullptr && !overrides.Empty()) {
      overrides.Apply(method->GetProperty()->GetName(), result);
   }
}

std::string ServedObject::SetProperty(const std::string& path, const std::string& json) {
   std::string error = overrides.Set(GetType(), path, json);
   if (error.empty()) {
      // The pin is already stored; the empty write just records the path as changed.
      WriteLocked([] {}, {path});
   }
   return error;
}

Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>
ReferencesOf(const std::vector<Pelion::Ref<Ostra::MoRef>>& references) {
   if (references.empty()) {
      return nullptr;
   }
   Pelion::Ref<Ostra::DataArray<Ostra::MoRef>> out(new Ostra::DataArray<Ostra::MoRef>());
   for (const Pelion::Ref<Ostra::MoRef>& reference : references) {
      out->Append(reference.Get());
   }
   return out;
}

} // namespace KovdStandin
