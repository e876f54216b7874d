// RSA keys and certificates over the run-time loaded OpenSSL.
#include "qor/common/QorCrypt.h"

#include "lib/misc/base64.h"
#include "lib/ssl/sslVerify.h"
#include "lib/ssl/sslWrappers.h"
#include "pelion/core/Log.h"
#include "qor/common/QorLoggers.h"

#include <algorithm>

namespace {

// Handed to the RSA calls as OpenSSL's RSA_PKCS1_PADDING.
constexpr int kPkcs1Padding = 1;
// PKCS#1 v1.5 puts two header bytes, at least eight filler bytes and a zero byte in front of the
// data, so the 256-byte block of a 2048-bit key carries at most 245 bytes.
constexpr int kPkcs1Overhead = 11;
// BIO_C_SET_FILENAME with BIO_CLOSE | BIO_FP_READ.
constexpr int kBioSetFileName = 108;
constexpr long kBioCloseRead = 3;

Pelion::Service::Logger* CryptLogger() {
   return QorGetModuleLogger("qorCrypt");
}

void LogError(const char* function, const char* what) {
   Pelion::Service::Logger* logger = CryptLogger();
   if (logger->level >= Pelion::Service::kLogError) {
      Pelion::Service::Log(logger, Pelion::Service::kLogError, "[%1] openssl error: %2", function,
                           what);
   }
   // Done whatever the log level is, so that errors of this call do not stay in the thread's queue
   // and show up under a later one.
   QorCrypt_LogSslErrors(logger, function);
}

// Opens the file for reading; null (with the error queue filled) when it cannot be opened.
bio_st* OpenFile(const std::string& path) {
   bio_st* bio = BIO_new(BIO_s_file());
   if (bio != nullptr &&
       BIO_ctrl(bio, kBioSetFileName, kBioCloseRead, const_cast<char*>(path.c_str())) <= 0) {
      // Callers free the bio only when they get one, so a failed open has to free it here.
      BIO_free(bio);
      bio = nullptr;
   }
   return bio;
}

// Refuses instead of asking on a terminal: a protected key is not one this reader can use.
int NoPassPhrase(char*, int, int, void*) {
   // A negative length makes the PEM reader fail; with a null callback OpenSSL would use its own,
   // which prompts.
   return -1;
}

} // namespace

void QorCrypt_LogSslErrors(Pelion::Service::Logger* logger, const std::string& context) {
   // ERR_get_error removes the entry it returns and gives 0 on an empty queue. The level is tested
   // inside the loop, so the queue is emptied even when nothing is logged.
   while (unsigned long code = ERR_get_error()) {
      char text[256];
      ERR_error_string_n(code, text, sizeof text);
      if (logger->level >= Pelion::Service::kLogError) {
         Pelion::Service::Log(logger, Pelion::Service::kLogError, "[%1] ERR %2", context, text);
      }
   }
}

// One reference to the key's RSA object for one operation: EVP_PKEY_get1_RSA counts it.
class QorKey::RsaHold {
public:
   // Both throws come before a reference is held, so it does not matter that the destructor is not
   // run for a constructor that throws.
   explicit RsaHold(const QorKey& owner) {
      if (owner.key == nullptr) {
         throw QorCryptException("no key read from " + owner.path);
      }
      rsa = EVP_PKEY_get1_RSA(owner.key);
      if (rsa == nullptr) {
         QorCrypt_LogSslErrors(CryptLogger(), "QorKey");
         throw QorCryptException("the key in " + owner.path + " is not an RSA key");
      }
   }
   ~RsaHold() { RSA_free(rsa); }
   RsaHold(const RsaHold&) = delete;
   RsaHold& operator=(const RsaHold&) = delete;

   rsa_st* Get() const { return rsa; }
   int Size() const { return RSA_size(rsa); }

private:
   rsa_st* rsa = nullptr;
};

QorKey::~QorKey() {
   if (key != nullptr) {
      EVP_PKEY_free(key);
   }
}

int QorKey::PlainTextSize() const {
   // The temporary hold lasts until the end of the full expression, long enough for the size to be
   // read.
   return RsaHold(*this).Size() - kPkcs1Overhead;
}

int QorKey::CyperTextSize() const {
   return RsaHold(*this).Size();
}

// The size limit is checked first, so the RSA call gets a length that fits an int and the key.
// `out` is assigned last and keeps its old content when anything throws. The derived class decides
// in doEncrypt which half of the key is applied.
void QorKey::Encrypt(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) const {
   RsaHold rsa(*this);
   const int size = rsa.Size();
   if (in.size() > size_t(size - kPkcs1Overhead)) {
      throw QorCryptException("data buffer too large");
   }
   // The spare byte keeps data() non-null when the text is empty.
   std::vector<uint8_t> input(in.size() + 1, 0);
   std::copy(in.begin(), in.end(), input.begin());
   std::vector<uint8_t> output(size_t(size), 0);
   const int written =
       doEncrypt(int(in.size()), input.data(), output.data(), rsa.Get(), kPkcs1Padding);
   // A successful RSA encryption fills the whole block, 256 bytes for a 2048-bit key, so any other
   // count, -1 included, is a failure.
   if (written != size) {
      LogError("void QorKey::Encrypt(const std::vector<unsigned char>&, std::vector<unsigned "
               "char>&)",
               "error in doEncrypt()");
      throw QorCryptException("error in doEncrypt()");
   }
   // Reverse iterators store the block back to front; Decrypt undoes this when called with
   // `reversed` set.
   out.assign(output.rbegin(), output.rend());
}

void QorKey::Decrypt(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int padding,
                     bool reversed) const {
   static const char* const kFunction =
       "void QorKey::Decrypt(const std::vector<unsigned char>&, std::vector<unsigned char>&, "
       "int, bool)";
   RsaHold rsa(*this);
   const int size = rsa.Size();
   if (in.size() != size_t(size)) {
      LogError(kFunction, "error in CyperTextSize()");
      throw QorCryptException("key and ciphertext size mismatch (likely the wrong key)");
   }
   // A copy, because the reversal must not change the caller's bytes.
   std::vector<uint8_t> input(in);
   if (reversed) {
      std::reverse(input.begin(), input.end());
   }
   std::vector<uint8_t> output(size_t(size), 0);
   const int n = doDecrypt(int(input.size()), input.data(), output.data(), rsa.Get(), padding);
   // A result of 0 counts as a failure just like -1, so `out` is never set to an empty text.
   if (n <= 0) {
      LogError(kFunction, "error in doDecrypt()");
      throw QorCryptException("applying key to encrypted data failed (likely the wrong key)");
   }
   out.assign(output.begin(), output.begin() + n);
}

// Opens blocks made with the private key. What this class's own doEncrypt makes can be opened only
// by QorPrivateKey::doDecrypt.
int QorPublicKey::doDecrypt(int length, const uint8_t* from, uint8_t* to, rsa_st* rsa,
                            int padding) const {
   return RSA_public_decrypt(length, from, to, rsa, padding);
}

int QorPublicKey::doEncrypt(int length, const uint8_t* from, uint8_t* to, rsa_st* rsa,
                            int padding) const {
   return RSA_public_encrypt(length, from, to, rsa, padding);
}

int QorPrivateKey::doDecrypt(int length, const uint8_t* from, uint8_t* to, rsa_st* rsa,
                             int padding) const {
   return RSA_private_decrypt(length, from, to, rsa, padding);
}

// Applies the private key to plain data, so anyone with the public key can open the result through
// QorPublicKey::doDecrypt.
int QorPrivateKey::doEncrypt(int length, const uint8_t* from, uint8_t* to, rsa_st* rsa,
                             int padding) const {
   return RSA_private_encrypt(length, from, to, rsa, padding);
}

QorCert::QorCert(const std::string& path) : QorPublicKey(path) {
   bio_st* bio = OpenFile(path);
   if (bio != nullptr) {
      cert = PEM_read_bio_X509(bio, nullptr, NoPassPhrase, nullptr);
      BIO_free(bio);
   }
   if (cert == nullptr) {
      Pelion::Service::Logger* logger = CryptLogger();
      // This takes the first error off the queue for the information line; the call below logs
      // only those left behind it.
      const unsigned long code = ERR_get_error();
      if (logger->level >= Pelion::Service::kLogInfo) {
         Pelion::Service::Log(logger, Pelion::Service::kLogInfo,
                              "Failed to read X509 cert; err: %1", uint64_t(code));
      }
      QorCrypt_LogSslErrors(logger, "QorCert::QorCert(const string&)");
      return;
   }
   // X509_get_pubkey returns a reference of its own, which ~QorKey frees apart from the
   // certificate. It may be null, so HasCertificate does not imply HasKey.
   key = X509_get_pubkey(cert);
}

QorCert::~QorCert() {
   if (cert != nullptr) {
      X509_free(cert);
   }
}

std::string QorCert::GetFingerprint() const {
   if (cert == nullptr) {
      return std::string();
   }
   // Twenty digest bytes as hex pairs with 19 colons take 59 characters, and the terminator makes
   // 60.
   char text[61];
   if (!SSL_GetCertThumbprint(cert, text, sizeof text)) {
      QorCrypt_LogSslErrors(CryptLogger(), "QorCert::GetFingerprint()");
      return std::string();
   }
   return text;
}

QorPrivateKey::QorPrivateKey(const std::string& path) : QorKey(path) {
   bio_st* bio = OpenFile(path);
   if (bio != nullptr) {
      key = PEM_read_bio_PrivateKey(bio, nullptr, NoPassPhrase, nullptr);
      BIO_free(bio);
   }
   if (key == nullptr) {
      QorCrypt_LogSslErrors(CryptLogger(), "QorPrivateKey::QorPrivateKey(const string&)");
   }
}

namespace {

// Without this check a missing file would be found out only at the first use, or never.
void RequireKey(const QorKey& key) {
   if (!key.HasKey()) {
      throw QorCryptException("no key read from " + key.GetPath());
   }
   // Called only for its exception: a key that is not RSA is refused here, at construction, and
   // the size is dropped.
   key.CyperTextSize();
}

} // namespace

QorEncrypterAsym::QorEncrypterAsym(const std::string& certificatePath)
    : cert(new QorCert(certificatePath)) {
   RequireKey(*cert);
}

void QorEncrypterAsym::Encrypt(const std::string& text, std::string& out) {
   std::vector<uint8_t> encrypted;
   cert->Encrypt(std::vector<uint8_t>(text.begin(), text.end()), encrypted);
   std::vector<char> encoded(Base64_EncodedLength(encrypted.data(), encrypted.size()), '\0');
   size_t length = 0;
   if (!Base64_Encode(encrypted.data(), encrypted.size(), encoded.data(), encoded.size(),
                      &length)) {
      // A failed encoding is not thrown but leaves `out` empty.
      length = 0;
   }
   out.assign(encoded.data(), length);
}

QorDecrypterAsym::QorDecrypterAsym(const std::string& privateKeyPath)
    : key(new QorPrivateKey(privateKeyPath)) {
   RequireKey(*key);
}

void QorDecrypterAsym::Decrypt(const std::string& text, std::string& out, bool isBase64) {
   std::vector<uint8_t> bytes;
   if (isBase64) {
      // The extra byte keeps the buffer non-empty for an empty text; the resize below cuts it to
      // the bytes really decoded.
      bytes.resize(Base64_DecodedLength(text.c_str(), text.size()) + 1);
      size_t length = 0;
      if (!Base64_DecodeBuffer(text.data(), ptrdiff_t(text.size()), bytes.data(), bytes.size(),
                               &length)) {
         throw QorCryptException("encrypted text is not valid Base64");
      }
      bytes.resize(length);
   } else {
      bytes.assign(text.begin(), text.end());
   }
   std::vector<uint8_t> plain;
   // The padding and the reversal must match QorKey::Encrypt, which writes PKCS#1 v1.5 blocks back
   // to front. Without Base64 the text itself has to be that reversed block.
   key->Decrypt(bytes, plain, kPkcs1Padding, true);
   if (plain.empty()) {
      throw QorCryptException(
          "applying private key to encrypted data failed (likely the wrong key)");
   }
   out.assign(plain.begin(), plain.end());
}
