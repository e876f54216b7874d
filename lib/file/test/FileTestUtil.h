// The file-library tests' fixture: a scratch directory for each test.
#pragma once

#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <string>

class ScratchDirTest : public testing::Test {
protected:
   std::string Path(const std::string& name) const { return dir_ + "/" + name; }

   KelTest::ScratchDirectory scratch;
   // The directory's path; a test may put the resolved path here.
   std::string dir_ = scratch.Path();
};
