// Enumeration types: names, ordinals, boxes and name arrays.
#include "gen/ostratest/Ostratest.h"
#include "ostra/Registration.h"

#include <gtest/gtest.h>

namespace {

using Pelion::Ref;

// Exercises the descriptor of ChangeOp, which converts between names, ordinals, boxed values and
// whole arrays. SetUp registers the types before fetching the descriptor, which the fixture
// borrows and does not delete.
class EnumTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      op = Ostra::CheckedCast<Ostra::EnumType>(Ostra::GetType<Ostratest::ChangeOp>());
   }
   Ostra::EnumType* op = nullptr;
};

TEST_F(EnumTest, MapsNamesAndOrdinals) {
   // Ordinals count from zero in the order GetNames lists them, so assign, the third name, is 2.
   EXPECT_EQ(op->GetOrdinal("assign"), 2);
   EXPECT_EQ(op->GetName(3), "indirectRemove");
   EXPECT_FALSE(op->HasName("Assign"));
   std::vector<std::string> names;
   op->GetNames(names);
   EXPECT_EQ(names, (std::vector<std::string>{"add", "remove", "assign", "indirectRemove"}));
   // One past the last ordinal and one below the first: both ends of the range are checked, and
   // the message must contain the rejected number.
   for (int32_t bad : {4, -1}) {
      try {
         op->GetName(bad);
         ADD_FAILURE();
      } catch (const Pelion::InvalidArgumentException& e) {
         EXPECT_EQ(std::string(e.what()), "Invalid argument : " + std::to_string(bad));
      }
   }
   EXPECT_THROW(op->GetOrdinal("move"), Pelion::InvalidArgumentException);
   EXPECT_EQ(op->GetBaseType(), nullptr);
}

TEST_F(EnumTest, BoxesAndNameArrays) {
   Ref<Ostra::Any> box;
   op->CreateValue("remove", box);
   EXPECT_EQ(op->GetValueName(box.Get()), "remove");
   // The box reports the enum's own descriptor, not that of a plain integer.
   EXPECT_EQ(box->GetType(), op);
   EXPECT_EQ(Ostra::CheckedCast<Ostra::Primitive<Ostratest::ChangeOp>>(box.Get())->GetValue(),
             Ostratest::ChangeOp::remove);
   // A box of another class is refused.
   EXPECT_THROW(op->GetValueName(Ostra::Primitive<int>::Create(1).Get()),
                Pelion::TypeMismatchException);

   Ref<Ostra::Array<std::string>> texts(
       new Ostra::Array<std::string>(std::vector<std::string>{"add", "assign"}));
   Ref<Ostra::Any> values;
   op->FromNameArray(texts.Get(), values);
   auto* ordinals = Ostra::CheckedCast<Ostra::Array<Ostratest::ChangeOp>>(values.Get());
   EXPECT_EQ(ordinals->GetElements(), (std::vector<Ostratest::ChangeOp>{
                                          Ostratest::ChangeOp::add, Ostratest::ChangeOp::assign}));
   Ref<Ostra::Any> back;
   op->ToNameArray(values.Get(), back);
   // Names to values and back must give equal content; the arrays need not be the same object.
   EXPECT_TRUE(back->IsEqual(texts.Get(), false));
   // One unknown name makes the whole conversion fail. This comes last because it alters the array
   // compared above.
   texts->GetElements().push_back("move");
   EXPECT_THROW(op->FromNameArray(texts.Get(), values), Pelion::InvalidArgumentException);
}

} // namespace
