// The builder that names and collects light-weight accumulators.
#pragma once

#include "pelion/perfCounter/FactoryBase.h"
#include "pelion/perfCounter/LwAccumulator.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Pelion::PerfCounter {

// Names are slash paths composed from a stack of name components, so code deep in a call
// chain adds its own below the path its callers pushed. Components live in levels; only the
// top level counts. Used by one thread at a time; popping more than was pushed is the
// caller's error and is not checked.
class LwStatsBuilder {
public:
   virtual void PushName(const std::string& name) = 0;
   // The component "<key>='<value>'".
   virtual void PushNameValue(const std::string& key, const std::string& value) = 0;
   virtual void PopName() = 0;
   // A new, empty level on top: the lower levels' components do not count until it is popped.
   virtual void PushLevel() = 0;
   virtual void PopLevel() = 0;
   // "/" followed by each component of the top level and a "/" after each.
   virtual std::string GetPath() const = 0;
   // Adds the sample to the accumulator named path + name, made with the factory on first use
   // (later calls keep its class whatever factory they pass). The builder keeps the reference.
   // The name is a view: most are literals, which a string would copy on every sample.
   virtual LwAccumulator* AddSample(std::string_view name, int64_t sample,
                                    FactoryBase& factory) = 0;
   // The same with an LwCounter.
   virtual LwAccumulator* AddSample(std::string_view name, int64_t sample) = 0;
   // Merges `other` into the accumulator named path + name, made with the factory on first
   // use; TypeMismatchException when the classes differ.
   virtual LwAccumulator* AddAccumulator(const std::string& name, LwAccumulator* other,
                                         FactoryBase& factory) = 0;

protected:
   ~LwStatsBuilder() = default;
};

} // namespace Pelion::PerfCounter
