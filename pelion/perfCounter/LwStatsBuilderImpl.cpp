// The statistics builder: name levels and a table of accumulators by full name.
#include "pelion/perfCounter/LwStatsBuilderImpl.h"

#include "pelion/core/Formatter.h"
#include "pelion/perfCounter/Factory.h"
#include "pelion/perfCounter/LwCounter.h"

namespace Pelion::PerfCounter {

namespace {

// Composes slash paths from a stack of name levels and keeps one accumulator per full name in a
// hash table. Pushes and pops change only the top level; adding a sample joins its path with the
// given name, finds or makes the accumulator, and updates it. Popped levels and components stay
// allocated, so their string buffers are reused.
constexpr size_t kInitialBuckets = 10;
constexpr size_t kInitialLevels = 4;
constexpr size_t kNamesPerLevel = 4;
// Room for a typical component or path, so that most never grow.
constexpr size_t kNameCapacity = 96;

Factory<LwCounter> counterFactory;

} // namespace

LwStatsBuilderImpl::LwStatsBuilderImpl() : accumulators(kInitialBuckets), levels(kInitialLevels) {
   accumulators.max_load_factor(1.0f);
   for (Level& level : levels) {
      level.names.resize(kNamesPerLevel);
   }
   // Leaves one level open, since the name methods work on a top level.
   PushLevel();
}

// Returns the slot without counting it; the caller fills it and then increments `used`. With four
// slots in use, the fifth call adds one.
std::string& LwStatsBuilderImpl::NextComponent() {
   Level& level = TopLevel();
   if (level.used == level.names.size()) {
      level.names.emplace_back();
   }
   std::string& component = level.names[level.used];
   component.reserve(kNameCapacity);
   component.clear();
   return component;
}

void LwStatsBuilderImpl::PushName(const std::string& name) {
   NextComponent() = name;
   ++TopLevel().used;
}

void LwStatsBuilderImpl::PushNameValue(const std::string& key, const std::string& value) {
   FormatInto(NextComponent(), "%1='%2'", key, value);
   ++TopLevel().used;
}

void LwStatsBuilderImpl::PopName() {
   Level& level = TopLevel();
   level.names[--level.used].clear();
}

void LwStatsBuilderImpl::PushLevel() {
   ++levelCount;
   // Levels left by earlier pops are reused; from the initial four, only a fifth nested push
   // allocates.
   if (levels.size() < levelCount) {
      levels.emplace_back().names.resize(kNamesPerLevel);
   }
}

void LwStatsBuilderImpl::PopLevel() {
   Level& level = TopLevel();
   for (std::string& component : level.names) {
      component.clear();
   }
   level.used = 0;
   --levelCount;
}

// Components a and b give "/a/b/"; an empty level gives "/".
void LwStatsBuilderImpl::AppendPath(std::string& out) const {
   out += '/';
   const Level& level = TopLevel();
   for (uint32_t i = 0; i < level.used; ++i) {
      out += level.names[i];
      out += '/';
   }
}

std::string LwStatsBuilderImpl::GetPath() const {
   std::string path;
   path.reserve(kNameCapacity);
   AppendPath(path);
   return path;
}

LwAccumulator* LwStatsBuilderImpl::FindOrCreate(std::string_view name, FactoryBase& factory) {
   // The key is built in a member buffer, so finding an existing accumulator normally allocates
   // nothing.
   lookupKey.clear();
   AppendPath(lookupKey);
   lookupKey += name;
   auto entry = accumulators.find(lookupKey);
   if (entry != accumulators.end()) {
      return entry->second.Get();
   }
   Ref<LwAccumulator> created;
   factory.Create(created);
   // TakeName swaps its argument away, so it gets a copy; `lookupKey` must stay intact as the
   // table key below.
   std::string fullName = lookupKey;
   created->TakeName(fullName);
   // The table holds a reference, so the returned plain pointer stays valid until Reset unless the
   // caller keeps its own.
   return accumulators.emplace(lookupKey, created).first->second.Get();
}

LwAccumulator* LwStatsBuilderImpl::AddSample(std::string_view name, int64_t sample,
                                             FactoryBase& factory) {
   LwAccumulator* accumulator = FindOrCreate(name, factory);
   accumulator->Add(sample);
   return accumulator;
}

LwAccumulator* LwStatsBuilderImpl::AddSample(std::string_view name, int64_t sample) {
   return AddSample(name, sample, counterFactory);
}

LwAccumulator* LwStatsBuilderImpl::AddAccumulator(const std::string& name, LwAccumulator* other,
                                                  FactoryBase& factory) {
   LwAccumulator* accumulator = FindOrCreate(name, factory);
   accumulator->Merge(other);
   return accumulator;
}

void LwStatsBuilderImpl::Reset() {
   for (Level& level : levels) {
      for (std::string& component : level.names) {
         component.clear();
      }
      level.used = 0;
   }
   // Zero first, so that PushLevel below reopens the bottom level.
   levelCount = 0;
   accumulators.clear();
   PushLevel();
}

void LwStatsBuilderImpl::Dump(Writer& writer) {
   LwValues values;
   for (const auto& [name, accumulator] : accumulators) {
      // GetValues appends, so without this the previous accumulator's lines would be written
      // again.
      values.clear();
      accumulator->GetValues(values);
      for (const auto& [metadata, value] : values) {
         Format(writer, "%1 %2\n", metadata->GetName(), value.value);
      }
   }
}

} // namespace Pelion::PerfCounter
