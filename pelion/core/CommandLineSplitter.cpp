// The splitter of command lines into words.
#include "pelion/core/CommandLineSplitter.h"

namespace Pelion::System {

namespace {

class Splitter {
public:
   explicit Splitter(std::vector<std::string>& out) : out(out) { out.clear(); }

   void Take(char c) {
      switch (c) {
      case ' ':
      case '\t':
         Blank(c);
         break;
      case '\n':
         Newline();
         break;
      case '"':
      case '\'':
         Quote(c);
         break;
      case '\\':
         Backslash();
         break;
      default:
         Add(c);
         break;
      }
   }

   void Finish() {
      if (!word.empty() || quoted) {
         EndWord();
      }
   }

private:
   enum State { kBetween, kInWord, kInQuotes };

   void Blank(char c) {
      if (state == kInQuotes || escaped) {
         Add(c);
      } else if (state == kInWord || quoted) {
         EndWord();
      }
   }

   void Newline() {
      if (escaped) {
         escaped = false;
      } else if (state != kBetween || quoted || !word.empty()) {
         EndWord();
      }
   }

   void Quote(char c) {
      if (escaped) {
         Add(c);
      } else if (state == kInQuotes) {
         if ((c == '"') != doubleQuoted) {
            // The other kind of quote is text inside a section.
            Add(c);
            return;
         }
         state = kBetween;
         quoted = true;
      } else {
         state = kInQuotes;
         doubleQuoted = c == '"';
      }
   }

   void Backslash() {
      if (state == kInQuotes && !doubleQuoted) {
         Add('\\');
      } else if (escaped) {
         Add('\\');
      } else {
         escaped = true;
      }
   }

   // The byte joins the current word; a pending escape has done its job.
   void Add(char c) {
      word.push_back(c);
      escaped = false;
      if (state == kBetween) {
         state = kInWord;
      }
   }

   void EndWord() {
      out.push_back(word);
      word.clear();
      state = kBetween;
      quoted = false;
      escaped = false;
   }

   std::vector<std::string>& out;
   std::string word;
   State state = kBetween;
   bool escaped = false;
   bool doubleQuoted = false;
   // A quoted section produced the pending word, so it counts even when empty.
   bool quoted = false;
};

} // namespace

void SplitCommandLine(const std::string& line, std::vector<std::string>& out) {
   std::vector<std::string> words;
   Splitter splitter(words);
   for (char c : line) {
      splitter.Take(c);
   }
   splitter.Finish();
   out.swap(words);
}

} // namespace Pelion::System
