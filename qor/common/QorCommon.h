// The one-time start-up services: the core library with the application identity, the TLS
// layer and its contexts, the certificate used for encryption, the default API version.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/Ref.h"
#include "pelion/ssl/SSLContext.h"

#include <string>

// Installs the identity "Zembla Kelvane", the per-thread record hooks, starts the application
// from `config` (its defaults) and the file at `path`, and sets the default API version.
// False, logged with the file, when the file cannot be read or parsed.
bool Qord_InitPelion(Pelion::Service::Config* config, const std::string& path);

// The first call sets the version ("tovan.version.version11" for an empty text); later calls
// change nothing.
void Qord_SetDefaultTovanVersion(const std::string& version);
std::string Qord_GetDefaultTovanVersion();

// Stores a non-empty `directory` as the SSL directory and loads the TLS library; a failure to
// load is logged and start-up goes on.
void Qord_InitSSL(const std::string& directory);

// "<ssl dir>/<prefix>.key" or ".crt", the prefix "qord.cert.prefix.ssl" (default "tlx"); the
// SSL directory defaults to "ssl/" under the configuration directory.
std::string Qord_CertificateFilePath(bool isKey);

// Makes the service and client contexts from the key and certificate files (no pass phrase);
// stops the process ("Failed to initialize the SSL context.") when they cannot be made.
void Qord_InitSSLContexts();
// Null before the contexts exist. Thread safe.
Pelion::Ref<Pelion::Ssl::SSLContext> Qord_GetSSLContext();
Pelion::Ref<Pelion::Ssl::SSLContext> Qord_GetClientSSLContext();
// The certificate string client connections present beside the client context; empty until
// set. Thread safe.
std::string Qord_GetClientCertificateString();
void Qord_SetClientCertificateString(const std::string& text);

// Builds the process-wide decrypter and encrypter from the key and certificate files and takes
// the certificate's thumbprint; false (logged through "qorCertificate") when either file gives
// no usable key.
bool Qord_InitCertificate();
// Empty before Qord_InitCertificate succeeded.
std::string Qord_GetCertificateThumbprint();
