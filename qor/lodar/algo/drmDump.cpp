// Text fields, references and resource-setting records of the drmdump files.
#include "qor/lodar/algo/drmDump.h"

#include <cstdarg>
#include <cstring>

namespace Lodar {

namespace {

// Stands in for an empty text in a record. The scan formats treat a tab as any run of white space,
// so a field left blank would be skipped and the next field read in its place.
const char kEmptyString[] = "EMPTY_STRING";

// Turns the placeholder back into an empty string for both readers. A text that really is
// "EMPTY_STRING" therefore also loads as empty.
void StoreText(const char* text, std::string& out) {
   if (std::strcmp(text, kEmptyString) == 0) {
      out.clear();
   } else {
      out = text;
   }
}

} // namespace

// Returns what vfscanf returns: the number of fields stored, or EOF when the input ends before the
// first conversion. Fields that were not reached keep their old values, so callers initialise
// their variables first and get those defaults from a short record.
int DrmDumpScan(FILE* file, const char* format, ...) {
   va_list args;
   va_start(args, format);
   int matched = std::vfscanf(file, format, args);
   va_end(args);
   return matched;
}

// Compares byte by byte, blanks included, whereas a blank in a scan format matches any amount of
// white space. After a mismatch the matched part stays consumed: expecting "abc" in "abd" leaves
// the stream at "d".
void DrmDumpExpect(FILE* file, const char* text) {
   for (const char* expected = text; *expected != '\0'; ++expected) {
      int c = std::fgetc(file);
      // fgetc gives bytes as 0 to 255, so the expected character is made unsigned too; a negative
      // char from a non-ASCII text would otherwise never match.
      if (c != static_cast<unsigned char>(*expected)) {
         if (c != EOF) {
            std::ungetc(c, file);
         }
         return;
      }
   }
}

// The pointer leads into the caller's string unless the text is empty, so it must be used while
// that string lives. Passing a temporary is fine within a single fprintf call.
const char* DrmDumpText(const std::string& text) {
   return text.empty() ? kEmptyString : text.c_str();
}

std::string DrmDumpMoRefText(const DrmMoRef* ref) {
   return ref == nullptr ? "NULL_MOREF" : ref->ToString();
}

// The scan skips white space before the word and after it, so the next read starts at the
// following field. A word of more than 255 characters is cut there, and its rest stays in the
// stream.
void DrmDumpReadWord(FILE* file, std::string& out) {
   char word[kDrmDumpMaxText + 1] = "";
   if (DrmDumpScan(file, "%255s\t", word) != 1) {
      word[0] = '\0';
   }
   StoreText(word, out);
}

// Unlike DrmDumpReadWord this keeps blanks inside the text, which is why names are stored as the
// last field of their line.
void DrmDumpReadLine(FILE* file, std::string& out) {
   char line[kDrmDumpMaxText + 1];
   if (std::fgets(line, sizeof line, file) == nullptr) {
      out.clear();
      return;
   }
   size_t length = std::strlen(line);
   // With "abc\r\n", length goes from 5 to 4 here and to 3 at the carriage return check below,
   // leaving "abc".
   if (length > 0 && line[length - 1] == '\n') {
      line[--length] = '\0';
   } else if (length == kDrmDumpMaxText) {
      // A text of the full 255 characters still owns its line end.
      int next = std::fgetc(file);
      // Anything but the line end belongs to a longer text and goes back, so the next read
      // continues with it.
      if (next != '\n' && next != EOF) {
         std::ungetc(next, file);
      }
   }
   if (length > 0 && line[length - 1] == '\r') {
      line[--length] = '\0';
   }
   StoreText(line, out);
}

// The caller chooses the reader by the field's place: wholeLine for a last field, a single word
// when more fields follow on the line.
void DrmDumpReadMoRef(FILE* file, Pelion::Ref<DrmMoRef>& out, bool wholeLine) {
   std::string text;
   if (wholeLine) {
      DrmDumpReadLine(file, text);
   } else {
      DrmDumpReadWord(file, text);
   }
   // Cleared first, so that each early return and an unmatched type leave null instead of an
   // earlier reference.
   out = nullptr;
   // Splits at the first colon only, so an id may contain colons: "T:a:b" gives type "T" and id
   // "a:b". "NULL_MOREF" has no colon and ends here as null.
   size_t colon = text.find(':');
   if (colon == std::string::npos) {
      return;
   }
   const std::string type = text.substr(0, colon);
   const std::string id = text.substr(colon + 1);
   static const DrmMoRefType kTypes[] = {DrmMoRefType::VirtualMachine, DrmMoRefType::HostSystem,
                                         DrmMoRefType::ResourcePool, DrmMoRefType::Datastore};
   for (DrmMoRefType candidate : kTypes) {
      // Looks for the model's type name anywhere in the text, so a type with a prefix or suffix is
      // still recognised. The first match in kTypes order wins.
      if (type.find(DrmMoRefTypeName(candidate)) != std::string::npos) {
         out = new DrmMoRef(candidate, id);
         return;
      }
   }
}

// Each optional field is written as a set flag and a value, so an unset limit ("0\t0") stays
// distinct from a limit of zero ("1\t0"). A reservation of 500, expandable, with no limits gives
// 1, 500, 1, 1, 0, 0, 0, 0.
void DumpResourceAllocationInfo(const DrmResourceAllocationInfo& info, FILE* file) {
   auto flag = [](bool set) { return static_cast<unsigned>(set ? 1 : 0); };
   auto value = [](const Pelion::Optional<int64_t>& v) {
      return static_cast<long long>(v.IsSet() ? v.GetValue() : 0);
   };
   std::fprintf(file, "ResourceAllocationInfo\t%u\t%lld\t%u\t%u\t%u\t%lld\t%u\t%lld\n",
                flag(info.reservation.IsSet()), value(info.reservation),
                flag(info.expandableReservation.IsSet()),
                flag(info.expandableReservation.IsSet() && info.expandableReservation.GetValue()),
                flag(info.limit.IsSet()), value(info.limit), flag(info.overheadLimit.IsSet()),
                value(info.overheadLimit));
   const DrmSharesInfo shares = info.shares.IsSet() ? info.shares.GetValue() : DrmSharesInfo{};
   std::fprintf(file, "SharesInfo\t%d\t%d\n", shares.shares, shares.level);
}

// Field order and count must match DumpResourceAllocationInfo. The values are scanned into plain
// int and long long variables, which fit the format, and only then moved into the optionals; a
// zero flag resets the field whatever value follows it.
void LoadResourceAllocationInfo(DrmResourceAllocationInfo& info, FILE* file) {
   int reservationSet = 0, expandableSet = 0, expandable = 0, limitSet = 0, overheadSet = 0;
   long long reservation = 0, limit = 0, overhead = 0;
   DrmDumpScan(file, "ResourceAllocationInfo\t%d\t%lld\t%d\t%d\t%d\t%lld\t%d\t%lld\n",
               &reservationSet, &reservation, &expandableSet, &expandable, &limitSet, &limit,
               &overheadSet, &overhead);
   auto store = [](Pelion::Optional<int64_t>& field, int set, long long v) {
      if (set != 0) {
         field = static_cast<int64_t>(v);
      } else {
         field.Reset();
      }
   };
   store(info.reservation, reservationSet, reservation);
   store(info.limit, limitSet, limit);
   store(info.overheadLimit, overheadSet, overhead);
   if (expandableSet != 0) {
      info.expandableReservation = expandable != 0;
   } else {
      info.expandableReservation.Reset();
   }
   DrmSharesInfo shares;
   DrmDumpScan(file, "SharesInfo\t%d\t%d\n", &shares.shares, &shares.level);
   // Shares carry no set flag in the record, so after loading they are set even when the dumped
   // allocation had none.
   info.shares = shares;
}

// An unset allocation is written as an empty one, so that two allocations follow the header.
// Neither names its resource; only the order, CPU and then memory, tells them apart.
void DumpResourceConfigSpec(const DrmResourceConfigSpec& spec, FILE* file) {
   std::fputs("ResourceConfigSpec\n", file);
   const DrmResourceAllocationInfo none;
   DumpResourceAllocationInfo(spec.cpuAllocation.IsSet() ? *spec.cpuAllocation : none, file);
   DumpResourceAllocationInfo(spec.memoryAllocation.IsSet() ? *spec.memoryAllocation : none, file);
}

// Reads CPU before memory, as they were written, and sets both allocations even if they were unset
// when dumped.
void LoadResourceConfigSpec(DrmResourceConfigSpec& spec, FILE* file) {
   DrmDumpScan(file, "ResourceConfigSpec\n");
   DrmResourceAllocationInfo cpu;
   LoadResourceAllocationInfo(cpu, file);
   spec.cpuAllocation = cpu;
   DrmResourceAllocationInfo mem;
   LoadResourceAllocationInfo(mem, file);
   spec.memoryAllocation = mem;
}

bool SharesInfoEquals(const DrmSharesInfo& a, const DrmSharesInfo& b) {
   return a.shares == b.shares && a.level == b.level;
}

bool ResourceAllocationInfoEquals(const DrmResourceAllocationInfo& a,
                                  const DrmResourceAllocationInfo& b) {
   // Both sides must agree on whether shares are set before either is dereferenced; once they
   // agree, testing one side is enough below.
   if (a.shares.IsSet() != b.shares.IsSet()) {
      return false;
   }
   if (a.shares.IsSet() && !SharesInfoEquals(*a.shares, *b.shares)) {
      return false;
   }
   return a.reservation == b.reservation && a.expandableReservation == b.expandableReservation &&
          a.limit == b.limit && a.overheadLimit == b.overheadLimit;
}

// An unset allocation counts as an empty one, as in DumpResourceConfigSpec, so unset and
// set-but-empty compare equal.
bool ResourceConfigSpecEquals(const DrmResourceConfigSpec& a, const DrmResourceConfigSpec& b) {
   const DrmResourceAllocationInfo none;
   return ResourceAllocationInfoEquals(a.cpuAllocation.IsSet() ? *a.cpuAllocation : none,
                                       b.cpuAllocation.IsSet() ? *b.cpuAllocation : none) &&
          ResourceAllocationInfoEquals(a.memoryAllocation.IsSet() ? *a.memoryAllocation : none,
                                       b.memoryAllocation.IsSet() ? *b.memoryAllocation : none);
}

} // namespace Lodar
