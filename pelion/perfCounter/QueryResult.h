// One counter found by a query: its description and its value.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/CounterValue.h"
#include "pelion/perfCounter/Metadata.h"

#include <string>

namespace Pelion::PerfCounter {

class QueryResult : public ObjectImpl {
public:
   QueryResult(const Ref<Metadata>& metadata, CounterValue value)
       : metadata(metadata), value(value) {}

   // Empty when the query did not include metadata.
   const Ref<Metadata>& GetMetadata() const { return metadata; }
   // Unset when the query did not fetch values.
   const CounterValue& GetValue() const { return value; }
   // "{ <object> _metadata(<metadata>), _value(<value or NaN>) }"; empty metadata reads
   // "(null)".
   std::string ToString() const override;

private:
   const Ref<Metadata> metadata;
   const CounterValue value;
};

} // namespace Pelion::PerfCounter
