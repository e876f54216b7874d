// RSA keys read from PEM files, raw PKCS#1 v1.5 encryption with them, and the text-level
// encrypter and decrypter. OpenSSL must be loaded (SSLLoadSharedLibraries) before use.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>
#include <vector>

struct evp_pkey_st;
struct rsa_st;
struct x509_st;

class QorCryptException : public Pelion::Exception {
public:
   explicit QorCryptException(const std::string& message) : Pelion::Exception(message) {}
   PELION_EXCEPTION_COPY(QorCryptException)
};

// Empties the calling thread's OpenSSL error queue into the log as "[<context>] ERR <text>".
void QorCrypt_LogSslErrors(Pelion::Service::Logger* logger, const std::string& context);

// A key read once from a PEM file; read-only afterwards, so calls may run on several threads.
// Every operation that needs the key throws QorCryptException naming the file when the file
// gave none, or gave a key that is not RSA. The encrypted form stores the RSA block with its
// bytes in reverse order.
class QorKey : public Pelion::ObjectImpl {
public:
   bool HasKey() const { return key != nullptr; }
   const std::string& GetPath() const { return path; }
   // RSA_size minus the 11 bytes of PKCS#1 v1.5 padding, and RSA_size.
   int PlainTextSize() const;
   int CyperTextSize() const;
   // At most PlainTextSize bytes in, one reversed RSA block out.
   void Encrypt(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) const;
   // Exactly CyperTextSize bytes in (reversed first when `reversed`).
   void Decrypt(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int padding,
                bool reversed) const;

protected:
   explicit QorKey(const std::string& path) : path(path) {}
   ~QorKey() override;

   virtual int doDecrypt(int length, const uint8_t* from, uint8_t* to, rsa_st* rsa,
                         int padding) const = 0;
   virtual int doEncrypt(int length, const uint8_t* from, uint8_t* to, rsa_st* rsa,
                         int padding) const = 0;

   // Owned; null when the file gave no key.
   evp_pkey_st* key = nullptr;

private:
   class RsaHold;
   const std::string path;
};

class QorPublicKey : public QorKey {
protected:
   explicit QorPublicKey(const std::string& path) : QorKey(path) {}
   int doDecrypt(int length, const uint8_t* from, uint8_t* to, rsa_st* rsa,
                 int padding) const override;
   int doEncrypt(int length, const uint8_t* from, uint8_t* to, rsa_st* rsa,
                 int padding) const override;
};

// A certificate and its public key. An unreadable file is logged and leaves both absent.
class QorCert : public QorPublicKey {
public:
   explicit QorCert(const std::string& path);
   bool HasCertificate() const { return cert != nullptr; }
   // The SHA-1 digest as upper-case hex pairs joined by ":"; empty without a certificate.
   std::string GetFingerprint() const;

private:
   ~QorCert() override;
   x509_st* cert = nullptr;
};

// A private key from an unencrypted PEM file; an unreadable or pass-phrase-protected file
// leaves the key absent (no terminal prompt is ever made).
class QorPrivateKey : public QorKey {
public:
   explicit QorPrivateKey(const std::string& path);

protected:
   int doDecrypt(int length, const uint8_t* from, uint8_t* to, rsa_st* rsa,
                 int padding) const override;
   int doEncrypt(int length, const uint8_t* from, uint8_t* to, rsa_st* rsa,
                 int padding) const override;
};

class QorEncrypter : public virtual Pelion::Object {
public:
   virtual void Encrypt(const std::string& text, std::string& out) = 0;
};

class QorDecrypter : public virtual Pelion::Object {
public:
   virtual void Decrypt(const std::string& text, std::string& out, bool isBase64) = 0;
};

// Base64 of the text encrypted with the certificate's public key. The constructor throws
// QorCryptException naming the file when it holds no usable key.
class QorEncrypterAsym : public Pelion::ObjectImpl, public virtual QorEncrypter {
public:
   explicit QorEncrypterAsym(const std::string& certificatePath);
   void Encrypt(const std::string& text, std::string& out) override;
   QorCert& GetCertificate() const { return *cert; }

private:
   Pelion::Ref<QorCert> cert;
};

// The reverse with the private key; text that is not Base64 (with `isBase64`) or that the key
// does not open throws QorCryptException. The constructor throws as the encrypter's does.
class QorDecrypterAsym : public Pelion::ObjectImpl, public virtual QorDecrypter {
public:
   explicit QorDecrypterAsym(const std::string& privateKeyPath);
   void Decrypt(const std::string& text, std::string& out, bool isBase64) override;

private:
   Pelion::Ref<QorPrivateKey> key;
};
