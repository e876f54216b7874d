// The primitive text readers over text and over DOM elements.
#include "ostra/SoapTextReaders.h"

#include "pelion/core/Exception.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/test/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Pelion::Ref;
using Pelion::Xml::TestSupport::ParseText;

// Checks the functions that turn SOAP text into booleans, numbers, dates and bytes, first on bare
// strings and then on DOM elements. The parsing functions throw different exceptions for a
// malformed text and for a number out of range. The element readers take an element's first text
// node, and an element without text is where the types part ways: some yield a default and others
// throw.
TEST(SoapTextReadersTest, BooleansFoldCaseAndRefuseOtherTexts) {
   EXPECT_TRUE(Ostra::ParseSoapBool("TRUE"));
   EXPECT_TRUE(Ostra::ParseSoapBool("1"));
   EXPECT_FALSE(Ostra::ParseSoapBool("False"));
   EXPECT_FALSE(Ostra::ParseSoapBool("0"));
   // Surrounding blanks are not trimmed, and of the numbers only 0 and 1 count.
   for (const char* bad : {"yes", "", " true", "2"}) {
      EXPECT_THROW(Ostra::ParseSoapBool(bad), Pelion::TypeMismatchException) << bad;
   }
   try {
      Ostra::ParseSoapBool("YES");
      FAIL();
   } catch (const Pelion::TypeMismatchException& e) {
      // The message holds the text after case folding, so YES is reported as yes.
      EXPECT_STREQ(e.what(), "yes");
   }
}

TEST(SoapTextReadersTest, NumbersAreRangeChecked) {
   EXPECT_EQ(Ostra::ParseSoapByte("-128"), -128);
   EXPECT_EQ(Ostra::ParseSoapShort("-5"), -5);
   EXPECT_EQ(Ostra::ParseSoapInt("2147483647"), 2147483647);
   EXPECT_EQ(Ostra::ParseSoapLong("-9223372036854775808"), std::numeric_limits<int64_t>::min());
   EXPECT_EQ(Ostra::ParseSoapLong("9223372036854775807"), std::numeric_limits<int64_t>::max());
   // The two longs here lie exactly one step outside the limits accepted above.
   EXPECT_THROW(Ostra::ParseSoapLong("9223372036854775808"), Pelion::NumberRangeException);
   EXPECT_THROW(Ostra::ParseSoapLong("-9223372036854775809"), Pelion::NumberRangeException);
   // The value would fit an int, so the limit checked is that of the target type.
   EXPECT_THROW(Ostra::ParseSoapByte("128"), Pelion::NumberRangeException);
   // Trailing characters spoil the whole text; the leading 12 is not returned.
   EXPECT_THROW(Ostra::ParseSoapInt("12x"), Pelion::NumberFormatException);
   // Both the fixed six-decimal form and the shortest exact form read back.
   EXPECT_EQ(Ostra::ParseSoapFloat("1.500000"), 1.5f);
   EXPECT_EQ(Ostra::ParseSoapDouble("1e-09"), 1e-9);
   EXPECT_EQ(Ostra::ParseSoapFloat("1e-09"), 1e-9f);
   EXPECT_THROW(Ostra::ParseSoapDouble(""), Pelion::NumberFormatException);
}

TEST(SoapTextReadersTest, ElementsReadTheirFirstTextNode) {
   Ref<Pelion::Xml::Document> doc =
       ParseText("<r><s>before<b/>after</s><e/><n>42</n><d>2026-12-27T10:00:00Z</d>"
                 "<x>AQID</x><y>*bad*</y></r>");
   Pelion::Xml::ElementNode* root = doc->GetRootElement();
   // The b element splits the text into two nodes, and the part after it is ignored.
   EXPECT_EQ(Ostra::ReadSoapString(root->FindChildElement("s")), "before");
   Pelion::Xml::ElementNode* empty = root->FindChildElement("e");
   EXPECT_EQ(Ostra::ReadSoapString(empty), "");
   // Integers read an element without text as zero, while booleans and reals below refuse it.
   EXPECT_EQ(Ostra::ReadSoapInt(empty), 0);
   EXPECT_EQ(Ostra::ReadSoapLong(empty), 0);
   EXPECT_THROW(Ostra::ReadSoapBool(empty), Pelion::TypeMismatchException);
   EXPECT_THROW(Ostra::ReadSoapFloat(empty), Pelion::NumberFormatException);
   EXPECT_THROW(Ostra::ReadSoapDouble(empty), Pelion::NumberFormatException);
   EXPECT_EQ(Ostra::ReadSoapInt(root->FindChildElement("n")), 42);
   Pelion::System::DateTime when = Ostra::ReadSoapDateTime(root->FindChildElement("d"));
   EXPECT_EQ(when.hour, 10);
   EXPECT_EQ(when.day, 27);
   std::vector<unsigned char> bytes;
   // Four base64 characters make three bytes: AQID decodes to 1, 2, 3.
   Ostra::ReadSoapBinary(root->FindChildElement("x"), bytes);
   EXPECT_EQ(bytes, (std::vector<unsigned char>{1, 2, 3}));
   try {
      Ostra::ReadSoapBinary(root->FindChildElement("y"), bytes);
      FAIL();
   } catch (const Pelion::InvalidArgumentException& e) {
      // The message quotes the whole element, tags included, rather than just its text.
      EXPECT_STREQ(e.what(), "Invalid argument : <y>*bad*</y>");
   }
}

} // namespace
