// Fuzz driver: the datastore monitor's name-to-URL maps fed with host-agent pairs and paths.
// Each input line is either "=name\turl" (a pair as the VM monitor reports it) or a datastore
// path to resolve. A path is refused exactly when it lacks "[" first or a "]" after it, and
// a name just paired resolves to its URL without the trailing slashes.
#include "fuzz/FuzzSupport.h"
#include "ostra/Registration.h"
#include "ostra/nalva/fault/InvalidArgument.h"
#include "qor/csi/kel/inventory/HalDsMonitor.h"

#include <sstream>
#include <string>

namespace {

Csi::HalDsMonitor& Monitor() {
   static Csi::HalDsMonitor* const monitor = [] {
      Ostra::InitTypes();
      auto* made = new Csi::HalDsMonitor(
          nullptr, [](const Csi::HalDsMonitor::Changes&) {}, false);
      made->IncRef();
      return made;
   }();
   return *monitor;
}

void Pair(Csi::HalDsMonitor& monitor, const std::string& line) {
   const size_t tab = line.find('\t');
   const std::string name = line.substr(1, tab == std::string::npos ? std::string::npos : tab - 1);
   const std::string url = tab == std::string::npos ? "" : line.substr(tab + 1);
   monitor.UpdateDatastoreUrls({{name, url}});
   std::string trimmed = url;
   while (!trimmed.empty() && trimmed.back() == '/') {
      trimmed.pop_back();
   }
   if (!name.empty() && !trimmed.empty() && name.find(']') == std::string::npos) {
      KelFuzz::Check(monitor.ResolveDsPath("[" + name + "]", false) == trimmed,
                     "a paired name resolves to its URL");
   }
}

void Resolve(Csi::HalDsMonitor& monitor, const std::string& path) {
   const bool wellFormed =
       !path.empty() && path[0] == '[' && path.find(']', 1) != std::string::npos;
   try {
      const std::string resolved = monitor.ResolveDsPath(path, false);
      KelFuzz::Check(wellFormed, "a path without brackets is refused");
      const std::string rest = path.substr(path.find(']', 1) + 1);
      if (!resolved.empty() && !rest.empty()) {
         const std::string tail = rest[0] == ' ' ? rest.substr(1) : rest;
         KelFuzz::Check(resolved.size() >= tail.size() + 1 &&
                            resolved.compare(resolved.size() - tail.size(), tail.size(), tail) ==
                                0 &&
                            resolved[resolved.size() - tail.size() - 1] == '/',
                        "the rest follows the URL and one slash");
      }
   } catch (const Ostra::Fault::InvalidArgument::Exception&) {
      KelFuzz::Check(!wellFormed, "a bracketed path is not refused");
   }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   Csi::HalDsMonitor& monitor = Monitor();
   monitor.Clear();
   std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
   std::string line;
   while (std::getline(lines, line)) {
      if (!line.empty() && line[0] == '=') {
         Pair(monitor, line);
      } else {
         Resolve(monitor, line);
      }
   }
   return 0;
}
