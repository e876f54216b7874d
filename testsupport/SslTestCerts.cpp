// Certificates made by the openssl command-line tool, an outside oracle for the thumbprints.
#include "testsupport/SslTestCerts.h"

#include "testsupport/ScratchDirectory.h"

#include <cstdio>
#include <stdexcept>

namespace KelTest {
namespace {

std::string Run(const std::string& command) {
   std::string output;
   // The tool's error output is merged into the pipe so that the exception below can show why a
   // command failed.
   FILE* pipe = popen((command + " 2>&1").c_str(), "r");
   if (pipe == nullptr) {
      throw std::runtime_error("cannot run " + command);
   }
   char buffer[256];
   while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
      output += buffer;
   }
   // pclose waits for the command and returns its wait status, so a non-zero exit and a death by
   // signal both throw.
   if (pclose(pipe) != 0) {
      throw std::runtime_error(command + " failed:\n" + output);
   }
   return output;
}

// The order matters: the CA's certificate and key must exist before anything is signed with them,
// and the leaf key before the requests made from it. Every leaf comes from that one key, so the
// certificates differ only in names, extensions, dates and signer.
void Make(const ScratchDirectory& scratch, SslTestCerts& c) {
   c.dir = scratch.Path();
   const std::string d = c.dir + "/";
   const std::string ca = "-CA " + d + "ca.pem -CAkey " + d + "ca.key -sha256";
   c.caCert = d + "ca.pem";
   c.key = d + "leaf.key";

   Run("openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 30 -subj /CN=KelTestCA -keyout " +
       d + "ca.key -out " + c.caCert);
   Run("openssl genrsa -out " + c.key + " 2048");
   Run("openssl req -new -key " + c.key + " -subj /CN=server.test -out " + d + "leaf.csr");
   // `x509 -req` reads the extensions to put in the certificate from this file, named by -extfile.
   scratch.Write("server.ext",
                 "subjectAltName = DNS:server.test, DNS:*.wild.test, IP:127.0.0.1, IP:::1\n"
                 "extendedKeyUsage = serverAuth\n");
   scratch.Write("client.ext", "subjectAltName = DNS:server.test\nextendedKeyUsage = clientAuth\n");

   int serial = 100;
   // The serial is captured by reference and goes up with each call, so the four certificates
   // signed here get 100 to 103 and the localhost one below gets 104: no two from this CA share a
   // number.
   auto sign = [&](const std::string& name, const std::string& ext, const std::string& days) {
      std::string out = d + name + ".pem";
      Run("openssl x509 -req -in " + d + "leaf.csr " + ca + " -set_serial " +
          std::to_string(serial++) + " -days " + days +
          (ext.empty() ? "" : " -extfile " + d + ext) + " -out " + out);
      return out;
   };
   c.server = sign("server", "server.ext", "30");
   // A lifetime of minus one day puts the end date in the past.
   c.expired = sign("expired", "server.ext", "-1");
   c.clientOnly = sign("clientOnly", "client.ext", "30");
   // The empty ext drops the -extfile option, so no extensions are asked for.
   c.version1 = sign("version1", "", "30");
   c.selfSigned = d + "selfSigned.pem";
   // -signkey signs with the leaf's own key, so the CA options in `ca` are left out.
   Run("openssl x509 -req -in " + d + "leaf.csr -signkey " + c.key + " -sha256 -days 30 -extfile " +
       d + "server.ext -out " + c.selfSigned);

   Run("openssl req -new -key " + c.key + " -subj /CN=localhost -out " + d + "localhost.csr");
   scratch.Write("localhost.ext",
                 "subjectAltName = DNS:localhost\nextendedKeyUsage = serverAuth\n");
   c.localhost = d + "localhost.pem";
   Run("openssl x509 -req -in " + d + "localhost.csr " + ca + " -set_serial " +
       std::to_string(serial++) + " -days 30 -extfile " + d + "localhost.ext -out " + c.localhost);
   c.localhostSelfSigned = d + "localhostSelfSigned.pem";
   Run("openssl x509 -req -in " + d + "localhost.csr -signkey " + c.key +
       " -sha256 -days 30 -extfile " + d + "localhost.ext -out " + c.localhostSelfSigned);
}

} // namespace

const SslTestCerts& TestCerts() {
   static ScratchDirectory scratch;
   static SslTestCerts certs;
   static bool made = false;
   // The flag is set before the work, so if Make throws, only that call fails; later ones return
   // the fields filled in so far.
   if (!made) {
      made = true;
      Make(scratch, certs);
   }
   return certs;
}

std::string ToolThumbprint(const std::string& certFile) {
   std::string out = Run("openssl x509 -noout -sha1 -fingerprint -in " + certFile);
   // The tool prints a label, '=', the fingerprint and a newline; only the part between '=' and
   // the newline is kept.
   std::string text = out.substr(out.find('=') + 1);
   return text.substr(0, text.find('\n'));
}

} // namespace KelTest
