// Array values and array types, including the lock-free lazy members under racing threads.
#include "gen/ostratest/Ostratest.h"
#include "ostra/ArrayType.h"
#include "ostra/DataObjectType.h"
#include "ostra/Registration.h"
#include "ostra/TypeMap.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Ostra::Any;
using Pelion::Ref;

class ArrayTest : public ::testing::Test {
protected:
   void SetUp() override { Ostra::InitTypes(); }
};

TEST_F(ArrayTest, ArrayTypesAreNamedAfterTheirElements) {
   Ostra::ArrayType* strings = Ostra::GetType<std::string>()->GetArrayType();
   EXPECT_EQ(strings->GetName(), "string[]");
   EXPECT_EQ(strings->GetWireName(), "ArrayOfString");
   EXPECT_EQ(strings->GetKind(), Ostra::Kind::kArray);
   EXPECT_EQ(strings->GetBaseType(), nullptr);
   Ostra::Type* item = Ostra::GetType<Ostratest::Item>();
   EXPECT_EQ(item->GetArrayType()->GetVersion(), item->GetVersion());
   EXPECT_EQ(Ostra::GetType<Ostra::MoRef>()->GetArrayType()->GetWireName(),
             "ArrayOfManagedObjectReference");
   EXPECT_EQ(strings->GetArrayType()->GetName(), "string[][]");

   struct Case {
      Ostra::Type* element;
      bool (*fits)(Any*);
   };
   const Case cases[] = {
       {Ostra::GetType<int>(),
        [](Any* a) { return dynamic_cast<Ostra::Array<int>*>(a) != nullptr; }},
       {Ostra::GetType<Any>(),
        [](Any* a) { return dynamic_cast<Ostra::DataArray<Any>*>(a) != nullptr; }},
       {Ostra::GetType<Ostra::MoRef>(),
        [](Any* a) { return dynamic_cast<Ostra::DataArray<Ostra::MoRef>*>(a) != nullptr; }},
       {Ostra::GetType<Ostratest::ChangeOp>(),
        [](Any* a) { return dynamic_cast<Ostra::Array<Ostratest::ChangeOp>*>(a) != nullptr; }},
       {item,
        [](Any* a) { return dynamic_cast<Ostra::DataArray<Ostratest::Item>*>(a) != nullptr; }},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.element->GetName());
      Ref<Any> made;
      c.element->GetArrayType()->CreateArray(made);
      ASSERT_NE(made, nullptr);
      EXPECT_TRUE(c.fits(made.Get()));
      EXPECT_EQ(made->GetType(), c.element->GetArrayType());
      EXPECT_EQ(Ostra::CheckedCast<Ostra::Collection>(made.Get())->GetLength(), 0u);
   }
   Ref<Any> none;
   EXPECT_THROW(strings->GetArrayType()->CreateArray(none), Pelion::NotSupportedException);
}

TEST_F(ArrayTest, PlainArraysCompareByValue) {
   double nan = std::nan("");
   Ref<Ostra::Array<double>> a(new Ostra::Array<double>(std::vector<double>{1.0, nan}));
   Ref<Ostra::Array<double>> copy(a->Clone());
   EXPECT_FALSE(a->IsEqual(copy.Get(), false));
   Ref<Ostra::Array<int>> x(new Ostra::Array<int>(std::vector<int>{1, 2}));
   Ref<Ostra::Array<int>> y(new Ostra::Array<int>(std::vector<int>{1, 2}));
   EXPECT_TRUE(x->IsEqual(y.Get(), false));
   EXPECT_FALSE(x->IsEqual(nullptr, false));
   EXPECT_FALSE(x->IsEqual(a.Get(), false)); // another class: false, not an exception
   y->GetElements().push_back(3);
   Ostra::DiffResult diff;
   x->DiffProperties(y.Get(), "numbers", diff);
   EXPECT_EQ(diff.changed, Ostra::DiffList{"numbers"});
}

TEST_F(ArrayTest, DataArraysCloneDeeplyKeepingNullsAndSharingReferences) {
   auto* task = Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Ostratest::Task>());
   Ref<Ostra::DataArray<Any>> array(new Ostra::DataArray<Any>());
   Ref<Ostratest::Item> item(new Ostratest::Item());
   item->SetKey("k");
   array->Append(item.Get());
   array->Append(nullptr);
   Ref<Ostra::MoRef> reference = Ostra::MoRef::Create(task, "task-9");
   array->Append(reference.Get());
   Ref<Ostra::DataArray<Any>> clone(array->Clone());
   ASSERT_EQ(clone->GetLength(), 3u);
   EXPECT_NE(clone->Get(0), item.Get());
   EXPECT_TRUE(clone->Get(0)->IsEqual(item.Get(), false));
   EXPECT_EQ(clone->Get(1), nullptr);
   EXPECT_EQ(clone->Get(2), reference.Get());
   EXPECT_TRUE(clone->IsEqual(array.Get(), false));
}

TEST_F(ArrayTest, EmptyArraysReadAsUnset) {
   Ostra::ArrayMember<Ostra::DataArray<Ostratest::Item>> member;
   EXPECT_EQ(Ostra::GetNonEmptyArray(member), nullptr);
   auto* made = Ostra::GetOrCreateArray(member);
   EXPECT_EQ(Ostra::GetOrCreateArray(member), made);
   EXPECT_EQ(Ostra::GetNonEmptyArray(member), nullptr);
   made->Append(new Ostratest::Item());
   EXPECT_EQ(Ostra::GetNonEmptyArray(member), made);

   Ref<Ostra::LocalizableMessage> message(new Ostra::LocalizableMessage());
   auto* arg = Ostra::CheckedCast<Ostra::DataObjectType>(message->GetType())->FindProperty("arg");
   EXPECT_FALSE(arg->IsSet(message.Get()));
   EXPECT_NE(message->GetArg(), nullptr);
   EXPECT_FALSE(arg->IsSet(message.Get()));
   EXPECT_EQ(arg->GetValuePointer(message.Get()), nullptr);
}

// Every racer must see the one object that won; the losers' objects are discarded.
TEST_F(ArrayTest, RacingFirstReadersAgreeOnOneObject) {
   constexpr int kThreads = 8;
   constexpr int kRounds = 200;
   for (int round = 0; round < kRounds; ++round) {
      Ref<Ostratest::Sample> sample(new Ostratest::Sample());
      std::atomic<int> ready{0};
      std::vector<Ostra::DataArray<Ostratest::Item>*> arrays(kThreads);
      std::vector<Ostra::Type*> types(kThreads);
      std::vector<std::thread> threads;
      // A type nobody asked for its array type yet: a fresh dynamic one per round.
      static const Ostra::TypeRecord record{Ostra::Kind::kDataObject, "ostratest.Racing", "Racing",
                                            "ostratest.version.v1"};
      static const Ostra::DataDescriptor descriptor{&record, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, 0};
      // Outside the type map, so the round frees it (and the array type it made).
      std::unique_ptr<Ostra::DataObjectType, decltype(&Ostra::DeleteDataObjectType)> fresh(
          Ostra::CreateDataObjectType(descriptor), &Ostra::DeleteDataObjectType);
      for (int t = 0; t < kThreads; ++t) {
         threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            arrays[t] = sample->GetItems();
            types[t] = fresh->GetArrayType();
         });
      }
      for (auto& thread : threads) {
         thread.join();
      }
      for (int t = 1; t < kThreads; ++t) {
         ASSERT_EQ(arrays[t], arrays[0]);
         ASSERT_EQ(types[t], types[0]);
      }
      EXPECT_EQ(arrays[0]->GetRefCount(), 1);
   }
}

TEST_F(ArrayTest, RacingFaultTypeLookupsAgree) {
   Ref<Ostra::ManagedMethod> method =
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Ostratest::Widget>())
           ->FindMember("reconfigure");
   std::vector<std::vector<Ostra::DataObjectType*>> seen(6);
   std::vector<std::thread> threads;
   for (size_t t = 0; t < seen.size(); ++t) {
      threads.emplace_back([&, t] { method->GetFaults(seen[t]); });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   for (const auto& faults : seen) {
      ASSERT_EQ(faults.size(), 1u);
      EXPECT_EQ(faults[0], Ostra::GetType<Ostratest::Fault::BadThing>());
   }
}

} // namespace
