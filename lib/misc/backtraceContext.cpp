// The backtrace context record: fixed header, component, then per frame a module index and offset.
#include "lib/misc/backtraceContext.h"

#include "lib/misc/base64.h"
#include "lib/productState/productState.h"
#include "lib/string/str.h"

#include <cstring>
#include <dlfcn.h>

namespace {

// Packs a call stack into a binary record and writes it as Base64 between two tags. The record
// starts with a fixed header, the frame count and the NUL-terminated component name; each frame
// then adds a descriptor byte and its offset in the module. A module's file name follows the frame
// that first uses it, and later frames refer to it by index. Backtrace_AddressInfo supplies the
// module's base and name.
constexpr size_t kRecordSize = 640;
constexpr size_t kMaxFrames = 64;
constexpr size_t kHeaderSize = 14;

struct Record {
   unsigned char bytes[kRecordSize];
   size_t size = 0;

   // Add and AddByte do not check for room, so a caller asks here first or knows that the size is
   // bounded.
   bool Fits(size_t n) const { return size + n <= kRecordSize; }
   void Add(const void* data, size_t n) {
      memcpy(bytes + size, data, n);
      size += n;
   }
   void AddByte(unsigned char b) { bytes[size++] = b; }
};

// Stores the least significant byte first, whatever the machine's own order.
void Put32(unsigned char* p, uint32_t v) {
   for (int i = 0; i < 4; ++i)
      p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Built on the first call and then kept, so product and build number are read once per process.
const unsigned char* Header() {
   static const struct Built {
      unsigned char bytes[kHeaderSize];
      Built() : bytes{0xCC, 0xAA, 0xBB, 0x01, 0x49, 0x02} {
         Put32(bytes + 6, ProductState_GetProduct());
         Put32(bytes + 10, ProductState_GetBuildNumber());
      }
   } header;
   return header.bytes;
}

const char* BaseName(const char* path) {
   const char* slash = strrchr(path, '/');
   return slash != nullptr ? slash + 1 : path;
}

struct Module {
   uintptr_t base;
};

} // namespace

// On success *symbolName may still be null, because dladdr can find the module without a matching
// symbol. On failure no output is written.
bool Backtrace_AddressInfo(uintptr_t address, uintptr_t* base, const char** fileName,
                           const char** symbolName, uintptr_t* symbolAddress) {
   Dl_info info;
   if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_fbase == nullptr) {
      return false;
   }
   *base = reinterpret_cast<uintptr_t>(info.dli_fbase);
   *fileName = info.dli_fname != nullptr ? info.dli_fname : "";
   if (symbolName != nullptr) *symbolName = info.dli_sname;
   if (symbolAddress != nullptr) *symbolAddress = reinterpret_cast<uintptr_t>(info.dli_saddr);
   return true;
}

bool Backtrace_FormatContext(size_t frameCount, const uintptr_t* frames, char* out, size_t outSize,
                             const char* componentName) {
   // Room for the largest result: 640 bytes encode to 856 characters, and the tags and final NUL
   // add 9 + 10 + 1 = 20.
   if (outSize < 1024) return false;
   size_t n = frameCount < kMaxFrames ? frameCount : kMaxFrames;

   Record record;
   record.Add(Header(), kHeaderSize);
   record.AddByte(static_cast<unsigned char>(n));
   const char* component = componentName != nullptr ? componentName : "";
   // Cut so that the NUL still fits: 15 bytes are used by now, which leaves 640 - 15 - 1 = 624.
   size_t componentSize = strnlen(component, kRecordSize - record.size - 1);
   record.Add(component, componentSize);
   record.AddByte(0);

   Module modules[kMaxFrames];
   size_t moduleCount = 0;
   for (size_t i = 0; i < n; ++i) {
      uintptr_t base = 0;
      const char* file = nullptr;
      char unknownName[2 + 2 * sizeof(uintptr_t) + 1];
      if (!Backtrace_AddressInfo(frames[i], &base, &file, nullptr, nullptr)) {
         // Outside every module: a module of its own, named by the absolute address.
         base = frames[i];
         Str_Snprintf(unknownName, sizeof unknownName, "0x%lx", static_cast<unsigned long>(base));
         file = unknownName;
      }
      // Zero for an address outside every module, since base is then the address itself.
      uintptr_t offset = frames[i] - base;

      size_t index = 0;
      while (index < moduleCount && modules[index].base != base)
         ++index;
      bool isNew = index == moduleCount;

      bool wide = offset > 0xFFFFFF;
      if (!record.Fits(1)) break;
      // At most 64 modules exist, so the index fits the low 7 bits; the top bit announces a 4-byte
      // offset. Index 2 with offset 0x1234567 is stored as 82 67 45 23 01.
      unsigned char descriptor = static_cast<unsigned char>((index & 0x7F) | (wide ? 0x80 : 0));
      size_t offsetBytes = wide ? 4 : 3;
      if (!record.Fits(1 + offsetBytes)) break;
      record.AddByte(descriptor);
      for (size_t b = 0; b < offsetBytes; ++b) {
         record.AddByte(static_cast<unsigned char>(offset >> (8 * b)));
      }
      if (isNew) {
         const char* name = BaseName(file);
         size_t nameSize = strlen(name) + 1;
         if (!record.Fits(nameSize)) break;
         record.Add(name, nameSize);
         // Entered only after its name is in the record, so the index matches the order of the
         // names there.
         modules[moduleCount++].base = base;
      }
   }

   static const char kOpen[] = "[context]";
   static const char kClose[] = "[/context]";
   memcpy(out, kOpen, sizeof kOpen - 1);
   size_t encoded = 0;
   char* text = out + sizeof kOpen - 1;
   if (!Base64_Encode(record.bytes, record.size, text, outSize - 20, &encoded)) encoded = 0;
   // Overwrites the NUL that the encoder left behind the text.
   memcpy(text + encoded, kClose, sizeof kClose); // with its NUL
   return true;
}
