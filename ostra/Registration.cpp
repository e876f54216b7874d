// The package table, the start-up hooks and the bootstrap that runs them.
#include "ostra/Registration.h"

#include "ostra/BuiltinTypes.h"
#include "ostra/MoRef.h"
#include "ostra/TypeImpl.h"
#include "ostra/TypeMap.h"
#include "ostra/Version.h"
#include "pelion/main/App.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ostra {

namespace {

// Registration and the bootstrap run on one thread (static initialisation and the start of
// main), so nothing here is locked.
struct PackageEntry {
   bool versionsDone = false;
   bool typesDone = false;
   const PackageRecord* record = nullptr;
   std::vector<RegistrationCallback> callbacks;
};

using PackageTable = std::unordered_map<std::string, PackageEntry>;

PackageTable*& Packages() {
   static PackageTable* table = nullptr;
   return table;
}

std::vector<void (*)()>*& Hooks() {
   static std::vector<void (*)()>* hooks = nullptr;
   return hooks;
}

bool bootstrapped = false;

void RunVersions(PackageTable& table, PackageEntry& entry) {
   if (entry.versionsDone) {
      return;
   }
   const PackageRecord* record = entry.record;
   if (record != nullptr) {
      for (int32_t i = 0; i < record->dependencyCount; ++i) {
         auto dependency = table.find(record->dependencies[i]);
         if (dependency != table.end()) {
            RunVersions(table, dependency->second);
         }
      }
      VersionMap* map = GetVersionMap();
      for (int32_t i = 0; i < record->versionCount; ++i) {
         const VersionRecord& v = record->versions[i];
         map->AddVersion(v.name, v.ns, v.versionId, v.namespaceDefault != 0, v.taskType,
                         v.taskName != 0, v.fallbackNs);
      }
      const char* previous = nullptr;
      for (int32_t i = 0; i < record->pairCount; ++i) {
         const CompatibilityPair& pair = record->pairs[i];
         if (previous == nullptr || std::string(previous) != pair.newer) {
            map->AddCompatibleVersion(pair.newer, pair.newer);
         }
         map->AddCompatibleVersions(pair.newer, pair.older);
         previous = pair.newer;
      }
   }
   entry.versionsDone = true;
}

void RunTypes(PackageTable& table, PackageEntry& entry) {
   if (entry.typesDone) {
      return;
   }
   if (entry.record != nullptr) {
      for (int32_t i = 0; i < entry.record->dependencyCount; ++i) {
         auto dependency = table.find(entry.record->dependencies[i]);
         if (dependency != table.end()) {
            RunTypes(table, dependency->second);
         }
      }
   }
   for (RegistrationCallback callback : entry.callbacks) {
      int32_t count = 0;
      Type** types = callback(count);
      for (int32_t i = 0; i < count; ++i) {
         GetTypeMap()->AddType(types[i]);
      }
   }
   entry.typesDone = true;
}

void RunPackages() {
   std::unique_ptr<PackageTable> table(Packages());
   Packages() = nullptr;
   if (!table) {
      return;
   }
   for (auto& [name, entry] : *table) {
      RunVersions(*table, entry);
   }
   for (auto& [name, entry] : *table) {
      RunTypes(*table, entry);
   }
}

} // namespace

void RegisterTypePackage(const char* name, const PackageRecord* record,
                         RegistrationCallback callback) {
   PackageTable*& table = Packages();
   if (table == nullptr) {
      table = new PackageTable(10);
      table->max_load_factor(1.0f);
   }
   PackageEntry& entry = (*table)[name];
   if (entry.record == nullptr) {
      entry.record = record;
   }
   entry.callbacks.push_back(callback);
}

void RegisterStartupHook(void (*hook)()) {
   std::vector<void (*)()>*& hooks = Hooks();
   if (hooks == nullptr) {
      hooks = new std::vector<void (*)()>();
   }
   hooks->push_back(hook);
}

void InitTypes() {
   if (bootstrapped) {
      return;
   }
   bootstrapped = true;
   RunPackages();
   for (Type* type : CreateBuiltinTypes()) {
      GetTypeMap()->AddType(type);
   }
   FinishTypeMap();
   SetVersionsComplete();
   std::unique_ptr<std::vector<void (*)()>> hooks(Hooks());
   Hooks() = nullptr;
   if (hooks) {
      for (auto hook : *hooks) {
         hook();
      }
   }
   if (Pelion::Service::IsAppInitialized()) {
      StartMoRefTable();
   } else {
      Pelion::Service::SetAppInitializedHook(&StartMoRefTable);
   }
}

} // namespace Ostra
