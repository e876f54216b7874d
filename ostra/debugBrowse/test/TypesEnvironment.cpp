// Every test of the browser runs with the type system started and an application whose
// settings limit POST bodies to 1 KB, the depth of the XML documents read from outside to 8, and
// leave object names out of reference links.
#include "ostra/Registration.h"
#include "pelion/core/Config.h"
#include "pelion/main/App.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class BrowseEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      Ostra::InitTypes();
      dir = std::make_unique<KelTest::ScratchDirectory>();
      const std::string config = dir->Write(
          "kel.cfg", "<?xml version=\"1.0\"?>\n<ConfigRoot><log><directory>" + (*dir / "log") +
                         "</directory><name>t</name><outputToConsole>false</outputToConsole>"
                         "</log><ostra><mob><maxPostRequestSizeKB>1</maxPostRequestSizeKB>"
                         "<displayObjectName>false</displayObjectName></mob></ostra>"
                         "<pelion><xml><doc><maxDepth>8</maxDepth></doc></xml></pelion>"
                         "</ConfigRoot>\n");
      Pelion::Ref<Pelion::Service::Config> defaults;
      Pelion::Service::CreateScratchConfig(defaults);
      Pelion::Service::InitAppFromFile(defaults.Get(), config);
   }
   // The test program never deletes its environments.
   void TearDown() override { dir.reset(); }

private:
   std::unique_ptr<KelTest::ScratchDirectory> dir;
};

::testing::Environment* const browseEnvironment =
    ::testing::AddGlobalTestEnvironment(new BrowseEnvironment());

} // namespace
