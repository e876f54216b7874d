// Masking of secret values in OVF environment documents.
#include "qor/common/QorRedact.h"

#include "ostra/DataField.h"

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

// A parameter descriptor with only a name and the secret mark.
class Parameter : public Ostra::DataField {
public:
   Parameter(const std::string& name, bool secret) : name(name), secret(secret) {}
   Ostra::Type* GetType() const override { return nullptr; }
   const std::string& GetName() const override { return name; }
   const std::string& GetWireName() const override { return name; }
   const std::string& GetPrivilege() const override { return empty; }
   bool IsOptional() const override { return false; }
   const std::string& GetAuxiliaryText() const override { return empty; }
   bool IsPlainValue() const override { return true; }
   bool IsReadOnly() const override { return false; }
   bool IsReservedFlag() const override { return false; }
   bool IsLink() const override { return false; }
   Ostra::Type* GetDeclaredType() const override { return nullptr; }
   bool IsLinkable() const override { return false; }
   bool IsArray() const override { return false; }
   bool GetFlag6() const override { return false; }
   bool GetFlag7() const override { return false; }
   bool GetFlag8() const override { return false; }
   Ostra::Version* GetVersion() const override { return nullptr; }
   bool IsVisibleIn(const Ostra::Version*) const override { return true; }
   bool IsSecret() const override { return secret; }
   bool GetFlag10() const override { return false; }

private:
   const std::string name;
   const bool secret;
   const std::string empty;
};

TEST(QorIsSecretParameter, SecretMarkOrPasswordOrChapSecretInTheName) {
   const struct {
      const char* name;
      bool secret;
      bool want;
   } cases[] = {
       {"password", false, true},   {"newPassword", false, true},      {"PASSWORD", false, true},
       {"chapSecret", false, true}, {"mutualCHAPSECRET", false, true}, {"key", true, true},
       {"spec", false, false},      {"passive", false, false},         {"secret", false, false},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(QorIsSecretParameter(Parameter(c.name, c.secret)), c.want) << c.name;
      EXPECT_EQ(QorIsSecretArgumentName(c.name), c.want && !c.secret) << c.name;
   }
}

TEST(QorSessionLogName, IsTheKeysDigestPrefixAndEmptyWithoutAKey) {
   EXPECT_EQ(QorSessionLogName(""), "");
   // SHA-256("abc") begins ba7816bf8f01cfea.
   EXPECT_EQ(QorSessionLogName("abc"), "ba7816bf8f01cfea");
   EXPECT_EQ(QorSessionLogName("52a1c6e4-0f7e-4b7a-9d0e-3c6f2b9e1a77").size(), 16u);
}

} // namespace
