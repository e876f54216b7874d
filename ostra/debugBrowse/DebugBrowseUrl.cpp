// What a browser URI's query selects.
#include "ostra/debugBrowse/DebugBrowseAdapterImpl.h"
#include "pelion/http/HttpText.h"

namespace Ostra {

DebugBrowseUrl DebugBrowseAdapterImpl::ParseUrl(const std::string& uri) {
   DebugBrowseUrl url;
   const size_t question = uri.find('?');
   if (question == std::string::npos) {
      return url;
   }
   std::map<std::string, std::string> pairs;
   Pelion::Http::ParseQueryString(uri.substr(question + 1), pairs);
   url.nalvaView = pairs.count("nalva") > 0;
   auto moid = pairs.find("moid");
   if (moid == pairs.end()) {
      return url;
   }
   url.moid = moid->second;
   if (auto doPath = pairs.find("doPath"); doPath != pairs.end()) {
      url.doPath = doPath->second;
   }
   if (auto method = pairs.find("method"); method != pairs.end()) {
      url.method = method->second;
   }
   return url;
}

} // namespace Ostra
