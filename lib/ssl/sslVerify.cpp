// Peer-certificate verification: thumbprint, chain verdict, version, usage and host name.
#include "lib/ssl/sslVerify.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "lib/log/log.h"
#include "lib/string/str.h"

// Decides whether a peer's certificate is acceptable while OpenSSL walks its chain.
// SSL_VerifyCbHelper is called repeatedly with one SSLVerifyParam, which carries the state from
// call to call. The first call of an evaluation resets that record and checks the leaf
// certificate: thumbprint, host name, version and usage. Each call then adds OpenSSL's current
// chain error and works out the verdict anew, so the record holds the final answer only after the
// last call. Failed checks are collected as text in problems and as bits in problemMask, and
// acceptance empties both.
static const char* const SSL_PROBLEMS_HEADER = "The remote host certificate has these problems:";

// Bit positions in the 64-bit problemMask, not mask values, so each must be unique and at most 63.
enum {
   SSL_PROBLEM_SELF_SIGNED = 0,
   SSL_PROBLEM_HOST_NAME = 1,
   SSL_PROBLEM_VALIDITY = 22,
   SSL_PROBLEM_REVOKED = 24,
   SSL_PROBLEM_SIGNATURE = 25,
   SSL_PROBLEM_MALFORMED = 26,
   SSL_PROBLEM_ISSUER = 27,
   SSL_PROBLEM_CRL = 28,
   SSL_PROBLEM_PATH_LENGTH = 29,
   SSL_PROBLEM_UNTRUSTED = 30,
   SSL_PROBLEM_INTERNAL = 35,
   SSL_PROBLEM_VERSION = 38,
   SSL_PROBLEM_USAGE = 39,
   SSL_PROBLEM_CRITICAL_EXTENSION = 40,
   SSL_PROBLEM_UNKNOWN = 63,
};

// Groups OpenSSL's verify codes into the coarser problem bits. An expired certificate, for
// instance, gives bit 22, a mask of 0x400000. Codes without a case of their own share
// SSL_PROBLEM_UNKNOWN.
static uint64_t SSLErrorProblemMask(long code) {
   int bit;
   switch (code) {
   case X509_V_OK:
      return 0;
   case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
   case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
   case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      bit = SSL_PROBLEM_ISSUER;
      break;
   case X509_V_ERR_UNABLE_TO_GET_CRL:
   case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
   case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
      bit = SSL_PROBLEM_CRL;
      break;
   case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
   case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
   case X509_V_ERR_NO_ISSUER_PUBLIC_KEY:
   case X509_V_ERR_CERT_SIGNATURE_FAILURE:
   case X509_V_ERR_CRL_SIGNATURE_FAILURE:
   case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
   case X509_V_ERR_CERT_CHAIN_TOO_LONG:
   case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
   case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
   case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE:
      bit = SSL_PROBLEM_SIGNATURE;
      break;
   case X509_V_ERR_CERT_NOT_YET_VALID:
   case X509_V_ERR_CERT_HAS_EXPIRED:
   case X509_V_ERR_CRL_NOT_YET_VALID:
   case X509_V_ERR_CRL_HAS_EXPIRED:
      bit = SSL_PROBLEM_VALIDITY;
      break;
   case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
   case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
   case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
   case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
   case X509_V_ERR_INVALID_CA:
   case X509_V_ERR_INVALID_PURPOSE:
   case X509_V_ERR_SUBJECT_ISSUER_MISMATCH:
   case X509_V_ERR_AKID_SKID_MISMATCH:
   case X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH:
   case X509_V_ERR_INVALID_NON_CA:
   case X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED:
   case X509_V_ERR_PROXY_CERTIFICATES_NOT_ALLOWED:
      bit = SSL_PROBLEM_MALFORMED;
      break;
   case X509_V_ERR_OUT_OF_MEM:
   case X509_V_ERR_APPLICATION_VERIFICATION:
      bit = SSL_PROBLEM_INTERNAL;
      break;
   case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      bit = SSL_PROBLEM_SELF_SIGNED;
      break;
   case X509_V_ERR_CERT_REVOKED:
      bit = SSL_PROBLEM_REVOKED;
      break;
   case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      bit = SSL_PROBLEM_PATH_LENGTH;
      break;
   case X509_V_ERR_CERT_UNTRUSTED:
   case X509_V_ERR_CERT_REJECTED:
      bit = SSL_PROBLEM_UNTRUSTED;
      break;
   case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
   case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
      bit = SSL_PROBLEM_CRITICAL_EXTENSION;
      break;
   default:
      bit = SSL_PROBLEM_UNKNOWN;
      break;
   }
   // The 64-bit one is needed: shifting a plain int by as much as 63 would be undefined.
   return uint64_t{1} << bit;
}

// Appends one bullet to the problem text, with the header in front of the first. In an empty
// 1024-byte buffer room starts at 1023; the 47-character header leaves 976 and the bullet prefix
// 972 for the text, which is cut if longer.
static void SSLAddProblem(SSLVerifyParam* param, const char* text, uint64_t mask) {
   const size_t size = sizeof param->problems;
   size_t room = size - 1 - strlen(param->problems);
   if (room > 1) {
      if (param->problems[0] == '\0') {
         Str_Strcat(param->problems, SSL_PROBLEMS_HEADER, size);
         room -= strlen(SSL_PROBLEMS_HEADER);
      }
      if (room > 4) {
         Str_Strcat(param->problems, "\n\n* ", size);
         room -= 4;
      }
      if (room > 1) {
         Str_Strncat(param->problems, size, text, std::min(strlen(text), room));
      }
   }
   // Set even when the text was cut or left out, so the mask is complete where the text may not
   // be.
   param->problemMask |= mask;
}

// "*." followed by R matches one label, a "." and R; anything else compares character by
// character over the characters a host name may contain.
static bool SSLMatchHostPattern(const char* pattern, const char* host) {
   if (pattern[0] == '*') {
      if (pattern[1] != '.') {
         return false;
      }
      const char* dot = strchr(host, '.');
      // A wildcard stands for one label in front of the rest, never for a whole host name.
      if (dot == nullptr) {
         return false;
      }
      pattern += 2;
      host = dot + 1;
   }
   // Folds ASCII letters to lower case without regard to the locale, and gives -1 for a character
   // outside the permitted set.
   auto normalise = [](char c) -> int {
      if (c >= 'A' && c <= 'Z') {
         return c - 'A' + 'a';
      }
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':') {
         return c;
      }
      return -1;
   };
   for (;; pattern++, host++) {
      // Both strings must end together; a mere prefix is no match.
      if (*pattern == '\0' || *host == '\0') {
         return *pattern == '\0' && *host == '\0';
      }
      int p = normalise(*pattern);
      // Testing p alone is enough to refuse foreign characters: "a_b" does not even match itself,
      // and neither does a "*" further along the pattern.
      if (p < 0 || p != normalise(*host)) {
         return false;
      }
   }
}

// Writes an address in the form the host name is compared with. Four bytes give dotted decimal;
// sixteen give eight hexadecimal groups without leading zeros or "::", so the loopback address
// becomes "0:0:0:0:0:0:0:1". Any other length leaves the text empty.
static void SSLIpAddressText(const ASN1_OCTET_STRING* address, char* text, size_t size) {
   const unsigned char* bytes = ASN1_STRING_get0_data(address);
   int length = ASN1_STRING_length(address);
   text[0] = '\0';
   if (length == 4) {
      Str_Sprintf(text, size, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
   } else if (length == 16) {
      size_t used = 0;
      for (int i = 0; i < 16; i += 2) {
         used += Str_Sprintf(text + used, size - used, "%X:", (bytes[i] << 8) | bytes[i + 1]);
      }
      // Each group was written with a colon after it; the last colon becomes the terminator.
      text[used - 1] = '\0';
   }
}

// Goes through the certificate's alternative names of one kind, GEN_DNS or GEN_IPADD, and stops at
// the first that matches host. A certificate without the extension matches nothing.
static bool SSLMatchSubjectAltName(X509* cert, int kind, const char* host, size_t hostLength) {
   GENERAL_NAMES* names =
       static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
   if (names == nullptr) {
      return false;
   }
   // For DNS names, the host from its first dot on is what a wildcard entry has to equal after its
   // "*".
   const char* dot = kind == GEN_DNS ? strchr(host, '.') : nullptr;
   size_t fromDot = dot != nullptr ? strlen(dot) : 0;

   bool match = false;
   for (int i = 0; !match && i < sk_GENERAL_NAME_num(names); i++) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
      if (name->type != kind) {
         continue;
      }
      if (kind == GEN_DNS) {
         const char* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName));
         size_t length = static_cast<size_t>(ASN1_STRING_length(name->d.dNSName));
         // Comparing the declared length as well keeps out a name with a NUL inside, where
         // strcasecmp would stop early. For a wildcard, "*.example.com" has 13 characters and the
         // host's ".example.com" 12, hence length - 1.
         match = (length == hostLength && strcasecmp(data, host) == 0) ||
                 (length > 0 && data[0] == '*' && dot != nullptr && fromDot == length - 1 &&
                  strcasecmp(dot, data + 1) == 0);
      } else {
         char text[64];
         SSLIpAddressText(name->d.iPAddress, text, sizeof text);
         match = strlen(text) == hostLength && strcasecmp(text, host) == 0;
      }
   }
   // X509_get_ext_d2i hands over a decoded copy, which has to be freed here.
   GENERAL_NAMES_free(names);
   return match;
}

// Compares host with the subject's common name, where a "*." pattern is allowed. Without a common
// name the pattern is the empty string, which no real host name matches.
bool SSL_MatchX509SubjectName(X509* cert, const char* host) {
   X509_NAME* subject = X509_get_subject_name(cert);
   int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
   if (index >= 0) {
      const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
      const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(data));
      size_t declared = static_cast<size_t>(ASN1_STRING_length(data));
      // The comparison further down works on C strings and would see only the part before a NUL.
      // The bytes "a.com", NUL, ".b.com" declare 12 characters while strnlen finds 5, so such a
      // name is refused outright.
      if (strnlen(text, declared) != declared) {
         Warning("%s: Certificate with embedded NUL in the CN rejected: CN is \"%s\", yet length "
                 "is claimed as %u.\n",
                 "SSL_MatchX509SubjectName", text, static_cast<unsigned>(declared));
         return false;
      }
   }
   char commonName[256];
   commonName[0] = '\0';
   X509_NAME_get_text_by_NID(subject, NID_commonName, commonName, sizeof commonName);
   return SSLMatchHostPattern(commonName, host);
}

// One match is enough: common name, DNS names or IP addresses, in that order. The problem is
// recorded only after all three have failed.
static bool SSLVerifyHostName(X509_STORE_CTX* context, SSLVerifyParam* param) {
   // With no host name to compare, the check fails but no problem is listed; acceptance then
   // depends on the thumbprint.
   if (param->hostName[0] == '\0') {
      return false;
   }
   X509* leaf = SSL_GetLeafCert(context);
   size_t hostLength = Str_Strlen(param->hostName, sizeof param->hostName);
   if (SSL_MatchX509SubjectName(leaf, param->hostName) ||
       SSLMatchSubjectAltName(leaf, GEN_DNS, param->hostName, hostLength) ||
       SSLMatchSubjectAltName(leaf, GEN_IPADD, param->hostName, hostLength)) {
      return true;
   }
   SSLAddProblem(param, "Host name does not match the subject name(s) in certificate.",
                 uint64_t{1} << SSL_PROBLEM_HOST_NAME);
   return false;
}

// Without an extended key usage any use is allowed.
static bool SSLUsableForServerAuth(X509* leaf) {
   auto* usage = static_cast<EXTENDED_KEY_USAGE*>(
       X509_get_ext_d2i(leaf, NID_ext_key_usage, nullptr, nullptr));
   if (usage == nullptr) {
      return true;
   }
   bool serverAuth = false;
   for (int i = 0; i < sk_ASN1_OBJECT_num(usage); i++) {
      if (OBJ_obj2nid(sk_ASN1_OBJECT_value(usage, i)) == NID_server_auth) {
         serverAuth = true;
      }
   }
   // Frees the decoded list together with its elements.
   sk_ASN1_OBJECT_pop_free(usage, ASN1_OBJECT_free);
   return serverAuth;
}

static void SSLSetCheck(SSLVerifyParam* param, uint32_t check, bool set) {
   if (set) {
      param->checks |= check;
   } else {
      param->checks &= ~check;
   }
}

// The peer's own certificate is at index 0 of the chain. The pointer is borrowed from the context,
// so callers must not free it; it is null when there is no chain.
X509* SSL_GetLeafCert(X509_STORE_CTX* context) {
   STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
   return chain != nullptr ? sk_X509_value(chain, 0) : nullptr;
}

// Writes the SHA-1 digest as upper-case hexadecimal pairs joined by colons: 20 bytes make 59
// characters, so a buffer of 60 holds it all. On failure the buffer is an empty string.
bool SSL_GetCertThumbprint(X509* cert, char* buffer, size_t size) {
   unsigned char digest[EVP_MAX_MD_SIZE];
   unsigned int digestLength = 0;
   buffer[0] = '\0';
   if (!X509_digest(cert, EVP_sha1(), digest, &digestLength) || digestLength == 0) {
      return false;
   }
   size_t used = 0;
   // A step writes at most a colon and two digits, and the strict comparison keeps a byte for the
   // terminator. A smaller buffer ends after a whole pair, and the result is still true.
   for (unsigned int i = 0; i < digestLength && used + 3 < size; i++) {
      used += Str_Sprintf(buffer + used, size - used, i == 0 ? "%02X" : ":%02X", digest[i]);
   }
   return true;
}

bool SSL_VerifyCbHelper(X509_STORE_CTX* context, SSLVerifyParam* param) {
   // OpenSSL walks the chain from the top down, and the top starts a new evaluation. Checks
   // of the whole chain (the purpose) report on lower certificates before that walk, so the
   // first call into a fresh record (result still 0) starts one as well.
   STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
   // In a chain of three, depth 2 is the top: 3 - 2 - 1 is 0. Depths 1 and 0 give 1 and 2 and
   // continue the same evaluation.
   bool newEvaluation = param->result == 0 || chain == nullptr ||
                        sk_X509_num(chain) - X509_STORE_CTX_get_error_depth(context) - 1 == 0;

   if (newEvaluation) {
      X509* leaf = SSL_GetLeafCert(context);
      if (!SSL_GetCertThumbprint(leaf, param->peerThumbprint, sizeof param->peerThumbprint)) {
         Warning("SSL: Error extracting the certificate thumbprint\n");
      }
      param->trusted = false;
      param->result = SSL_VERIFY_REFUSED;
      // Compares names only; whether the certificate is signed with its own key is not tested.
      param->selfIssued =
          X509_NAME_cmp(X509_get_subject_name(leaf), X509_get_issuer_name(leaf)) == 0;
      // Must be emptied before the checks below, which append their problems to this record.
      param->problems[0] = '\0';
      param->problemMask = 0;
      param->checks = 0;

      SSLSetCheck(param, SSL_CHECK_HOST_NAME, SSLVerifyHostName(context, param));
      // An empty expected thumbprint switches this check off. Otherwise it must have the form
      // SSL_GetCertThumbprint writes, colons included, though case does not matter.
      SSLSetCheck(
          param, SSL_CHECK_THUMBPRINT,
          param->thumbprint[0] != '\0' &&
              strncasecmp(param->peerThumbprint, param->thumbprint, sizeof param->thumbprint) == 0);
      // Starts out set, and the first chain error clears it for the rest of the evaluation.
      param->checks |= SSL_CHECK_NO_CHAIN_ERROR;

      // The stored version field counts from 0: 2 is version 3.
      bool version3 = X509_get_version(leaf) > 1;
      SSLSetCheck(param, SSL_CHECK_VERSION, version3);
      if (!version3) {
         SSLAddProblem(param, "Certificate with insecure version less than 3",
                       uint64_t{1} << SSL_PROBLEM_VERSION);
      }

      // The key usage matters only in SSL_VERIFY_MODE_SERVER; in other modes the check passes.
      bool usable = param->mode != SSL_VERIFY_MODE_SERVER || SSLUsableForServerAuth(leaf);
      SSLSetCheck(param, SSL_CHECK_USAGE, usable);
      if (!usable) {
         SSLAddProblem(param, "Invalid certificate usage. Non server auth key usage.",
                       uint64_t{1} << SSL_PROBLEM_USAGE);
      }
   }

   // Only the first chain error of an evaluation is listed.
   bool chainGood = false;
   if (param->checks & SSL_CHECK_NO_CHAIN_ERROR) {
      int code = X509_STORE_CTX_get_error(context);
      chainGood = code == X509_V_OK;
      if (!chainGood) {
         SSLAddProblem(param, X509_verify_cert_error_string(code), SSLErrorProblemMask(code));
      }
   }
   // Once the flag is clear, chainGood stays false on later calls even if they report X509_V_OK,
   // so an error higher up is not forgotten at the leaf.
   SSLSetCheck(param, SSL_CHECK_NO_CHAIN_ERROR, chainGood);

   // trusted leaves the host name out, so a good chain for another host is still reported as
   // trusted while the result is a refusal.
   param->trusted =
       chainGood && (param->checks & SSL_CHECK_VERSION) && (param->checks & SSL_CHECK_USAGE);
   // A matching thumbprint is enough by itself, whatever the chain, version, usage or host name
   // checks say.
   bool accept = (param->trusted && (param->checks & SSL_CHECK_HOST_NAME)) ||
                 (param->checks & SSL_CHECK_THUMBPRINT);

   param->result = SSL_VERIFY_REFUSED;
   // The lookups above can leave entries in this thread's OpenSSL error queue, and SSL_get_error
   // would later take them for a failure of its own operation.
   ERR_clear_error();

   if (accept) {
      param->problems[0] = '\0';
      param->problemMask = 0;
      // Tells full acceptance from acceptance by thumbprint alone, a difference the return value
      // does not show.
      param->result = (param->checks & SSL_CHECK_HOST_NAME) && param->trusted
                          ? SSL_VERIFY_TRUSTED
                          : SSL_VERIFY_THUMBPRINT_ONLY;
      return true;
   }
   // Returning true lets the walk go on despite the refusal, so in this mode the verdict has to be
   // read from result.
   if (param->mode == SSL_VERIFY_MODE_RECORD) {
      param->result = SSL_VERIFY_REFUSED_CONTINUE;
      return true;
   }
   return false;
}
