// Tests of the entity-id sets.
#include "qor/lodar/algo/drmIdSet.h"

#include "qor/lodar/algo/test/DumpTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::DumpText;
using LodarTest::TextFile;

// Checks comparisons, arithmetic and text records of sets of 64-bit ids. The table of cases covers
// empty sets on either side: an empty set is included even in another empty one, yet intersects
// nothing.
TEST(IdSets, IntersectAndInclude) {
   struct Case {
      DrmIdSet a, b;
      bool intersect, aIncludesB;
   };
   const uint64_t big = uint64_t{1} << 32;
   const Case kCases[] = {
       {{}, {}, false, true},
       {{1, 2}, {}, false, true},
       {{}, {1}, false, false},
       {{1, 5, 9}, {5}, true, true},
       {{1, 5, 9}, {0, 5}, true, false},
       {{1, 5}, {5, 7}, true, false},
       {{1, big}, {big}, true, true},
       {{1, 2, 3}, {4}, false, false},
   };
   for (const auto& c : kCases) {
      EXPECT_EQ(IdSetsIntersect(c.a, c.b), c.intersect);
      EXPECT_EQ(IdSetIncludes(c.a, c.b), c.aIncludesB);
   }
}

TEST(IdSets, IntersectAndSubtractAddToOut) {
   // Both functions add to `out` without clearing it: 100 stays from the start, the intersection
   // adds 2 and 3, and the subtraction adds 1 and 7.
   DrmIdSet out{100};
   IntersectIdSets(out, {1, 2, 3}, {2, 3, 4});
   EXPECT_EQ(out, (DrmIdSet{2, 3, 100}));
   SubtractIdSets(out, {1, 2, 7}, {2});
   EXPECT_EQ(out, (DrmIdSet{1, 2, 3, 7, 100}));
}

TEST(IdSets, RecordsRoundTrip) {
   const DrmIdSet ids{3, 1, ~uint64_t{0}};
   const std::string text = DumpText([&](FILE* f) {
      DumpNamedIdSet(ids, f, "DrmVm::_compatibleHosts");
      DumpNamedIdSet({}, f, "DrmVm::_preferredHosts");
      DumpIdSet({42}, f);
   });
   EXPECT_EQ(text, "DrmVm::_compatibleHosts\t3\t1\t3\t18446744073709551615\t\n"
                   "DrmVm::_preferredHosts\t0\t\n"
                   "1\t42\t\n");
   // The records share one stream, so they are loaded in the order of dumping; the empty set still
   // has a line with its count of 0.
   TextFile file(text);
   DrmIdSet a, b, c;
   LoadNamedIdSet(a, file, "DrmVm::_compatibleHosts");
   LoadNamedIdSet(b, file, "DrmVm::_preferredHosts");
   LoadIdSet(c, file);
   EXPECT_EQ(a, ids);
   EXPECT_TRUE(b.empty());
   EXPECT_EQ(c, DrmIdSet{42});
}

} // namespace
