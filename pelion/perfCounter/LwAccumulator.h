// A cheap in-memory accumulator of 64-bit samples, updated on hot paths.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/CounterValue.h"
#include "pelion/perfCounter/Metadata.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Pelion::PerfCounter {

// The published values of an accumulator, each named after it plus "/" and a value name.
using LwValues = std::vector<std::pair<Ref<Metadata>, CounterValue>>;

// The value names; an accumulator named N publishes N + "/" + one of these.
inline constexpr char kValueTotal[] = "total";
inline constexpr char kValueNumSamples[] = "numSamples";
inline constexpr char kValueMin[] = "min";
inline constexpr char kValueMax[] = "max";
inline constexpr char kValueMean[] = "mean";

// Takes no lock: one thread at a time, unless wrapped in a published accumulator.
class LwAccumulator : public ObjectImpl {
public:
   virtual const std::string& GetName() const { return name; }
   virtual void SetName(const std::string& newName) { name = newName; }
   // Exchanges the names, so a name built elsewhere moves in without a copy.
   virtual void TakeName(std::string& newName) { name.swap(newName); }
   virtual void Add(int64_t sample) = 0;
   // Appends one (description, value) pair per published value.
   virtual void GetValues(LwValues& entries) = 0;
   // Adds an accumulator of the same class into this one; TypeMismatchException for any
   // other class, leaving this one unchanged.
   virtual void Merge(LwAccumulator* other) = 0;

protected:
   LwAccumulator() = default;
   // The name of one published value.
   std::string ValueName(const char* valueName) const { return name + "/" + valueName; }

   std::string name;
};

} // namespace Pelion::PerfCounter
