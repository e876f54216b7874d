// The text dump of values, secrets hidden, and the bounded log-argument form.
#include "ostra/TextDump.h"
#include "gen/ostratest/Ostratest.h"
#include "ostra/Array.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/StringWriter.h"

#include <gtest/gtest.h>

namespace {

using Ostra::Any;
using Ostra::DumpTextToString;
using Ostra::Primitive;
using Pelion::Ref;

class TextDumpTest : public ::testing::Test {
protected:
   void SetUp() override { Ostra::InitTypes(); }

   // The line of `text` that starts (after indentation) with `start`.
   static std::string Line(const std::string& text, const std::string& start) {
      size_t at = text.find("\n   " + start);
      if (at == std::string::npos) {
         return std::string();
      }
      size_t end = text.find('\n', at + 1);
      return text.substr(at + 4, end - at - 4);
   }
};

TEST_F(TextDumpTest, RootValues) {
   EXPECT_EQ(DumpTextToString(Primitive<int>::Create(5).Get(), 0), "5");
   EXPECT_EQ(DumpTextToString(Primitive<int>::Create(5).Get(), 4), "0x5");
   EXPECT_EQ(DumpTextToString(Primitive<int>::Create(-1).Get(), 0), "-1");
   EXPECT_EQ(DumpTextToString(Primitive<int>::Create(-1).Get(), 4), "0xffffffffffffffff");
   EXPECT_EQ(DumpTextToString(Primitive<double>::Create(1.5).Get(), 0), "1.500000");
   Ref<Any> strings(new Ostra::Array<std::string>({"a", "b"}));
   EXPECT_EQ(DumpTextToString(strings.Get(), 0), "(string) [\n   \"a\", \n   \"b\"\n]");
   Ref<Any> reference = Ostra::MoRef::Create(
       static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Ostratest::Widget>()), "w-1");
   EXPECT_EQ(DumpTextToString(reference.Get(), 0), "'ostratest.Widget:w-1'");
}

TEST_F(TextDumpTest, DataObjectsLineByLineOrOnOneLine) {
   Ref<Ostratest::Device> device(new Ostratest::Device());
   device->SetKey(4);
   device->SetLabel("L");
   EXPECT_EQ(DumpTextToString(device.Get(), 0),
             "(ostratest.Device) {\n   key = 4, \n   label = \"L\"\n}");
   EXPECT_EQ(DumpTextToString(device.Get(), 1), "(ostratest.Device) {key = 4, label = \"L\"}");
   EXPECT_EQ(DumpTextToString(device.Get(), 3), "{key = 4, label = \"L\"}");

   Ref<Ostra::Fault::SystemError> fault(new Ostra::Fault::SystemError());
   fault->SetReason("r");
   fault->SetMessage("the text");
   std::string text = DumpTextToString(fault.Get(), 1);
   EXPECT_NE(text.find("reason = \"r\""), std::string::npos) << text;
   EXPECT_NE(text.find("msg = \"the text\"}"), std::string::npos) << text;
}

TEST_F(TextDumpTest, UnsetAndEmptyFields) {
   Ref<Ostratest::Sample> sample(new Ostratest::Sample());
   std::vector<unsigned char> blob(17);
   for (size_t i = 0; i < blob.size(); ++i) {
      blob[i] = static_cast<unsigned char>(i);
   }
   sample->SetBlob(blob);
   std::string text = DumpTextToString(sample.Get(), 0);
   EXPECT_EQ(Line(text, "note"), "note = <unset>, ");
   EXPECT_EQ(Line(text, "item "), "item = (ostratest.Item) null, ");
   EXPECT_EQ(Line(text, "widget "), "widget = <unset>, ");
   EXPECT_EQ(Line(text, "required"), "required = (ostratest.Item) [], ");
   EXPECT_EQ(Line(text, "numbers"), "numbers = <unset>, ");
   EXPECT_NE(text.find("\n   blob = \n      00010203 04050607 08090a0b 0c0d0e0f\n      10, \n"),
             std::string::npos)
       << text;
   // An empty array in a field, and a required reference field unset.
   Ref<Ostra::Fault::ManagedObjectNotFound> notFound(new Ostra::Fault::ManagedObjectNotFound());
   EXPECT_NE(DumpTextToString(notFound.Get(), 0).find("obj = <unsetRequiredField>"),
             std::string::npos);
   Ref<Ostra::Fault::UnexpectedFault> unexpected(new Ostra::Fault::UnexpectedFault());
   EXPECT_NE(DumpTextToString(unexpected.Get(), 0).find("fault = (nalva.MethodFault) null"),
             std::string::npos);
}

TEST_F(TextDumpTest, SecretsAreHiddenWithFlagEight) {
   Ref<Ostratest::Credentials> credentials(new Ostratest::Credentials());
   credentials->SetUser("root");
   credentials->SetAdminPassword("p1");
   credentials->SetMutualChapSecret("p2");
   credentials->SetToken("p3");
   std::string hidden = DumpTextToString(credentials.Get(), 9);
   EXPECT_EQ(hidden, "(ostratest.Credentials) {user = \"root\", adminPassword = (not shown), "
                     "mutualChapSecret = (not shown), token = (not shown)}");
   std::string shown = DumpTextToString(credentials.Get(), 1);
   EXPECT_EQ(shown, "(ostratest.Credentials) {user = \"root\", adminPassword = \"p1\", "
                    "mutualChapSecret = \"p2\", token = p3}");
   Ref<Ostratest::Sample> sample(new Ostratest::Sample());
   sample->SetPassword("pw");
   EXPECT_NE(DumpTextToString(sample.Get(), 8).find("password = (not shown)"), std::string::npos);
}

TEST_F(TextDumpTest, ValueArgumentsAreBoundedAndNeverThrow) {
   Ref<Ostratest::Device> device(new Ostratest::Device());
   device->SetLabel(std::string(100, 'x'));
   Ref<Any> value(device.Get());
   std::string full = DumpTextToString(device.Get(), 8);

   Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
   Ostra::FormatValueArg(out.Get(), &value, 10);
   EXPECT_EQ(out->GetString(), full.substr(0, 10));

   Ref<Any> none;
   out->Clear();
   Ostra::FormatValueArg(out.Get(), &none, -1);
   EXPECT_EQ(out->GetString(), "(null)");

   Ref<Ostratest::Credentials> credentials(new Ostratest::Credentials());
   credentials->SetAdminPassword("p1");
   Ref<Any> secret(credentials.Get());
   std::string line;
   Pelion::FormatInto(line, "value %1 end", Ostra::ValueArg(secret));
   EXPECT_EQ(line.find("p1"), std::string::npos) << line;
   EXPECT_NE(line.find("adminPassword = (not shown)"), std::string::npos) << line;
}

} // namespace
