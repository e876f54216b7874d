// The window of the malformed-tag alert: one alert per sender a window, the next one counting
// those held back, and only senders of the current window kept.
#include "qor/csi/kel/service/EventTagAlertLimit.h"

#include <gtest/gtest.h>

namespace {

TEST(EventTagAlertLimit, OneAlertPerSenderAWindow) {
   constexpr uint64_t kWindow = 100;
   const struct Step {
      const char* sender;
      uint64_t now;
      bool alerts;
      uint64_t held;
   } steps[] = {
       {"host-2", 1000, true, 0},  {"host-2", 1000, false, 0}, {"host-3", 1001, true, 0},
       {"host-2", 1099, false, 0}, {"host-2", 1100, true, 2},  {"host-2", 1150, false, 0},
       {"host-3", 1101, true, 0},  {"host-3", 1099, false, 0}, {"host-2", 1400, true, 1},
   };
   Csi::EventTagAlertLimit limit(kWindow);
   for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.sender) + " at " + std::to_string(step.now));
      uint64_t held = 99;
      EXPECT_EQ(limit.MayAlert(step.sender, step.now, held), step.alerts);
      if (step.alerts) {
         EXPECT_EQ(held, step.held);
      }
   }
   EXPECT_EQ(limit.SenderCount(), 1u) << "host-3 was quiet for a window";
   uint64_t held = 0;
   EXPECT_TRUE(limit.MayAlert("host-4", 1450, held));
   EXPECT_EQ(limit.SenderCount(), 2u);
   EXPECT_TRUE(limit.MayAlert("host-5", 1600, held));
   EXPECT_EQ(limit.SenderCount(), 1u);
}

} // namespace
