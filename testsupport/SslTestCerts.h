// Certificates for the TLS tests, made once per test program by the openssl tool: RSA 2048
// keys, SHA-256 signatures, one test CA.
#pragma once

#include <string>

namespace KelTest {

struct SslTestCerts {
   std::string dir;
   std::string caCert;
   std::string key;        // the one key of every leaf below
   std::string server;     // CN server.test; DNS server.test, *.wild.test; IP 127.0.0.1, ::1
   std::string expired;    // as server, but no longer valid
   std::string selfSigned; // as server, signed by its own key
   std::string clientOnly; // as server, but extended key usage client authentication only
   std::string version1;   // CN server.test, no extensions: an X.509 version 1 certificate
   std::string localhost;  // CN localhost; DNS localhost; server authentication
   std::string localhostSelfSigned; // as localhost, signed by its own key
};

// Made on first use in a scratch directory, removed when the program exits.
const SslTestCerts& TestCerts();

// The openssl tool's SHA-1 fingerprint of a certificate file ("AB:CD:...").
std::string ToolThumbprint(const std::string& certFile);

} // namespace KelTest
