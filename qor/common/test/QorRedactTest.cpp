// Masking of secret values in OVF environment documents.
#include "qor/common/QorRedact.h"

#include <gtest/gtest.h>

namespace {

std::string Environment(const std::string& properties) {
   return "<Environment xmlns:oe=\"http://schemas.dmtf.org/ovf/environment/1\">"
          "<PlatformSection/><PropertySection>" +
          properties + "</PropertySection></Environment>";
}

TEST(QorRedactOvfEnvironment, MasksSecretKeysThatCarryAValue) {
   const std::string in = Environment("<Property oe:key=\"userPass\" oe:value=\"s3cret\"/>"
                                      "<Property oe:key=\"PASSWORD\" oe:value=\"hunter2\"/>"
                                      "<Property oe:key=\"iscsi.ChapSecret\" oe:value=\"chap!\"/>"
                                      "<Property oe:key=\"host\" oe:value=\"h1\"/>"
                                      "<Property oe:key=\"passNoValue\"/>");
   std::string out;
   ASSERT_TRUE(QorRedactOvfEnvironment(in, out));
   for (const char* secret : {"s3cret", "hunter2", "chap!"}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in " << out;
   }
   EXPECT_NE(out.find("oe:value=\"h1\""), std::string::npos) << out;
   EXPECT_NE(out.find("oe:key=\"passNoValue\"/>"), std::string::npos) << out;
   size_t masks = 0;
   for (size_t at = out.find("(not shown)"); at != std::string::npos;
        at = out.find("(not shown)", at + 1)) {
      ++masks;
   }
   EXPECT_EQ(masks, 3u) << out;
}

TEST(QorRedactOvfEnvironment, LeavesTheOutputAloneWhenNothingIsMasked) {
   const char* cases[] = {
       "<Environment><PropertySection><Property oe:key=\"host\" oe:value=\"x\"/>"
       "</PropertySection></Environment>",
       "<Environment><PropertySection><Property oe:key=\"password\"/></PropertySection>"
       "</Environment>",
       "<Environment><Other><Property oe:key=\"password\" oe:value=\"x\"/></Other></Environment>",
       "<Environment><PropertySection>",
       "",
   };
   for (const char* text : cases) {
      std::string out = "untouched";
      EXPECT_FALSE(QorRedactOvfEnvironment(text, out)) << text;
      EXPECT_EQ(out, "untouched");
   }
}

TEST(QorIsSecretName, MatchesPassAndChapSecretInAnyCase) {
   for (const char* name : {"password", "userPass", "PASSWD", "chapSecret", "mutualCHAPSECRET"}) {
      EXPECT_TRUE(QorIsSecretName(name)) << name;
   }
   for (const char* name : {"host", "secret", "chap", "pas"}) {
      EXPECT_FALSE(QorIsSecretName(name)) << name;
   }
}

} // namespace
