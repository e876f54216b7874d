// A query for counters whose whole name matches a regular expression.
#include "pelion/perfCounter/RegexQueryImpl.h"

namespace Pelion::PerfCounter {

namespace {

// Selects counters by testing each name in the tree against a pattern compiled once, in the
// constructor, and reused by later resolves.
boost::regex::flag_type PatternFlags(bool caseSensitive) {
   return caseSensitive ? boost::regex::perl : boost::regex::perl | boost::regex::icase;
}

} // namespace

RegexQueryImpl::RegexQueryImpl(RegistryImpl* registry, const std::string& pattern,
                               bool caseSensitive)
    : QueryImpl(registry), pattern(pattern, PatternFlags(caseSensitive)) {}

int32_t RegexQueryImpl::Resolve(const CounterTree& counterTree,
                                std::set<Ref<CounterNode>>& matched) {
   int32_t found = 0;
   for (const auto& [name, node] : counterTree) {
      // The pattern has to cover the entire name: "/a" does not select "/a/b", while "/a/.*" does.
      if (boost::regex_match(name, pattern)) {
         matched.insert(node);
         ++found;
      }
   }
   return found;
}

} // namespace Pelion::PerfCounter
