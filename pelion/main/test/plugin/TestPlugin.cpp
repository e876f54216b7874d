// Plug-ins for the application's tests, built as a loadable module. Each entry function hands
// out a plug-in under its own name; every call a plug-in receives is reported on standard
// error, which the tests' forked children collect.
#include "pelion/main/Plugin.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <unistd.h>

namespace {

using Pelion::Ref;
using Pelion::Service::Plugin;

void Report(const std::string& name, const char* call) {
   const std::string line = "plugin " + name + ": " + call + "\n";
   ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
   (void)ignored;
}

// Counts its own references: the module links nothing of the core library.
class TestPlugin : public Plugin {
public:
   TestPlugin(const char* name, bool agreesToStop) : name(name), agreesToStop(agreesToStop) {}

   void IncRef() const override { count.fetch_add(1); }
   void DecRef() const override {
      if (count.fetch_sub(1) == 1) {
         delete this;
      }
   }
   std::string ToString() const override { return "TestPlugin " + name; }
   int32_t GetRefCount() const override { return count.load(); }

   std::string GetName() override { return name; }
   void Init() override { Report(name, "init"); }
   void Start() override { Report(name, "start"); }
   bool Shutdown(int64_t) override {
      if (!stopAsked.exchange(true)) {
         Report(name, "shutdown");
      }
      if (!agreesToStop) {
         // Stands for a plug-in that waits part of its time-out each call and never finishes.
         usleep(10000);
      }
      return agreesToStop;
   }

private:
   mutable std::atomic<int32_t> count{0};
   const std::string name;
   const bool agreesToStop;
   std::atomic<bool> stopAsked{false};
};

} // namespace

extern "C" {

void AlphaPluginEntry(void*, void*, Ref<Plugin>& out) {
   out = new TestPlugin("alpha", true);
}

void BetaPluginEntry(void*, void*, Ref<Plugin>& out) {
   out = new TestPlugin("beta", true);
}

// Found only in the global scope once this module is loaded: stands for a plug-in linked into
// the program.
void BuiltInPluginEntry(void*, void*, Ref<Plugin>& out) {
   out = new TestPlugin("builtIn", true);
}

void PelionPluginEntry(void*, void*, Ref<Plugin>& out) {
   out = new TestPlugin("fallback", true);
}

void StubbornPluginEntry(void*, void*, Ref<Plugin>& out) {
   out = new TestPlugin("stubborn", false);
}

void NothingPluginEntry(void*, void*, Ref<Plugin>&) {}

} // extern "C"
