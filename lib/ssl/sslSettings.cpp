// TLS defaults from the preferences, read once per process.
#include "lib/ssl/sslSettings.h"

#include <openssl/ssl.h>
#include <strings.h>

#include <atomic>
#include <cstdlib>

#include "lib/log/log.h"
#include "lib/misc/strutil.h"
#include "lib/user/preference.h"

static const char* const SSL_DEFAULT_CIPHERS =
    "!aNULL:kECDH+AESGCM:ECDH+AESGCM:RSA+AESGCM:kECDH+AES:ECDH+AES:RSA+AES";
static const char* const SSL_DEFAULT_PROTOCOLS = "tls1.2";

// Every version that the list can enable; TLS 1.3 is not among them and stays on. SSLv2 has
// no bit any more (its constant is 0): no list could enable it anyway.
static const uint64_t SSL_ALL_LISTED_PROTOCOLS =
    SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2;

// SINGLE_DH_USE and SINGLE_ECDH_USE are 0 now: fresh keys per handshake are always used.
static const uint64_t SSL_FIXED_OPTIONS = SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_SINGLE_DH_USE |
                                          SSL_OP_SINGLE_ECDH_USE | SSL_OP_NO_COMPRESSION |
                                          SSL_OP_NO_TICKET | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS;

static std::atomic<char*> sslCipherList;
static std::atomic<char*> sslProtocolList;
static std::atomic<uint64_t> sslProtocolBits;
// A list enabling every listed version gives 0 bits; the flag keeps that result cached too.
static std::atomic<bool> sslProtocolBitsKnown;

// Racing first callers agree on the first text stored; the losers free theirs.
static const char* SSLCachedPreference(std::atomic<char*>& cache, const char* name,
                                       const char* defaultValue, const char* logFormat) {
   char* cached = cache.load();
   if (cached != nullptr) {
      return cached;
   }
   char* value = Preference_GetString(defaultValue, name);
   if (!cache.compare_exchange_strong(cached, value)) {
      free(value);
   }
   cached = cache.load();
   Log(logFormat, cached);
   return cached;
}

const char* SSL_GetCipherList(void) {
   return SSLCachedPreference(sslCipherList, "tls.ciphers", SSL_DEFAULT_CIPHERS,
                              "lib/ssl: cipher list %s\n");
}

const char* SSL_GetProtocolList(void) {
   return SSLCachedPreference(sslProtocolList, "tls.protocols", SSL_DEFAULT_PROTOCOLS,
                              "lib/ssl: protocol list %s\n");
}

uint64_t SSL_GetProtocolFlags(void) {
   if (sslProtocolBitsKnown.load(std::memory_order_acquire)) {
      return sslProtocolBits.load(std::memory_order_relaxed) | SSL_FIXED_OPTIONS;
   }

   static const struct {
      const char* token;
      uint64_t bit;
   } enablers[] = {
       {"ssl3", SSL_OP_NO_SSLv3},
       {"tls1.0", SSL_OP_NO_TLSv1},
       {"tls1.1", SSL_OP_NO_TLSv1_1},
       {"tls1.2", SSL_OP_NO_TLSv1_2},
   };
   const char* list = SSL_GetProtocolList();
   uint64_t bits = SSL_ALL_LISTED_PROTOCOLS;
   unsigned int index = 0;
   char* token;
   while ((token = StrUtil_GetNextToken(&index, list, ", ")) != nullptr) {
      for (const auto& e : enablers) {
         if (strcasecmp(token, e.token) == 0) {
            bits &= ~e.bit;
         }
      }
      free(token);
   }

   Log("lib/ssl: protocol list %s (openssl flags %#lx)\n", list, static_cast<unsigned long>(bits));
   sslProtocolBits.store(bits, std::memory_order_relaxed);
   sslProtocolBitsKnown.store(true, std::memory_order_release);
   return bits | SSL_FIXED_OPTIONS;
}
