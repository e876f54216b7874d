// One csi request to "kelService" (or another object) over HTTP on loopback through the curl tool,
// keeping the session's cookie in a scratch directory.
#pragma once

#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace KelApiTest {

struct CsiReply {
   int status = 0;
   std::string body;
};

// The same call made on the object `id` of wire type `type`.
inline CsiReply PostCsiTo(KelTest::ScratchDirectory& dir, int32_t port, const std::string& type,
                          const std::string& id, const std::string& element,
                          const std::string& arguments) {
   const std::string request = dir.Write(
       "request.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope "
       "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><" +
           element + " xmlns=\"urn:csi\"><_this type=\"" + type + "\">" + id + "</_this>" +
           arguments + "</" + element + "></soapenv:Body></soapenv:Envelope>");
   const std::string command =
       "curl -s --max-time 20 -b " + (dir / "cookies") + " -c " + (dir / "cookies") + " -o " +
       (dir / "reply.xml") +
       " -w '%{http_code}' -H 'Content-Type: text/xml' -H 'SOAPAction: \"urn:csi/1.0\"' "
       "--data-binary @" +
       request + " http://127.0.0.1:" + std::to_string(port) + "/sdk";
   std::string out;
   FILE* pipe = popen(command.c_str(), "r");
   EXPECT_NE(pipe, nullptr) << command;
   if (pipe != nullptr) {
      char buffer[64];
      while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
         out += buffer;
      }
      EXPECT_EQ(pclose(pipe), 0) << command;
   }
   CsiReply reply;
   reply.status = std::atoi(out.c_str());
   reply.body = KelTest::ReadFile(dir / "reply.xml");
   return reply;
}

inline CsiReply PostCsi(KelTest::ScratchDirectory& dir, int32_t port, const std::string& element,
                        const std::string& arguments) {
   return PostCsiTo(dir, port, "CsiKelService", "kelService", element, arguments);
}

} // namespace KelApiTest
