// A query for counters whose whole name matches a regular expression.
#pragma once

#include "pelion/perfCounter/QueryImpl.h"

#include <boost/regex.hpp>

#include <string>

namespace Pelion::PerfCounter {

class RegexQueryImpl : public QueryImpl {
public:
   // Perl syntax; a pattern that does not compile throws boost::regex_error.
   RegexQueryImpl(RegistryImpl* registry, const std::string& pattern, bool caseSensitive);

private:
   int32_t Resolve(const CounterTree& counterTree, std::set<Ref<CounterNode>>& matched) override;

   const boost::regex pattern;
};

} // namespace Pelion::PerfCounter
