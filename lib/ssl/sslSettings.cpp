// TLS defaults from the preferences, read once per process.
#include "lib/ssl/sslSettings.h"

#include <openssl/ssl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "lib/log/log.h"
#include "lib/misc/strutil.h"
#include "lib/user/preference.h"

static const char* const SSL_DEFAULT_CIPHERS =
    "!aNULL:kECDH+AESGCM:ECDH+AESGCM:RSA+AESGCM:kECDH+AES:ECDH+AES:RSA+AES";
static const char* const SSL_DEFAULT_PROTOCOLS = "tls1.2";

// The versions the list can name, oldest first. SSLv2 has no bit any more (its constant is 0):
// no list could enable it anyway.
static const struct {
   const char* token;
   uint64_t bit;
} SSL_LISTED_VERSIONS[] = {
    {"ssl3", SSL_OP_NO_SSLv3},     {"tls1.0", SSL_OP_NO_TLSv1},   {"tls1.1", SSL_OP_NO_TLSv1_1},
    {"tls1.2", SSL_OP_NO_TLSv1_2}, {"tls1.3", SSL_OP_NO_TLSv1_3},
};
static const int SSL_NUM_LISTED_VERSIONS =
    static_cast<int>(sizeof SSL_LISTED_VERSIONS / sizeof SSL_LISTED_VERSIONS[0]);
static const int SSL_TLS13_INDEX = SSL_NUM_LISTED_VERSIONS - 1;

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

// Whether the preferences set tls.protocols. Asked before the first read with the default,
// which leaves a defaulted entry behind that would answer as if it were set.
static bool SSLProtocolListIsSet(void) {
   static const bool set = [] {
      char* value = Preference_GetString(nullptr, "tls.protocols");
      const bool found = value != nullptr;
      free(value);
      return found;
   }();
   return set;
}

const char* SSL_GetProtocolList(void) {
   SSLProtocolListIsSet();
   return SSLCachedPreference(sslProtocolList, "tls.protocols", SSL_DEFAULT_PROTOCOLS,
                              "lib/ssl: protocol list %s\n");
}

uint64_t SSL_GetProtocolFlags(void) {
   if (sslProtocolBitsKnown.load(std::memory_order_acquire)) {
      return sslProtocolBits.load(std::memory_order_relaxed) | SSL_FIXED_OPTIONS;
   }

   // The list names the lowest and the highest version allowed, and every version between
   // them is on: OpenSSL cannot skip one, and a gap would stop it below the gap. The list
   // predates TLS 1.3: unset, it leaves the top open and TLS 1.3 stays on; a list that names
   // no version leaves TLS 1.3 alone on. TLS 1.3's suites are OpenSSL's defaults, since
   // tls.ciphers names TLS 1.2 suites only.
   const char* list = SSL_GetProtocolList();
   const bool topOpen = !SSLProtocolListIsSet();
   int lowest = SSL_NUM_LISTED_VERSIONS;
   int highest = -1;
   unsigned int index = 0;
   char* token;
   while ((token = StrUtil_GetNextToken(&index, list, ", ")) != nullptr) {
      for (int v = 0; v < SSL_NUM_LISTED_VERSIONS; ++v) {
         if (strcasecmp(token, SSL_LISTED_VERSIONS[v].token) == 0) {
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
         }
      }
      free(token);
   }
   if (highest < 0) {
      lowest = highest = SSL_TLS13_INDEX;
   } else if (topOpen) {
      highest = SSL_TLS13_INDEX;
   }
   uint64_t bits = SSL_OP_NO_SSLv2;
   for (int v = 0; v < SSL_NUM_LISTED_VERSIONS; ++v) {
      if (v < lowest || v > highest) {
         bits |= SSL_LISTED_VERSIONS[v].bit;
      }
   }

   Log("lib/ssl: protocol list %s (openssl flags %#lx)\n", list, static_cast<unsigned long>(bits));
   sslProtocolBits.store(bits, std::memory_order_relaxed);
   sslProtocolBitsKnown.store(true, std::memory_order_release);
   return bits | SSL_FIXED_OPTIONS;
}
