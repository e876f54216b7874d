// Parsing of configuration paths.
#include "pelion/core/ConfigPath.h"

#include "pelion/core/Exception.h"

namespace Pelion::Service::ConfigPath {

bool NextElement(const std::string& path, std::size_t& pos, Element& out) {
   pos = path.find_first_not_of('/', pos);
   if (pos == std::string::npos) {
      pos = path.size();
      return false;
   }
   std::size_t end = path.find('/', pos);
   if (end == std::string::npos) end = path.size();
   std::size_t open = path.find('[', pos);
   if (open < end) {
      if (path[end - 1] != ']') throw InvalidArgumentException();
      out.name.assign(path, pos, open - pos);
      out.id = path.substr(open + 1, end - 1 - (open + 1));
   } else {
      out.name.assign(path, pos, end - pos);
      out.id.Reset();
   }
   pos = end;
   return true;
}

bool SplitLastElement(const std::string& path, std::string& parent, std::string& last) {
   std::size_t lastChar = path.find_last_not_of('/');
   if (lastChar == std::string::npos) return false;
   std::size_t slash = path.rfind('/', lastChar);
   if (slash == std::string::npos) {
      parent.clear();
      last = path;
   } else {
      parent.assign(path, 0, slash);
      last.assign(path, slash + 1, std::string::npos);
   }
   return true;
}

} // namespace Pelion::Service::ConfigPath
