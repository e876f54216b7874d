// The resolve list generated from sslFunctions.def: one entry per pointer, in resolve order.
#pragma once

#include <cstddef>

enum SSLLibrary {
   SSL_LIBRARY_CRYPTO,
   SSL_LIBRARY_SSL,
};

enum SSLTreatment {
   SSL_TREATMENT_SAME,    // the symbol of the old name
   SSL_TREATMENT_RENAMED, // the current library's symbol under its new name
   SSL_TREATMENT_SHIM,    // built in this module
   SSL_TREATMENT_NONE,    // no equivalent; the pointer stays null
};

struct SSLFunctionEntry {
   const char* name;   // the old name, whose pointer is name + "Fn"
   const char* symbol; // what is looked up
   SSLLibrary library;
   SSLTreatment treatment;
   void* pointer; // address of the pointer variable
   void* shim;    // the shim's address, for SSL_TREATMENT_SHIM
};

extern const SSLFunctionEntry sslFunctionTable[];
extern const size_t sslFunctionCount;
