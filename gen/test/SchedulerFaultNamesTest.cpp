// The resource scheduler names its faults by hand: each name must be a fault type of the
// management API, so that the engine finds the type it maps the fault onto.
#include "ostra/Registration.h"
#include "ostra/Type.h"
#include "ostra/TypeMap.h"
#include "qor/lodar/algo/drmFault.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SchedulerFaultNames, EachIsAManagementApiFaultType) {
   Ostra::InitTypes();
   Ostra::TypeMap::TypesByName registered;
   Ostra::GetTypeMap()->GetAllTypes(registered);
   // Ordinals past the last fault have no name; none before it lacks one.
   int32_t named = 0;
   int32_t firstUnnamed = -1;
   for (int32_t ordinal = 0; ordinal < 256; ++ordinal) {
      std::string name = Lodar::DrmFaultTypeName(static_cast<Lodar::DrmFaultType>(ordinal));
      if (name.empty()) {
         if (firstUnnamed < 0) {
            firstUnnamed = ordinal;
         }
         continue;
      }
      EXPECT_LT(firstUnnamed, 0) << "ordinal " << firstUnnamed << " has no name";
      ++named;
      SCOPED_TRACE(name);
      auto found = registered.find("tovan.fault." + name);
      ASSERT_NE(found, registered.end());
      EXPECT_EQ(found->second->GetKind(), Ostra::Kind::kFault);
      EXPECT_EQ(found->second->GetWireName(), name);
   }
   EXPECT_GT(named, static_cast<int32_t>(Lodar::DrmFaultType::SoftRuleVioCorrectionDisallowed));
}

} // namespace
