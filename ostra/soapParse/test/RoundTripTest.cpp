// The parser reads back what the SOAP writer writes, value for value.
#include "gen/soapparsetest/Soapparsetest.h"
#include "ostra/Array.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"
#include "ostra/SoapVisitor.h"
#include "ostra/Version.h"
#include "ostra/soapParse/DeserializeSoapXml.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostra;

TEST(RoundTrip, WriterOutputReadsBackEqual) {
   InitTypes();
   Pelion::Ref<Soapparsetest::Record> record(new Soapparsetest::Record());
   record->SetFlag(true);
   record->SetSmall(-128);
   record->SetMedium(-32768);
   record->SetCount(-7);
   record->SetBig(-9223372036854775807LL - 1);
   record->SetRatio(1.25f);
   record->SetPrecise(0.1);
   record->SetText(" <&> \"' ");
   record->SetWhen(Pelion::System::DateTime(1500000, false));
   record->SetWhere(Uri("http://x/?a=1&b=2"));
   record->SetBlob({0, 1, 255});
   record->SetColor(Soapparsetest::Color::green);
   auto* widget = CheckedCast<ManagedObjectType>(GetType<Soapparsetest::Widget>());
   record->SetWidget(MoRef::Create(widget, "w-1").Get());
   Pelion::Ref<Soapparsetest::FancyPart> part(new Soapparsetest::FancyPart());
   part->SetName("p");
   part->SetSince("2");
   part->SetShine("yes");
   record->SetPart(part.Get());
   Pelion::Ref<Soapparsetest::BadThing> fault(new Soapparsetest::BadThing());
   fault->SetReason("r");
   fault->SetMessage("m");
   record->SetError(fault.Get());
   record->SetAnything(Primitive<std::string>::Create("any").Get());

   const Version* v2 = GetVersion("soapparsetest.version.v2");
   const std::string text = SoapSerializeToString(record.Get(), v2);
   SCOPED_TRACE(text);
   Pelion::Ref<Any> back;
   DeserializeSoapXml(text, back, GetType<Soapparsetest::Record>(), v2, nullptr);
   ASSERT_TRUE(back);
   EXPECT_TRUE(record->IsEqual(back.Get(), false));
   // The document names its own version too.
   Pelion::Ref<Any> again;
   DeserializeSoapXml(text, again, nullptr, nullptr, nullptr);
   EXPECT_TRUE(record->IsEqual(again.Get(), false));
}

} // namespace
