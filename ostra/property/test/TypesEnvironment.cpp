// Every test of the property library runs with the type system started.
#include "ostra/Registration.h"

#include <gtest/gtest.h>

namespace {

class TypesEnvironment : public ::testing::Environment {
public:
   void SetUp() override { Ostra::InitTypes(); }
};

::testing::Environment* const types = ::testing::AddGlobalTestEnvironment(new TypesEnvironment());

} // namespace
