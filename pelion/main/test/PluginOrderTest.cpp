// The load order of plug-ins: requirements first, each once, cycles and missing plug-ins refused.
#include "pelion/main/PluginOrder.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Logger.h"
#include "pelion/core/StringWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Pelion::Service;
using Pelion::Ref;

// Builds a scratch configuration from a small table of plug-ins, runs OrderPlugins on it and
// checks the resulting order, the exception or the logged line. The constructor enables each
// plug-in, stores its requirement text if there is one, and collects the names in table order. A
// test may replace that list before it calls Order, which passes the list, the configuration view
// and the logger on. The logger writes into text held in memory, so a test can still read what was
// logged after Order has thrown.
class PluginOrderRun {
public:
   // (plug-in name, its "requires" text or null for none)
   explicit PluginOrderRun(const std::vector<std::pair<std::string, const char*>>& plugins) {
      CreateScratchConfig(config);
      config->GetRootView(root);
      for (const auto& [name, required] : plugins) {
         names.push_back(name);
         root->SetBool("plugins/" + name + "/enabled", true);
         // A null leaves the key absent from the configuration, which is not the same as storing
         // an empty text.
         if (required != nullptr) {
            root->SetString("plugins/" + name + "/requires", required);
         }
      }
      CreateLoggerForWriter(text.Get(), "text", "PluginOrderTest", nullptr, logger);
   }

   std::vector<std::string> Order() {
      // The output starts with an entry that is no plug-in, so the expected orders match only if
      // OrderPlugins replaces what the vector held and does not append to it.
      std::vector<std::string> order{"stale"};
      OrderPlugins(*root, names, logger.Get(), order);
      return order;
   }
   std::string LogText() const { return text->GetString(); }

   std::vector<std::string> names;

private:
   Ref<Config> config;
   Ref<Config::View> root;
   Ref<Pelion::StringWriter> text = Pelion::NewStringWriter();
   Ref<Logger> logger;
};

using Names = std::vector<std::string>;

TEST(PluginOrder, RequiredPluginsComeFirstAndEachOnce) {
   struct Case {
      const char* what;
      std::vector<std::pair<std::string, const char*>> plugins;
      Names listed;
      Names want;
   };
   const Case cases[] = {
       {"listed after its user", {{"a", nullptr}, {"b", "a"}}, {"b", "a"}, {"a", "b"}},
       {"no requirements keep the list order",
        {{"x", nullptr}, {"y", nullptr}},
        {"y", "x"},
        {"y", "x"}},
       {"a diamond",
        {{"a", nullptr}, {"b", "a"}, {"c", "a"}, {"d", "b c"}},
        {"d"},
        {"a", "b", "c", "d"}},
       {"every separator",
        {{"a", nullptr}, {"b", nullptr}, {"c", nullptr}, {"d", ",a,\r\nb\t\fc ,"}},
        {"d"},
        {"a", "b", "c", "d"}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      PluginOrderRun run(c.plugins);
      run.names = c.listed;
      // Plug-ins the case doesn't list are appended in table order. In the diamond, "d" alone
      // becomes d, a, b, c, and the wanted a, b, c, d shows that d waits for b and c, while a,
      // needed by both, appears once.
      for (const auto& plugin : c.plugins) {
         if (std::find(run.names.begin(), run.names.end(), plugin.first) == run.names.end()) {
            run.names.push_back(plugin.first);
         }
      }
      EXPECT_EQ(run.Order(), c.want);
   }
}

TEST(PluginOrder, ACycleIsLoggedWithThePluginMetAgain) {
   // Starting at a, the requirements lead to b and back to a, so a is the plug-in met again and
   // the one the log must name.
   PluginOrderRun run({{"a", "b"}, {"b", "a"}});
   try {
      run.Order();
      ADD_FAILURE() << "a cycle must be refused";
   } catch (const Pelion::NotFoundException&) {
      // Handlers are tried in order, so the narrower exception has to be caught before
      // Pelion::Exception to be told apart from it.
      ADD_FAILURE() << "a cycle is not a missing plug-in";
   } catch (const Pelion::Exception& e) {
      EXPECT_STREQ(e.what(), "Cyclic plugin dependency detected.");
   }
   EXPECT_NE(run.LogText().find("Cyclic dependency detected for plugin: a\n"), std::string::npos)
       << run.LogText();
}

TEST(PluginOrder, AMissingRequirementIsRefused) {
   PluginOrderRun run({{"a", nullptr}, {"b", "a ghost"}});
   try {
      run.Order();
      ADD_FAILURE() << "a missing plug-in must be refused";
   } catch (const Pelion::NotFoundException& e) {
      EXPECT_STREQ(e.what(), "Object not found: Missing required plugin.");
   }
   // The exception text names neither plug-in, so only the log tells which requirement was missing
   // and who asked for it.
   EXPECT_NE(run.LogText().find("Missing dependency [ghost] for plugin [b]\n"), std::string::npos)
       << run.LogText();
}

} // namespace
