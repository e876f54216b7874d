"""What the three-agent cluster tests share: the skip rule and a list of named checks."""

import os
import shutil
import sys

SKIP = 77


def skip_unless_able(tools):
    """Exits 77 (skipped) when not root or one of `tools` is missing."""
    if os.geteuid() != 0:
        print("needs root - skipped")
        sys.exit(SKIP)
    for tool in tools:
        if shutil.which(tool) is None:
            print("needs %s - skipped" % tool)
            sys.exit(SKIP)


class Checklist:
    """Named checks, each printed as it is made; the failures are counted."""

    def __init__(self):
        self.failures = 0

    def check(self, what, passed):
        if passed:
            print("ok: %s" % what, flush=True)
        else:
            print("FAILED: %s" % what, file=sys.stderr, flush=True)
            self.failures += 1
        return bool(passed)

    def status(self, name):
        """The exit status, after the closing line."""
        if self.failures:
            print("%d checks failed" % self.failures, file=sys.stderr)
            return 1
        print("%s passed" % name)
        return 0
