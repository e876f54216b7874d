// The old functions that the current OpenSSL no longer has: its library is thread-safe, loads
// its strings and algorithms on demand and cleans up at exit by itself, so these either do the
// same through the current entry points or have nothing left to do.
#include "lib/ssl/sslShims.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

// The old call-back types, which the current header declares differently under the same names.
using OldExNew = SslTypes::CRYPTO_EX_new;
using OldExDup = SslTypes::CRYPTO_EX_dup;
using OldExFree = SslTypes::CRYPTO_EX_free;

// Kept so that the loader sees its own call-back installed; OpenSSL never calls it.
static SslTypes::CRYPTO_locking_cb sslLockingCallback;

void SSLShim_CRYPTO_lock(int, int, const char*, int) {}

void SSLShim_CRYPTO_set_locking_callback(SslTypes::CRYPTO_locking_cb func) {
   sslLockingCallback = func;
}

SslTypes::CRYPTO_locking_cb SSLShim_CRYPTO_get_locking_callback(void) {
   return sslLockingCallback;
}

void SSLShim_CRYPTO_set_id_callback(SslTypes::CRYPTO_id_cb) {}

void SSLShim_CRYPTO_set_add_lock_callback(SslTypes::CRYPTO_add_lock_cb) {}

// One slot, so that callers sizing lock arrays still get a usable array.
int SSLShim_CRYPTO_num_locks(void) {
   return 1;
}

int SSLShim_SSL_library_init(void) {
   return OPENSSL_init_ssl(0, nullptr);
}

void SSLShim_SSL_load_error_strings(void) {
   OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

void SSLShim_ERR_load_crypto_strings(void) {
   OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

void SSLShim_OpenSSL_add_all_ciphers(void) {
   OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS, nullptr);
}

void SSLShim_OpenSSL_add_all_digests(void) {
   OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

void SSLShim_OPENSSL_add_all_algorithms_noconf(void) {
   OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

void SSLShim_ENGINE_cleanup(void) {}

void SSLShim_ERR_free_strings(void) {}

void SSLShim_EVP_cleanup(void) {}

void SSLShim_CRYPTO_cleanup_all_ex_data(void) {}

// Export ciphers and their temporary RSA keys are gone; the call-back would never be asked.
void SSLShim_SSL_CTX_set_tmp_rsa_callback(SslTypes::SSL_CTX*, SslTypes::SSL_rsa_cb) {}

unsigned long SSLShim_X509_NAME_hash(SslTypes::X509_NAME* x) {
   return X509_NAME_hash_ex(x, nullptr, nullptr, nullptr);
}

// The current call-back types differ only where the calls stay compatible: new and free no
// longer return a value, and dup takes its source data through a pointer of the same width.
template <typename To, typename From> static To* CallbackAs(From* function) {
   return reinterpret_cast<To*>(reinterpret_cast<void (*)(void)>(function));
}

static int ExNewIndex(int classIndex, long argl, void* argp, OldExNew* newFunc, OldExDup* dupFunc,
                      OldExFree* freeFunc) {
   return CRYPTO_get_ex_new_index(classIndex, argl, argp, CallbackAs<::CRYPTO_EX_new>(newFunc),
                                  CallbackAs<::CRYPTO_EX_dup>(dupFunc),
                                  CallbackAs<::CRYPTO_EX_free>(freeFunc));
}

int SSLShim_RSA_get_ex_new_index(long argl, void* argp, OldExNew* newFunc, OldExDup* dupFunc,
                                 OldExFree* freeFunc) {
   return ExNewIndex(CRYPTO_EX_INDEX_RSA, argl, argp, newFunc, dupFunc, freeFunc);
}

int SSLShim_X509_get_ex_new_index(long argl, void* argp, OldExNew* newFunc, OldExDup* dupFunc,
                                  OldExFree* freeFunc) {
   return ExNewIndex(CRYPTO_EX_INDEX_X509, argl, argp, newFunc, dupFunc, freeFunc);
}

int SSLShim_SSL_get_ex_new_index(long argl, void* argp, OldExNew* newFunc, OldExDup* dupFunc,
                                 OldExFree* freeFunc) {
   return ExNewIndex(CRYPTO_EX_INDEX_SSL, argl, argp, newFunc, dupFunc, freeFunc);
}
