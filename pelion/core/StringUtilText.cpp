// Case folding, comparison, trimming, concatenation and tokens.
#include "pelion/core/CommandLineSplitter.h"
#include "pelion/core/StringUtil.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace Pelion::StringUtil {

namespace {

unsigned char Fold(char c) {
   const auto u = static_cast<unsigned char>(c);
   return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// The C locale's white space, whatever locale the process runs in.
bool IsSpace(char c) {
   return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string Join(std::initializer_list<std::pair<const char*, size_t>> pieces) {
   size_t total = 0;
   for (const auto& piece : pieces) {
      total += piece.second;
   }
   std::string out;
   out.reserve(total);
   for (const auto& piece : pieces) {
      out.append(piece.first, piece.second);
   }
   return out;
}

} // namespace

std::string ToLowerAscii(const std::string& s) {
   std::string out(s);
   for (char& c : out) {
      c = static_cast<char>(Fold(c));
   }
   return out;
}

int CaseInsensitiveCompare(const std::string& a, const std::string& b) {
   const size_t common = std::min(a.size(), b.size());
   for (size_t i = 0; i < common; ++i) {
      const int diff = Fold(a[i]) - Fold(b[i]);
      if (diff != 0) {
         return diff;
      }
   }
   if (a.size() == b.size()) {
      return 0;
   }
   // Only the sign matters to callers; a plain subtraction could overflow an int.
   const size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
   const int magnitude = static_cast<int>(std::min<size_t>(gap, INT32_MAX));
   return a.size() > b.size() ? magnitude : -magnitude;
}

int CaseInsensitiveCompare(const char* a, const std::string& b) {
   for (size_t i = 0; i < b.size(); ++i) {
      if (a[i] == '\0') {
         return -1;
      }
      const int diff = Fold(a[i]) - Fold(b[i]);
      if (diff != 0) {
         return diff;
      }
   }
   return static_cast<unsigned char>(a[b.size()]);
}

bool StartsWithCaseInsensitive(const std::string& s, const char* prefix) {
   for (size_t i = 0; prefix[i] != '\0'; ++i) {
      if (i >= s.size() || Fold(s[i]) != Fold(prefix[i])) {
         return false;
      }
   }
   return true;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
   return prefix.size() <= s.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool StartsWith(const std::string& s, const char* prefix) {
   const size_t n = std::strlen(prefix);
   return n <= s.size() && s.compare(0, n, prefix, n) == 0;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
   return suffix.size() <= s.size() &&
          s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool EndsWith(const std::string& s, const char* suffix) {
   const size_t n = std::strlen(suffix);
   return n <= s.size() && s.compare(s.size() - n, n, suffix, n) == 0;
}

bool EndsWith(const char* s, const char* suffix) {
   const size_t length = std::strlen(s);
   const size_t n = std::strlen(suffix);
   return n <= length && std::memcmp(s + length - n, suffix, n) == 0;
}

std::string Trim(const std::string& s) {
   size_t begin = 0;
   size_t end = s.size();
   while (begin < end && IsSpace(s[begin])) {
      ++begin;
   }
   while (end > begin && IsSpace(s[end - 1])) {
      --end;
   }
   return s.substr(begin, end - begin);
}

std::string Concat2(const char* a, size_t aLength, const char* b, size_t bLength) {
   return Join({{a, aLength}, {b, bLength}});
}

std::string Concat3(const char* a, size_t aLength, const char* b, size_t bLength, const char* c,
                    size_t cLength) {
   return Join({{a, aLength}, {b, bLength}, {c, cLength}});
}

std::string Concat5(const char* a, size_t aLength, const char* b, size_t bLength, const char* c,
                    size_t cLength, const char* d, size_t dLength, const char* e, size_t eLength) {
   return Join({{a, aLength}, {b, bLength}, {c, cLength}, {d, dLength}, {e, eLength}});
}

std::string Concat6(const char* a, size_t aLength, const char* b, size_t bLength, const char* c,
                    size_t cLength, const char* d, size_t dLength, const char* e, size_t eLength,
                    const char* f, size_t fLength) {
   return Join(
       {{a, aLength}, {b, bLength}, {c, cLength}, {d, dLength}, {e, eLength}, {f, fLength}});
}

size_t Tokenize(const std::string& s, std::vector<std::string>& out,
                const std::string& delimiters) {
   out.clear();
   size_t begin = s.find_first_not_of(delimiters);
   while (begin != std::string::npos) {
      const size_t end = s.find_first_of(delimiters, begin);
      out.push_back(s.substr(begin, end == std::string::npos ? end : end - begin));
      if (end == std::string::npos) {
         break;
      }
      begin = s.find_first_not_of(delimiters, end);
   }
   return out.size();
}

size_t Tokenize(const std::string& s, std::vector<std::string>& out) {
   return Tokenize(s, out, " \r\n\t\f");
}

void SplitArguments(const std::string& s, std::vector<std::string>& out) {
   System::SplitCommandLine(s, out);
}

} // namespace Pelion::StringUtil
