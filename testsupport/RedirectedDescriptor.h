// Points a standard descriptor somewhere else for one scope, then puts it back.
#pragma once

#include <unistd.h>

namespace KelTest {

class RedirectedDescriptor {
public:
   RedirectedDescriptor(int descriptor, int replacement)
       : descriptor(descriptor), saved(dup(descriptor)) {
      dup2(replacement, descriptor);
   }
   ~RedirectedDescriptor() {
      dup2(saved, descriptor);
      close(saved);
   }
   RedirectedDescriptor(const RedirectedDescriptor&) = delete;
   RedirectedDescriptor& operator=(const RedirectedDescriptor&) = delete;

private:
   int descriptor;
   int saved;
};

} // namespace KelTest
