// Entity-id sets.
#include "qor/lodar/algo/drmIdSet.h"

#include "qor/lodar/algo/drmDump.h"

#include <algorithm>
#include <iterator>

namespace Lodar {

// Combines and compares ordered sets of ids, and writes and reads them as tab-separated dump
// records. The comparisons walk both sets once and depend on ascending order, and each load
// function reads the layout its dump counterpart writes.
bool IdSetsIntersect(const DrmIdSet& a, const DrmIdSet& b) {
   return FindFirstCommonId(a, b) != a.end();
}

// Advances through both sets together. With a {1,3,5} and b {3,4}, 1 is skipped, 3 matches, and
// then 4 is below 5, so the answer is false. An empty b is always included.
bool IdSetIncludes(const DrmIdSet& a, const DrmIdSet& b) {
   auto ia = a.begin();
   for (auto ib = b.begin(); ib != b.end();) {
      if (ia == a.end() || *ib < *ia) {
         return false;
      }
      if (*ia == *ib) {
         ++ib;
      }
      ++ia;
   }
   return true;
}

void IntersectIdSets(DrmIdSet& out, const DrmIdSet& a, const DrmIdSet& b) {
   std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
}

void SubtractIdSets(DrmIdSet& out, const DrmIdSet& a, const DrmIdSet& b) {
   std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
}

void DumpIdSet(const DrmIdSet& set, FILE* file) {
   std::fprintf(file, "%zu\t", set.size());
   for (uint64_t id : set) {
      std::fprintf(file, "%llu\t", static_cast<unsigned long long>(id));
   }
   std::fputs("\n", file);
}

void DumpNamedIdSet(const DrmIdSet& set, FILE* file, const char* label) {
   std::fprintf(file, "%s\t", label);
   DumpIdSet(set, file);
}

void LoadIdSet(DrmIdSet& set, FILE* file) {
   size_t count = 0;
   DrmDumpScan(file, "%zu\t", &count);
   // An unreadable count leaves 0 and reads nothing; a count beyond the data ends at the first id
   // that fails.
   for (size_t i = 0; i < count; ++i) {
      unsigned long long id = 0;
      if (DrmDumpScan(file, "%llu\t", &id) != 1) {
         break;
      }
      set.insert(id);
   }
   DrmDumpScan(file, "\n");
}

void LoadNamedIdSet(DrmIdSet& set, FILE* file, const char* label) {
   DrmDumpExpect(file, label);
   DrmDumpScan(file, "\t");
   LoadIdSet(set, file);
}

} // namespace Lodar
