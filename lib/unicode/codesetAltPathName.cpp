// Alternate path names, which only some other platforms have.
#include "lib/unicode/codeset.h"

wchar_t* CodeSet_GetAltPathName(const wchar_t*) {
   return nullptr;
}
