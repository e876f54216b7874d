// The base library's log: Log and Warning, the attached outputs and the product information.
#pragma once

// printf-style (the base library's own formatter), at info (125) and warning (115).
// Lines logged before an output is attached are kept (32 KB) and delivered when it is.
// Both leave errno as they found it and never report errors.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Product information that other programs read; null until set.
extern "C" char* logAppName;
extern "C" char* logAppVersion;
extern "C" char* logBuildNumber;
extern "C" char* logCompilationOption;

// Each variable that is still null gets a copy of its argument; set ones keep their values.
void Log_SetProductInfo(const char* appName, const char* appVersion, const char* buildNumber,
                        const char* compilationOption);

// Receives one line: its level (100..150) and its text, NUL-terminated and including its
// final newline when it has one. The text may be changed in place and is valid only during
// the call. Called with the log lock released, so it may itself log.
typedef void (*LogCustomMsgFunc)(int level, char* text);

typedef struct LogOutput LogOutput;

// A new, unattached custom output; null when the name is null or empty, the call-back is
// null, maxLevel is neither -1 nor within 100..150, or memory runs out.
LogOutput* Log_NewCustomOutput(const char* name, LogCustomMsgFunc callBack, int maxLevel);

// Attaches an output (at most 10, unique names); true when attached. The first output
// attached receives the lines kept so far. Attached outputs stay for the life of the process.
bool Log_AddOutput(LogOutput* output);

// Frees an output that is not attached; false (and nothing done) for an attached one.
bool Log_FreeOutput(LogOutput* output);

// Creates an output named "custom" and attaches it; null (the output freed) when either
// fails. The first argument is ignored.
LogOutput* Log_CustomOutput(const char* ignored, LogCustomMsgFunc callBack, int maxLevel);
