// Tests of random UUID texts.
#include "pelion/core/Uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

// Generates twenty UUID texts and checks each for lower-case hex in groups of 8, 4, 4, 4 and 12;
// the set drops duplicates, so its size shows that none repeated.
TEST(Uuid, GivesFreshCanonicalTexts) {
   const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
   std::set<std::string> seen;
   for (int i = 0; i < 20; ++i) {
      const std::string uuid = Pelion::GenerateUuid();
      EXPECT_TRUE(std::regex_match(uuid, canonical)) << uuid;
      seen.insert(uuid);
   }
   EXPECT_EQ(seen.size(), 20u);
}

} // namespace
