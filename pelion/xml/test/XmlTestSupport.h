// Helpers of the XML tests: parsing, writing and the xmllint oracle.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/StringWriter.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/Node.h"
#include "pelion/xml/XMLParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace Pelion::Xml::TestSupport {

inline std::string Compact(const Node& node) {
   Ref<StringWriter> out = NewStringWriter();
   node.Serialize(*out);
   return out->GetString();
}

inline std::string Pretty(const Node& node) {
   Ref<StringWriter> out = NewStringWriter();
   node.SerializePretty(*out);
   return out->GetString();
}

// Yields a null reference when the result is not a Document, so check it before use if the parse
// may give something else.
inline Ref<Document> ToDocument(const Ref<Object>& result) {
   return Ref<Document>(dynamic_cast<Document*>(result.Get()));
}

// Parses with a fresh builder at the default limits.
inline Ref<Document> ParseText(const std::string& text, bool untrusted = false) {
   Ref<XMLHandler> handler;
   CreateXMLDocHandler(handler);
   Ref<XMLParser> parser;
   CreateXMLParser(handler.Get(), parser);
   Ref<Object> result;
   parser->ParseString(text, untrusted, result);
   return ToDocument(result);
}

// The status is the command's exit code, or -1 when the pipe could not be opened or the command
// did not exit normally.
struct LintResult {
   int status;
   std::string output;
};

// Runs /usr/bin/xmllint with `options` over the text (kept in a scratch file).
inline LintResult RunXmllint(const std::string& options, const std::string& xml) {
   const std::string path =
       testing::TempDir() + "/xmllint-input-" + std::to_string(getpid()) + ".xml";
   {
      // The inner block closes and flushes the file before the command reads it.
      std::ofstream file(path, std::ios::binary);
      file << xml;
   }
   LintResult result{-1, {}};
   // The options reach the shell unquoted, so callers quote arguments such as an XPath expression
   // themselves.
   const std::string command = "/usr/bin/xmllint " + options + " '" + path + "' 2>/dev/null";
   FILE* pipe = popen(command.c_str(), "r");
   if (pipe != nullptr) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
         result.output.append(buffer, n);
      }
      const int status = pclose(pipe);
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   }
   std::remove(path.c_str());
   return result;
}

} // namespace Pelion::Xml::TestSupport
