// Capture and text forms of a backtrace.
#include "pelion/system/BacktraceImpl.h"

#include "lib/log/panic.h"
#include "lib/misc/backtraceContext.h"
#include "lib/productState/productState.h"
#include "pelion/core/Formatter.h"
#include "pelion/system/BacktraceSettings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>

namespace Pelion::System {

namespace {

// Capturing and describing are separate steps: the constructor records raw return addresses, and
// Format later turns a chosen range of them into text. Styles 1 and 2 hand the addresses to
// Backtrace_FormatContext for a compact form, while other styles build a block with one line per
// frame through AppendBacktraceFrameText. ToString is that block over the whole capture. Memory
// that the C library allocates for names is released with free through the deleter here.
struct FreeDeleter {
   void operator()(void* p) const { free(p); }
};

bool ResolveFlag(int32_t symbolMode) {
   switch (symbolMode) {
   case 0:
      return false;
   case 1:
      return true;
   case 2:
      return GetBacktraceSettings().resolveSymbols();
   default:
      Panic("NOT_REACHED %s:%d\n", "system/BacktraceImpl", __LINE__);
   }
}

void AppendDemangledName(std::string& out, const char* symbolText) {
   const char* open = strchr(symbolText, '(');
   const char* plus = open != nullptr ? strchr(open + 1, '+') : nullptr;
   // A text like "libx.so(+0x1f) [..]" has no name before the plus and adds nothing;
   // "libx.so(_Z3foov+0x1c) [..]" yields "_Z3foov" and so ": foo()".
   if (plus == nullptr || plus == open + 1) {
      return;
   }
   std::string mangled(open + 1, plus);
   int status = 0;
   std::unique_ptr<char, FreeDeleter> name(
       abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status));
   if (status == 0 && name != nullptr) {
      out += ": ";
      out += name.get();
   }
}

} // namespace

BacktraceImpl::BacktraceImpl() {
   frames.frameCount = backtrace(frames.addresses, kMaxFrames);
}

void AppendBacktraceFrameText(std::string& out, const void* address, const char* symbolText,
                              bool resolve) {
   uintptr_t a = reinterpret_cast<uintptr_t>(address);
   uintptr_t base = 0;
   const char* file = nullptr;
   if (!Backtrace_AddressInfo(a, &base, &file, nullptr, nullptr)) {
      out += "(no module)";
      return;
   }
   const char* slash = strrchr(file, '/');
   FormatInto(out, "%1[0x%2]", slash != nullptr ? slash + 1 : file,
              FormatArg(static_cast<uint64_t>(a - base), "%08LX"));
   if (resolve && symbolText != nullptr) {
      AppendDemangledName(out, symbolText);
   }
}

void BacktraceImpl::Format(std::string& out, int32_t symbolMode, int32_t first, int32_t count,
                           int32_t style) const {
   // 64-bit, so that "all frames" as a huge count cannot overflow.
   const int64_t begin = std::max<int32_t>(first, 0);
   // A range past the end is cut: with 10 frames, first 8 and count 5 give end 10 and two frames.
   // A first of 12 gives a negative difference, which the next line turns into 0.
   const int64_t end = std::min<int64_t>(begin + count, frames.frameCount);
   const int32_t selected = static_cast<int32_t>(std::max<int64_t>(end - begin, 0));
   const char* tag = GetBacktraceSettings().componentName();

   if (style == 1 || style == 2) {
      uintptr_t addresses[kMaxFrames];
      for (int32_t i = 0; i < selected; i++) {
         addresses[i] = reinterpret_cast<uintptr_t>(frames.addresses[begin + i]);
      }
      char buffer[1024];
      bool written = Backtrace_FormatContext(static_cast<size_t>(selected), addresses, buffer,
                                             sizeof buffer, tag);
      out = written ? buffer : "";
      return;
   }

   // Read after the compact styles have returned, so the symbol mode has no effect on them.
   const bool resolve = ResolveFlag(symbolMode);
   std::string text;
   FormatInto(text,
              "[backtrace begin] product: %1, version: %2, build: build-%3, tag: %4, cpu: %5, "
              "os: %6, buildType: %7\n",
              ProductState_GetName(), ProductState_GetVersion(),
              FormatArg(ProductState_GetBuildNumber(), "%05u"), tag, "x86", "linux", "release");
   std::unique_ptr<char*, FreeDeleter> symbols;
   if (resolve && selected > 0) {
      // The result is one allocated block holding pointers and strings, so a single free releases
      // it. If it is null, the frames are still listed, without names.
      symbols.reset(backtrace_symbols(frames.addresses + begin, selected));
   }
   std::string frameText;
   // The label keeps the frame's number in the capture, while the symbols count from begin: with
   // first 3, the line "backtrace[03]" uses symbol 0.
   for (int64_t i = begin; i < end; i++) {
      frameText.clear();
      AppendBacktraceFrameText(frameText, frames.addresses[i],
                               symbols != nullptr ? symbols.get()[i - begin] : nullptr, resolve);
      FormatInto(text, "backtrace[%1] %2\n", FormatArg(static_cast<int32_t>(i), "%02d"), frameText);
   }
   text += "[backtrace end]";
   out = std::move(text);
}

std::string BacktraceImpl::ToString() const {
   std::string text;
   try {
      Format(text, 1, 0, frames.frameCount, 0);
   } catch (...) {
      // ToString never throws; out of memory leaves the text empty.
      text.clear();
   }
   return text;
}

} // namespace Pelion::System
