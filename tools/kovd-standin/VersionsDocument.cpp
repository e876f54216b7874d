// Writes the service-versions document.
#include "tools/kovd-standin/VersionsDocument.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace KovdStandin {
namespace {

// The ids of the management API's versions in namespace "tovan25", oldest first.
const char* const kKnownVersions[] = {"2.5", "2.5u2", "2.5u2server", "4.0", "4.1",
                                      "5.0", "5.1",   "5.5",         "6.0", "6.5"};

} // namespace

bool MakeVersionsDocument(const std::string& apiVersion, std::string& out) {
   auto document = [&](const std::string& prior) {
      out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<namespaces version=\"1.0\">\n"
            " <namespace>\n  <name>urn:tovan25</name>\n  <version>" +
            apiVersion + "</version>\n  <priorVersions>\n" + prior +
            "  </priorVersions>\n </namespace>\n</namespaces>\n";
   };
   std::string prior;
   for (const char* id : kKnownVersions) {
      if (apiVersion == id) {
         document(prior);
         return true;
      }
      prior = "   <version>" + std::string(id) + "</version>\n" + prior;
   }
   // The legacy id, and a version newer than any the agent knows (a number above the newest),
   // come without prior versions.
   char* end = nullptr;
   const double number = std::strtod(apiVersion.c_str(), &end);
   if (apiVersion == "legacy" || (end != apiVersion.c_str() && *end == '\0' && number > 6.5)) {
      document("");
      return true;
   }
   return false;
}

void WriteVersionsDocument(const std::string& documentRoot, const std::string& document) {
   mkdir(documentRoot.c_str(), 0700);
   mkdir((documentRoot + "/sdk").c_str(), 0700);
   const std::string path = documentRoot + "/sdk/tovanServiceVersions.xml";
   std::ofstream file(path, std::ios::trunc);
   file << document;
   if (!file.flush()) {
      throw std::runtime_error("cannot write " + path);
   }
}

} // namespace KovdStandin
