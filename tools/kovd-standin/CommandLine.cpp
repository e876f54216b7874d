// Parses the stand-in's options.
#include "tools/kovd-standin/CommandLine.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <unistd.h>

namespace KovdStandin {

const char* const kUsage =
    "usage: kovd-standin --host FILE --state DIR --port N --cert PEM --key PEM [--address A] "
    "[--wait-limit SECONDS]";

namespace {

// A whole decimal number in [low, high].
bool ParseNumber(const std::string& text, int32_t low, int32_t high, int32_t& out) {
   const char* end = text.data() + text.size();
   auto parsed = std::from_chars(text.data(), end, out);
   return parsed.ec == std::errc() && parsed.ptr == end && out >= low && out <= high;
}

bool IsLoopback(const std::string& address) {
   in_addr v4{};
   if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
      return (ntohl(v4.s_addr) >> 24) == 127;
   }
   in6_addr v6{};
   return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// A route to everywhere that is up and no reject route: a way off the link.
bool HasDefaultRoute() {
   std::ifstream v4("/proc/self/net/route");
   std::string line;
   std::getline(v4, line);
   while (std::getline(v4, line)) {
      std::istringstream fields(line);
      std::string device, destination, gateway, flags, refs, use, metric, mask;
      fields >> device >> destination >> gateway >> flags >> refs >> use >> metric >> mask;
      if (destination == "00000000" && mask == "00000000") {
         return true;
      }
   }
   std::ifstream v6("/proc/self/net/ipv6_route");
   while (std::getline(v6, line)) {
      std::istringstream fields(line);
      std::string destination, length, source, sourceLength, nextHop, metric, refs, use, flags;
      fields >> destination >> length >> source >> sourceLength >> nextHop >> metric >> refs >>
          use >> flags;
      const unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
      if (length == "00" && destination.find_first_not_of('0') == std::string::npos &&
          (bits & 0x1) != 0 && (bits & 0x200) == 0) {
         return true;
      }
   }
   return false;
}

// Whether the process was started into a network namespace other than its parent's, one with
// no default route (the harness's, on a bridge of its own): beyond loopback it then serves
// only the addresses its caller gave that namespace.
bool InOwnNetworkNamespace() {
   char own[64] = {};
   char parent[64] = {};
   const std::string parentLink = "/proc/" + std::to_string(getppid()) + "/ns/net";
   return readlink("/proc/self/ns/net", own, sizeof own - 1) > 0 &&
          readlink(parentLink.c_str(), parent, sizeof parent - 1) > 0 &&
          std::string(own) != parent && !HasDefaultRoute();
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
   std::string waitLimitText;
   fields["--wait-limit"] = &waitLimitText;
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
   if (!ParseNumber(portText, 1, 65535, out.port)) {
      error = "bad port " + portText;
      return false;
   }
   if (seen["--wait-limit"] && !ParseNumber(waitLimitText, 1, 900, out.waitLimitSeconds)) {
      error = "bad wait limit " + waitLimitText + " (1-900 seconds)";
      return false;
   }
   if (!IsLoopback(out.address) && !InOwnNetworkNamespace()) {
      error = "address " + out.address +
              " is not a loopback address and the stand-in was not started into a network "
              "namespace of its own without a default route";
      return false;
   }
   return true;
}

} // namespace KovdStandin
