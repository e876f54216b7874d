// The process-wide catalogue of named 64-bit performance counters.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/CounterValueSource.h"
#include "pelion/perfCounter/GroupPublisher.h"
#include "pelion/perfCounter/Metadata.h"
#include "pelion/perfCounter/Query.h"
#include "pelion/perfCounter/RegistryItem.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Pelion::PerfCounter {

// Counters are registered in groups; each group's publisher produces their values when a
// query asks. A counter name begins with "/", does not end with "/" and holds no "//"; it is
// unique in the registry. Thread safe, but no item or query of a registry may be released
// while the releasing thread is inside that registry (in a publisher's GetValues).
class Registry : public virtual Object {
public:
   // A group of one counter whose value comes from `source`.
   virtual void RegisterGroup(const Ref<Metadata>& counter, CounterValueSource* source,
                              Ref<RegistryItem>& item) = 0;
   // InvalidArgumentException for a bad name, AlreadyExistsException for a name given twice
   // or already registered; the registry is then unchanged. On success `item` holds the new
   // registration and its previous content is released.
   virtual void RegisterPublisher(const std::vector<Ref<Metadata>>& counters,
                                  GroupPublisher* publisher, Ref<RegistryItem>& item) = 0;
   // A path ending in "/" lists its directory: its counters and, ending in "/", its
   // sub-directories, in name order. Any other path lists itself when it is a counter.
   // Appends to `names` without clearing it and returns how many entries it appended.
   virtual int32_t ListChildren(const std::string& path, std::vector<std::string>& names) = 0;
   // Queries stay attached to this registry for as long as they live.
   virtual void CreateNamesQuery(const std::vector<std::string>& names, Ref<Query>& query) = 0;
   // A Perl-syntax pattern that must match whole names; a pattern that does not compile
   // throws the regular-expression library's error.
   virtual void CreateRegexQuery(const std::string& pattern, bool caseSensitive,
                                 Ref<Query>& query) = 0;
};

// Made on first use and kept until the process ends; never null.
Registry* GetRegistry();

} // namespace Pelion::PerfCounter
