// The running product's identity: set once at start, read by logging, messages and diagnostics.
#pragma once

#include <cstdint>

// The version and build number that this program was built with.
#define PRODUCT_VERSION_STRING "1.0.0"
#define PRODUCT_BUILD_NUMBER 1u

// Stores the identity once; a later call is ignored with a warning. Thread safe.
void ProductState_Set(uint32_t product, const char* name, const char* version,
                      uint32_t buildNumber);

// Getters return the built-in defaults until the identity is set. Texts are never freed.
uint32_t ProductState_GetProduct(void);
bool ProductState_IsProduct(uint32_t mask);
const char* ProductState_GetName(void);
const char* ProductState_GetVersion(void);
uint32_t ProductState_GetBuildNumber(void);
// "build-%05u" of the build number at the first call, kept for the life of the process.
const char* ProductState_GetBuildNumberString(void);
const char* ProductState_GetCompilationOption(void);

// Start-up hooks that have nothing to do in this program.
void Misc_EmptyInitHook(void);
