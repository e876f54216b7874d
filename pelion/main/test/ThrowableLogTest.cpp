// An exception written to the default logger: message, dynamic type and backtrace.
#include "pelion/core/Exception.h"

#include "pelion/core/LogLevel.h"
#include "pelion/core/Logger.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace Pelion {
namespace {

TEST(ThrowableLog, WritesMessageTypeAndBacktraceAtErrorLevel) {
   KelTest::DefaultLogCapture capture;
   Service::Logger* logger = Service::GetDefaultLogger();
   int32_t saved = logger->level;
   logger->level = Service::kLogInfo;
   NotFoundException("no such host").Log();
   std::string text = capture.Text();
   EXPECT_NE(text.find("Exception: Object not found: no such host"), std::string::npos) << text;
   EXPECT_NE(text.find("NotFoundException"), std::string::npos) << text;
   EXPECT_NE(text.find("--> Backtrace:"), std::string::npos) << text;

   logger->level = Service::kLogError - 1; // below error: nothing is written
   size_t before = capture.Text().size();
   InvalidArgumentException("quiet").Log();
   EXPECT_EQ(capture.Text().size(), before);
   logger->level = saved;
}

} // namespace
} // namespace Pelion
