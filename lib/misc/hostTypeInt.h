// Platform seams of the host-type tests: tests install their own probes and forget the
// kept answers so that the next question asks again.
#pragma once

struct utsname;

extern int (*hostTypeUname)(struct utsname* name);
extern int (*hostTypeAccess)(const char* path, int mode);

void HostTypeForgetAnswers(void);
