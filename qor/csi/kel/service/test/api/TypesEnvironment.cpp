// Every test of this program uses the object model: its types exist before the first test.
#include "ostra/Registration.h"

#include <gtest/gtest.h>

namespace {

class TypesEnvironment : public ::testing::Environment {
public:
   void SetUp() override { Ostra::InitTypes(); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new TypesEnvironment());

} // namespace
