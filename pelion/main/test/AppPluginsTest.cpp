// Plug-ins: one loaded by hand, the configured ones in dependency order from a module and
// from the program, and their stop at Shutdown.
#include "pelion/main/AppImpl.h"

#include "pelion/core/Exception.h"
#include "pelion/main/test/AppTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace AppTest;
using namespace Pelion::Service;
using Pelion::Ref;

std::string Element(const std::string& name, const std::string& content) {
   return "<" + name + ">" + content + "</" + name + ">";
}

std::string PluginNames(App* app) {
   App::PluginMap plugins;
   app->GetPlugins(plugins);
   std::string names;
   for (const auto& [name, entry] : plugins) {
      names += (names.empty() ? "" : " ") + name;
   }
   return names;
}

TEST(AppPlugins, LoadPluginKeepsWhatTheEntryHandsOut) {
   Ref<AppImpl> app = new AppImpl();
   Ref<Plugin> plugin;
   app->LoadPlugin(PluginPath(), "AlphaPluginEntry", plugin);
   ASSERT_TRUE(plugin);
   EXPECT_EQ(plugin->GetName(), "alpha");

   // Nothing handed out is no error and changes nothing.
   Ref<Plugin> nothing;
   app->LoadPlugin(PluginPath(), "NothingPluginEntry", nothing);
   EXPECT_FALSE(nothing);

   Ref<Plugin> again;
   EXPECT_THROW(app->LoadPlugin(PluginPath(), "AlphaPluginEntry", again),
                Pelion::AlreadyExistsException);
   EXPECT_FALSE(again);
   EXPECT_THROW(app->LoadPlugin(PluginPath(), "GammaPluginEntry", again),
                Pelion::NotFoundException);
   try {
      app->LoadPlugin("/nonexistent/plugin.so", "AlphaPluginEntry", again);
      ADD_FAILURE() << "a missing library must not load";
   } catch (const Pelion::SystemException& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Failed to load /nonexistent/plugin.so: ", 0), 0u)
          << e.what();
   }

   App::PluginMap plugins;
   app->GetPlugins(plugins);
   ASSERT_EQ(plugins.size(), 1u);
   EXPECT_EQ(plugins["alpha"].first, plugin);
   EXPECT_TRUE(plugins["alpha"].second);
}

class ConfiguredPlugins : public ::testing::Test {
protected:
   std::string PluginConfig(const std::string& pelion, const std::string& plugins) {
      return files.WriteConfig(files.LogSettings() + "<pelion>" + pelion + "</pelion><plugins>" +
                               plugins + "</plugins>");
   }

   AppFiles files;
   const std::string module = PluginPath();
   const std::string moduleDirectory = std::filesystem::path(module).parent_path().string();
   const std::string moduleName = std::filesystem::path(module).filename().string();
};

TEST_F(ConfiguredPlugins, LoadInDependencyOrderFromTheModuleAndTheProgram) {
   // Key order is beta, builtIn, gamma, nothing, off, zulu; requirements put zulu first. The
   // program finds builtIn's entry because zulu's module is loaded with global symbols.
   const std::string config = PluginConfig(
       Element("pluginBaseDir", moduleDirectory),
       Element("beta", Element("path", module) + Element("requires", "zulu")) +
           Element("builtIn", Element("static", "true") + Element("path", "/nonexistent.so") +
                                  Element("requires", "zulu")) +
           Element("gamma", Element("path", module)) + Element("nothing", Element("path", module)) +
           Element("off", Element("enabled", "false") + Element("path", "/nonexistent.so")) +
           Element("zulu", Element("path", moduleName) + Element("entry", "AlphaPluginEntry")));
   ChildResult child = StartInChild(config, [] {
      Report("plugins", PluginNames(GetApp()));
      GetApp()->Shutdown();
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   EXPECT_EQ(Reported(child, "plugins"), "alpha beta builtIn fallback");
   // Init of every plug-in in load order, then Start, then Shutdown in name order.
   const size_t calls = child.output.find("plugin alpha: init\nplugin beta: init\n"
                                          "plugin builtIn: init\nplugin fallback: init\n"
                                          "plugin alpha: start\nplugin beta: start\n"
                                          "plugin builtIn: start\nplugin fallback: start\n");
   EXPECT_NE(calls, std::string::npos) << child.output;
   EXPECT_NE(child.output.find("plugin alpha: shutdown\nplugin beta: shutdown\n"
                               "plugin builtIn: shutdown\nplugin fallback: shutdown\n"),
             std::string::npos)
       << child.output;

   const std::string log = files.LogText();
   for (const std::string& line : std::vector<std::string>{
            "Plugin base directory: " + moduleDirectory + "\n",
            "Trying zulu\n",
            "Plugin zulu path: " + moduleName + "\n",
            "Plugin zulu absolute path: " + module + "\n",
            "Plugin builtIn statically linked\n",
            "NotFound, reload: Plugin gamma absolute path: " + module + "\n",
            "Trying off\n",
        }) {
      EXPECT_NE(log.find(line), std::string::npos) << line << " in:\n" << log;
   }
   EXPECT_EQ(log.find("Plugin off"), std::string::npos) << "a disabled plug-in is skipped";
}

TEST_F(ConfiguredPlugins, WithoutDynamicLoadingOnlyDynamicPluginsUseTheirPath) {
   // An absolute path ignores the base directory.
   const std::string config = PluginConfig(
       Element("loadDynamicPlugins", "false") + Element("pluginBaseDir", "/nonexistent-base"),
       Element("builtIn", Element("path", "/nonexistent.so") + Element("requires", "zulu")) +
           Element("zulu", Element("dynamic", "true") + Element("path", module) +
                               Element("entry", "AlphaPluginEntry")));
   ChildResult child = StartInChild(config, [] { Report("plugins", PluginNames(GetApp())); });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   EXPECT_EQ(Reported(child, "plugins"), "alpha builtIn");
   const std::string log = files.LogText();
   EXPECT_NE(log.find("Plugin zulu absolute path: " + module + "\n"), std::string::npos) << log;
   EXPECT_NE(log.find("Plugin builtIn statically linked\n"), std::string::npos) << log;
}

TEST_F(ConfiguredPlugins, AnEntryMissingInTheProgramStopsTheStart) {
   const std::string config = PluginConfig(
       "", Element("missing", Element("static", "true") + Element("requires", "zulu")) +
               Element("zulu", Element("path", module) + Element("entry", "AlphaPluginEntry")));
   ChildResult child = RunInChild([&] {
      Ref<Config> defaults;
      CreateScratchConfig(defaults);
      try {
         InitAppFromFile(defaults.Get(), config);
      } catch (const Pelion::NotFoundException& e) {
         Report("start", std::string("NotFoundException: ") + e.what());
      }
      Report("plugins", PluginNames(GetApp()));
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   EXPECT_EQ(Reported(child, "start").rfind("NotFoundException: ", 0), 0u) << child.output;
   EXPECT_NE(Reported(child, "start").find("MissingPluginEntry"), std::string::npos);
   EXPECT_EQ(Reported(child, "plugins"), "alpha") << "plug-ins loaded before stay";
   EXPECT_EQ(child.output.find("plugin alpha: init"), std::string::npos);
}

TEST_F(ConfiguredPlugins, ShutdownStopsWaitingForAPluginThatNeverAgrees) {
   const std::string config = files.WriteConfig(
       files.LogSettings() + Element("app", Element("shutdownWaitTimeInSecs", "1")) +
       Element("plugins", Element("stubborn", Element("path", module)) +
                              Element("alpha", Element("path", module))));
   const auto started = std::chrono::steady_clock::now();
   ChildResult child = StartInChild(
       config,
       [] {
          GetApp()->SetExitCode(5);
          GetApp()->Shutdown();
       },
       std::chrono::seconds(30));
   const auto took = std::chrono::steady_clock::now() - started;
   ASSERT_TRUE(child.ExitedWith(5)) << child.finished << " " << child.status << "\n"
                                    << child.output;
   EXPECT_LT(took, std::chrono::seconds(15));
   EXPECT_NE(child.output.find("plugin alpha: shutdown\nplugin stubborn: shutdown\n"),
             std::string::npos)
       << child.output;
   EXPECT_NE(files.LogText().find("Plugin stubborn did not stop within 1 seconds"),
             std::string::npos)
       << files.LogText();
}

} // namespace
