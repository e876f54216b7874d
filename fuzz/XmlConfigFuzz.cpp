// Fuzz driver: the XML configuration loaded from a file's text, saved, and loaded again into
// the same tree.
#include "fuzz/FuzzSupport.h"
#include "pelion/core/Exception.h"
#include "pelion/main/XmlConfig.h"

#include <utility>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::Service;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every path with a value, the root's own value included, depth first in key order. A file
// may hold ids that no path can name (such as one with a "/"): those are marked, not read.
void Flatten(Config::View& view, const std::string& path, Pairs& out) {
   std::string value;
   std::vector<std::string> children;
   bool hasChildren;
   try {
      if (view.GetString(path, value)) {
         out.emplace_back(path, value);
      }
      hasChildren = view.GetChildren(path, children);
   } catch (const InvalidArgumentException&) {
      out.emplace_back(path, "(no path reaches it)");
      return;
   }
   if (!hasChildren) {
      return;
   }
   for (const std::string& child : children) {
      Flatten(view, path.empty() ? child : path + "/" + child, out);
   }
}

Pairs Tree(Config& config) {
   Ref<Config::View> root;
   config.GetRootView(root);
   Pairs pairs;
   Flatten(*root, "", pairs);
   return pairs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::string text(reinterpret_cast<const char*>(data), size);
   Ref<Config> config;
   CreateXmlConfigFromString(&text, config);
   try {
      config->Load();
   } catch (const Exception&) {
      return 0;
   }
   const Pairs loaded = Tree(*config);
   config->Save();
   const std::string saved = text;
   config->Load();
   KelFuzz::Check(Tree(*config) == loaded, "a saved configuration loads the same tree");
   config->Save();
   KelFuzz::Check(text == saved, "a second save writes the same text");
   return 0;
}
