// What every object the stand-in serves shares: the runtime's server object with reads that
// take the object's read lock unless the caller holds it, and writes that record their path.
#pragma once

#include "ostra/Array.h"
#include "ostra/MoRef.h"
#include "ostra/property/ManagedObjectImpl.h"
#include "tools/kovd-standin/PropertyOverrides.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace KovdStandin {

class ServedObject : public Ostra::ManagedObjectImpl {
public:
   // Answers with the values `set` pinned laid over the getters' answers.
   void Invoke(Ostra::ManagedMethod* method, const Ostra::Arguments& arguments,
               Pelion::Ref<Ostra::Any>& result) override;
   // The `set` command: pins a scalar and records its path; the error text, empty on success.
   std::string SetProperty(const std::string& path, const std::string& json);

protected:
   explicit ServedObject(std::string id) : Ostra::ManagedObjectImpl(std::move(id)) {}

   void ReadLocked(const std::function<void()>& read);
   // Runs `write` under the write lock and records each path; the release publishes them.
   void WriteLocked(const std::function<void()>& write, const std::vector<std::string>& paths);

private:
   PropertyOverrides overrides;
};

// A reference array of the objects' references; null when there are none.
Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>
ReferencesOf(const std::vector<Pelion::Ref<Ostra::MoRef>>& references);

// The managed-entity members every entity of the tree answers: its name and, with no roles
// of its own, none.
template <typename Interface> class Entity : public Interface, public ServedObject {
public:
   void GetName(std::string& out) override {
      ReadLocked([&] { out = name; });
   }
   void GetEffectiveRole(Pelion::Ref<Ostra::Array<int>>& out) override { out = nullptr; }

protected:
   Entity(std::string id, std::string name) : ServedObject(std::move(id)), name(std::move(name)) {}

   std::string name;
};

} // namespace KovdStandin
