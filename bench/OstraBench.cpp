// Type look-up by name and generic field reads, against a plain hash map and a member read.
#include "ostra/DataObjectType.h"
#include "ostra/Registration.h"
#include "ostra/TypeMap.h"
#include "ostra/nalva/Nalva.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

namespace {

// Three pairs of loops set the type system's path against plain C++: a look-up by name, a string
// field read in place and a string field copied out. The look-ups share this name, and the field
// loops share the Message fixture. Set-up runs ahead of each loop, so the timed part is just the
// look-up, read or copy.
const std::string kName = "nalva.LocalizableMessage";

void BM_TypeMapLookup(benchmark::State& state) {
   Ostra::InitTypes();
   Ostra::TypeMap* map = Ostra::GetTypeMap();
   for (auto _ : state) {
      benchmark::DoNotOptimize(map->LookupType(kName));
   }
}
BENCHMARK(BM_TypeMapLookup);

void BM_UnorderedMapLookup(benchmark::State& state) {
   Ostra::InitTypes();
   Ostra::TypeMap::TypesByName copy;
   Ostra::GetTypeMap()->GetAllTypes(copy);
   for (auto _ : state) {
      // The iterator is dereferenced without a test against end(), so kName has to be among the
      // types copied out.
      benchmark::DoNotOptimize(copy.find(kName)->second);
   }
}
BENCHMARK(BM_UnorderedMapLookup);

struct Message {
   Message() : object(new Ostra::LocalizableMessage()) {
      Ostra::InitTypes();
      object->SetKey("com.zembla.brl.HA.message");
      // Found once here, so the loops time reads through the descriptor and not the search for it.
      property = Ostra::CheckedCast<Ostra::DataObjectType>(object->GetType())->FindProperty("key");
   }
   Pelion::Ref<Ostra::LocalizableMessage> object;
   Ostra::DataProperty* property;
};

void BM_FieldReadThroughDescriptor(benchmark::State& state) {
   Message m;
   for (auto _ : state) {
      // The cast is unchecked and holds only while "key" is a std::string field.
      const auto* key =
          static_cast<const std::string*>(m.property->GetValuePointer(m.object.Get()));
      benchmark::DoNotOptimize(key->size());
   }
}
BENCHMARK(BM_FieldReadThroughDescriptor);

void BM_FieldReadDirect(benchmark::State& state) {
   Message m;
   Ostra::LocalizableMessage* object = m.object.Get();
   for (auto _ : state) {
      // Makes the pointer opaque to the optimiser on each pass, so the read is not hoisted out of
      // the loop.
      benchmark::DoNotOptimize(object);
      benchmark::DoNotOptimize(object->GetKey().size());
   }
}
BENCHMARK(BM_FieldReadDirect);

void BM_FieldCopyThroughDescriptor(benchmark::State& state) {
   Message m;
   for (auto _ : state) {
      benchmark::DoNotOptimize(m.property->GetString(m.object.Get()));
   }
}
BENCHMARK(BM_FieldCopyThroughDescriptor);

void BM_FieldCopyDirect(benchmark::State& state) {
   Message m;
   Ostra::LocalizableMessage* object = m.object.Get();
   for (auto _ : state) {
      benchmark::DoNotOptimize(object);
      std::string copy = object->GetKey();
      benchmark::DoNotOptimize(copy);
   }
}
BENCHMARK(BM_FieldCopyDirect);

} // namespace
