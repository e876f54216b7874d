// The description of one performance counter.
#pragma once

#include "pelion/core/ObjectImpl.h"

#include <cstdint>
#include <string>

namespace Pelion::PerfCounter {

// Immutable once made, so any thread may read it.
class Metadata : public ObjectImpl {
public:
   // Every counter this system makes has kind 0.
   explicit Metadata(const std::string& name, uint32_t kind = 0) : name(name), kind(kind) {}

   const std::string& GetName() const { return name; }
   uint32_t GetKind() const { return kind; }
   // The object text followed by " _name=" and the name.
   std::string ToString() const override;

private:
   const std::string name;
   const uint32_t kind;
};

} // namespace Pelion::PerfCounter
