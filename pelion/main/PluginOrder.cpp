// The dependency walk over the "plugins" section: a depth-first post-order.
#include "pelion/main/PluginOrder.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/StringUtil.h"

#include <algorithm>

namespace Pelion::Service {

namespace {

const char kRequiresSeparators[] = ", \r\n\t\f";

bool Contains(const std::vector<std::string>& list, const std::string& name) {
   return std::find(list.begin(), list.end(), name) != list.end();
}

void VisitPlugin(const Config::View& root, const std::string& name,
                 const std::vector<std::string>& names, Logger* logger,
                 std::vector<std::string>& visiting, std::vector<std::string>& order) {
   if (Contains(visiting, name)) {
      if (logger->level >= kLogError) {
         Log(logger, kLogError, "Cyclic dependency detected for plugin: %1", name);
      }
      throw Exception("Cyclic plugin dependency detected.");
   }
   visiting.push_back(name);
   std::string requiredText;
   root.GetString("plugins/" + name + "/requires", requiredText);
   std::vector<std::string> required;
   StringUtil::Tokenize(requiredText, required, kRequiresSeparators);
   for (const std::string& requirement : required) {
      if (!Contains(names, requirement)) {
         if (logger->level >= kLogError) {
            Log(logger, kLogError, "Missing dependency [%1] for plugin [%2]", requirement, name);
         }
         throw NotFoundException("Missing required plugin.");
      }
      VisitPlugin(root, requirement, names, logger, visiting, order);
   }
   if (!Contains(order, name)) {
      order.push_back(name);
   }
   visiting.pop_back();
}

} // namespace

void OrderPlugins(const Config::View& root, const std::vector<std::string>& names, Logger* logger,
                  std::vector<std::string>& order) {
   order.clear();
   std::vector<std::string> visiting;
   for (const std::string& name : names) {
      VisitPlugin(root, name, names, logger, visiting, order);
   }
}

} // namespace Pelion::Service
