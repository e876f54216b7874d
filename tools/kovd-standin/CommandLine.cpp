// Parses the stand-in's options.
#include "tools/kovd-standin/CommandLine.h"

#include <arpa/inet.h>
#include <charconv>
#include <map>
#include <netinet/in.h>

namespace KovdStandin {

const char* const kUsage =
    "usage: kovd-standin --host FILE --state DIR --port N --cert PEM --key PEM [--address A]";

namespace {

bool IsLoopback(const std::string& address) {
   in_addr v4{};
   if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
      return (ntohl(v4.s_addr) >> 24) == 127;
   }
   in6_addr v6{};
   return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

} // namespace

bool ParseCommandLine(const std::vector<std::string>& args, Options& out, std::string& error) {
   std::map<std::string, std::string*> fields = {{"--host", &out.hostFile},
                                                 {"--state", &out.stateDir},
                                                 {"--cert", &out.certFile},
                                                 {"--key", &out.keyFile},
                                                 {"--address", &out.address}};
   std::string portText;
   fields["--port"] = &portText;
   std::map<std::string, bool> seen;
   for (size_t i = 0; i < args.size(); i += 2) {
      auto field = fields.find(args[i]);
      if (field == fields.end()) {
         error = "unknown option " + args[i];
         return false;
      }
      if (i + 1 >= args.size()) {
         error = "option " + args[i] + " needs a value";
         return false;
      }
      if (seen[args[i]]) {
         error = "option " + args[i] + " given twice";
         return false;
      }
      seen[args[i]] = true;
      *field->second = args[i + 1];
   }
   for (const char* required : {"--host", "--state", "--port", "--cert", "--key"}) {
      if (!seen[required]) {
         error = std::string("missing option ") + required;
         return false;
      }
   }
   const char* end = portText.data() + portText.size();
   auto parsed = std::from_chars(portText.data(), end, out.port);
   if (parsed.ec != std::errc() || parsed.ptr != end || out.port < 1 || out.port > 65535) {
      error = "bad port " + portText;
      return false;
   }
   if (!IsLoopback(out.address)) {
      error = "address " + out.address + " is not a loopback address";
      return false;
   }
   return true;
}

} // namespace KovdStandin
