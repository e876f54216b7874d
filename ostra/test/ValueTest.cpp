// Boxed values, faults and their exceptions, and memory estimates.
#include "gen/ostratest/Ostratest.h"
#include "ostra/Registration.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/TypeName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

namespace {

using Ostra::Any;
using Ostra::Primitive;
using Pelion::Ref;

class ValueTest : public ::testing::Test {
protected:
   void SetUp() override { Ostra::InitTypes(); }
};

TEST_F(ValueTest, BoxesAreSharedByCloneAndCompareByValue) {
   Ref<Any> box = Primitive<int>::Create(5);
   EXPECT_EQ(box->GetRefCount(), 1);
   Ref<Any> clone(box->Clone());
   EXPECT_EQ(clone, box);
   EXPECT_EQ(box->GetRefCount(), 2);
   EXPECT_EQ(box->GetType(), Ostra::GetType<int>());

   EXPECT_THROW(box->IsEqual(Primitive<long long>::Create(5).Get(), false),
                Pelion::TypeMismatchException);
   double nan = std::numeric_limits<double>::quiet_NaN();
   EXPECT_FALSE(
       Primitive<double>::Create(nan)->IsEqual(Primitive<double>::Create(nan).Get(), false));
   EXPECT_TRUE(
       Primitive<double>::Create(0.0)->IsEqual(Primitive<double>::Create(-0.0).Get(), false));
   using Bytes = std::vector<unsigned char>;
   EXPECT_FALSE(
       Primitive<Bytes>::Create({1, 2})->IsEqual(Primitive<Bytes>::Create({1, 3}).Get(), false));
   EXPECT_FALSE(Primitive<Bytes>::Create({})->IsEqual(Primitive<Bytes>::Create({0}).Get(), false));
   // The same instant in two zones.
   Pelion::System::DateTime utc(2026, 12, 27, 10, 0, 0, 0);
   Pelion::System::DateTime east(2026, 12, 27, 11, 0, 0, -60);
   EXPECT_TRUE(Primitive<Pelion::System::DateTime>::Create(utc)->IsEqual(
       Primitive<Pelion::System::DateTime>::Create(east).Get(), false));

   Ostra::DiffResult diff;
   Primitive<std::string>::Create("a")->DiffProperties(Primitive<std::string>::Create("b").Get(),
                                                       "config.name", diff);
   Primitive<std::string>::Create("a")->DiffProperties(Primitive<std::string>::Create("a").Get(),
                                                       "config.other", diff);
   EXPECT_EQ(diff.changed, Ostra::DiffList{"config.name"});
   EXPECT_EQ(Ostra::GetType<bool>()->GetWireName(), "boolean");
}

TEST_F(ValueTest, ToStringNamesTheClassAndAddress) {
   Ref<Ostra::LocalizableMessage> message(new Ostra::LocalizableMessage());
   std::string text = message->ToString();
   std::string prefix = "[" + Pelion::GetTypeName(typeid(Ostra::LocalizableMessage)) + ":0x";
   ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
   EXPECT_TRUE(std::regex_match(text.substr(prefix.size()), std::regex("[0-9a-f]+\\]"))) << text;
}

TEST_F(ValueTest, ThrowRaisesTheVeryFaultInItsOwnExceptionClass) {
   Ref<Ostra::Fault::InvalidType> fault(new Ostra::Fault::InvalidType());
   fault->SetMessage("not the exception's message");
   try {
      fault->Throw();
   } catch (const Ostra::Fault::InvalidRequest::Exception& e) {
      EXPECT_EQ(e.GetFault(), fault.Get());
      EXPECT_STREQ(e.what(), "nalva.fault.InvalidType");
      EXPECT_EQ(fault->GetRefCount(), 2);
      std::unique_ptr<Pelion::Exception> copy(e.Clone());
      EXPECT_EQ(static_cast<Ostra::MethodFault::Exception*>(copy.get())->GetFault(), fault.Get());
      EXPECT_THROW(copy->Throw(), Ostra::Fault::InvalidType::Exception);
   }
   EXPECT_EQ(fault->GetRefCount(), 1);

   Ref<Ostra::RuntimeFault> runtime(new Ostra::RuntimeFault());
   try {
      runtime->Throw();
   } catch (const Ostra::MethodFault::Exception& e) {
      EXPECT_EQ(e.GetFault(), runtime.Get());
      EXPECT_STREQ(e.what(), "nalva.RuntimeFault");
   }
   std::unique_ptr<Pelion::Exception> made(runtime->CreateException());
   EXPECT_NE(dynamic_cast<Ostra::RuntimeFault::Exception*>(made.get()), nullptr);
}

TEST_F(ValueTest, FaultsCompareAndCloneDeeplyButDiffNothing) {
   Ref<Ostra::MethodFault> a(new Ostra::MethodFault());
   Ref<Ostra::MethodFault> b(new Ostra::MethodFault());
   EXPECT_TRUE(a->IsEqual(b.Get(), false));
   EXPECT_FALSE(a->IsEqual(nullptr, false));
   EXPECT_THROW(a->IsEqual(Primitive<int>::Create(1).Get(), false), Pelion::TypeMismatchException);

   a->SetFaultCause(new Ostra::Fault::NotSupported());
   a->GetFaultCause()->SetFaultCause(new Ostra::RuntimeFault());
   EXPECT_FALSE(a->IsEqual(b.Get(), true)); // partial cannot excuse an unset cause
   Ref<Ostra::MethodFault> clone(a->Clone());
   EXPECT_TRUE(clone->IsEqual(a.Get(), false));
   EXPECT_NE(clone->GetFaultCause(), a->GetFaultCause());
   EXPECT_NE(clone->GetFaultCause()->GetFaultCause(), a->GetFaultCause()->GetFaultCause());
   clone->GetFaultCause()->SetMessage("changed");
   EXPECT_TRUE(a->GetFaultCause()->GetMessage().empty());
   EXPECT_FALSE(clone->IsEqual(a.Get(), false));

   Ref<Ostra::Fault::MethodNotFound> x(new Ostra::Fault::MethodNotFound());
   Ref<Ostra::Fault::MethodNotFound> y(new Ostra::Fault::MethodNotFound());
   y->SetMethod("other");
   EXPECT_FALSE(x->IsEqual(y.Get(), false));
   Ostra::DiffResult diff;
   x->DiffProperties(y.Get(), "p", diff);
   EXPECT_TRUE(diff.changed.empty());

   // faultMessage reads as an empty array until it holds one.
   auto* messages = Ostra::CheckedCast<Ostra::DataObjectType>(Ostra::GetType<Ostra::MethodFault>())
                        ->FindProperty("faultMessage");
   EXPECT_FALSE(messages->IsSet(a.Get()));
   a->GetFaultMessage()->Append(new Ostra::LocalizableMessage());
   EXPECT_TRUE(messages->IsSet(a.Get()));
   EXPECT_FALSE(a->IsEqual(clone.Get(), false));
}

TEST_F(ValueTest, SizeEstimatesAreExactOrRoundedToAllocatorChunks) {
   const uint32_t cases[][2] = {{0, 0}, {1, 16}, {4, 16}, {5, 16}, {13, 24}, {100, 104}, {8, 16}};
   for (const auto& c : cases) {
      EXPECT_EQ(Ostra::AllocatorChunkSize(c[0]), c[1]) << c[0];
   }
   EXPECT_EQ(Ostra::GetMemorySize(nullptr, true), 0u);

   Ref<Ostra::DataArray<Ostratest::Item>> array(new Ostra::DataArray<Ostratest::Item>());
   array->GetElements().reserve(4);
   uint32_t object = sizeof(Ostra::DataArray<Ostratest::Item>);
   uint32_t storage = 4 * sizeof(Pelion::Ref<Any>);
   EXPECT_EQ(Ostra::GetMemorySize(array.Get(), false), object + storage);
   EXPECT_EQ(Ostra::GetMemorySize(array.Get(), true),
             Ostra::AllocatorChunkSize(object) + Ostra::AllocatorChunkSize(storage));

   Ref<Ostra::MethodFault> fault(new Ostra::MethodFault());
   fault->SetMessage(std::string(40, 'x'));
   uint32_t bare = Ostra::GetMemorySize(fault.Get(), false);
   EXPECT_EQ(bare, sizeof(Ostra::MethodFault) + fault->GetMessage().capacity());
   fault->SetFaultCause(new Ostra::RuntimeFault());
   EXPECT_EQ(Ostra::GetMemorySize(fault.Get(), false),
             bare + Ostra::GetMemorySize(fault->GetFaultCause(), false));
}

TEST_F(ValueTest, MissingRequiredFieldsNameTheTypeAndField) {
   auto* type = Ostra::CheckedCast<Ostra::DataObjectType>(Ostra::GetType<Ostratest::Item>());
   try {
      Ostra::ThrowMissingField(type, type->FindProperty("key"));
      FAIL();
   } catch (const Pelion::InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : ostratest.Item.key");
   }
}

} // namespace
