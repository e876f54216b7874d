#!/usr/bin/env python3
"""Fails when a program needs the system's OpenSSL libraries or leaves one of their symbols
undefined: every OpenSSL call must end in the program's own wrappers.

Usage: checkNoOpenSslImports.py PROGRAM LIBRARY...
"""

import subprocess
import sys


def symbols(args):
    out = subprocess.run(["nm"] + args, check=True, capture_output=True, text=True).stdout
    return {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    program, libraries = sys.argv[1], sys.argv[2:]
    exported = set()
    for library in libraries:
        exported |= symbols(["-D", "--defined-only", library])
    imported = sorted(symbols(["-u", program]) & exported)
    dynamic = subprocess.run(["readelf", "-d", program], check=True, capture_output=True,
                             text=True).stdout
    needed = [line for line in dynamic.splitlines()
              if "NEEDED" in line and ("libssl" in line or "libcrypto" in line)]
    for name in imported:
        print(f"{program}: imports {name} from the system's OpenSSL")
    for line in needed:
        print(f"{program}: links {line.split()[-1]}")
    if imported or needed:
        sys.exit(1)
    print(f"{program}: no OpenSSL symbol imported ({len(exported)} checked)")


if __name__ == "__main__":
    main()
