// The statistics builder: name levels and a table of accumulators by full name.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "pelion/perfCounter/LwAccumulator.h"
#include "pelion/perfCounter/LwStatsBuilder.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Pelion::PerfCounter {

// Name storage is kept for the builder's life: popping empties a component's string and
// pushing reuses it, so after warm-up neither pushing names nor adding a sample to an existing
// accumulator allocates. Used by one thread at a time.
class LwStatsBuilderImpl final : public LwStatsBuilder {
public:
   using AccumulatorTable = std::unordered_map<std::string, Ref<LwAccumulator>>;

   // One empty level in use.
   LwStatsBuilderImpl();
   LwStatsBuilderImpl(const LwStatsBuilderImpl&) = delete;
   LwStatsBuilderImpl& operator=(const LwStatsBuilderImpl&) = delete;

   void PushName(const std::string& name) override;
   void PushNameValue(const std::string& key, const std::string& value) override;
   void PopName() override;
   void PushLevel() override;
   void PopLevel() override;
   std::string GetPath() const override;
   LwAccumulator* AddSample(std::string_view name, int64_t sample, FactoryBase& factory) override;
   LwAccumulator* AddSample(std::string_view name, int64_t sample) override;
   LwAccumulator* AddAccumulator(const std::string& name, LwAccumulator* other,
                                 FactoryBase& factory) override;

   // Back to one empty level and no accumulators, keeping the name storage.
   void Reset();
   // One line "<value name> <value>\n" per published value, in table order.
   void Dump(Writer& writer);
   const AccumulatorTable& GetAccumulators() const { return accumulators; }

private:
   struct Level {
      std::vector<std::string> names;
      uint32_t used = 0;
   };

   Level& TopLevel() { return levels[levelCount - 1]; }
   const Level& TopLevel() const { return levels[levelCount - 1]; }
   // "/" and each component of the top level followed by "/".
   void AppendPath(std::string& out) const;
   // The emptied string of the top level's next component.
   std::string& NextComponent();
   // The accumulator named path + name, made with the factory when there is none.
   LwAccumulator* FindOrCreate(std::string_view name, FactoryBase& factory);

   AccumulatorTable accumulators;
   std::vector<Level> levels;
   uint32_t levelCount = 0;
   // The full name being looked up; kept so that lookups reuse its storage.
   std::string lookupKey;
};

} // namespace Pelion::PerfCounter
