#!/usr/bin/env python3
"""Generates the OpenSSL pointer table, its resolve list, the shim declarations and the
wrappers from sslFunctions.def, so that the four always agree.

Usage: genSslFunctions.py DEF OUTDIR
Writes OUTDIR/sslFunctions.h, sslFunctionTable.cpp, sslWrappers.h, sslWrappers.cpp,
sslShims.h, sslExports.list, and sslAbiCheck.cpp, which the tests compile against the
installed OpenSSL headers to prove every looked-up symbol callable through its row's type.
"""

import os
import re
import sys

REQUIRED_COUNT = 472
LIBRARIES = {"crypto": "SSL_LIBRARY_CRYPTO", "ssl": "SSL_LIBRARY_SSL"}
TREATMENTS = {"same": "SSL_TREATMENT_SAME", "as": "SSL_TREATMENT_RENAMED",
              "shim": "SSL_TREATMENT_SHIM", "none": "SSL_TREATMENT_NONE"}
WRAP_WORDS = {"export", "new"}
PROTOTYPE = re.compile(r"^(?P<ret>.+?)\b(?P<name>[A-Za-z_]\w*)\((?P<params>.*)\)$")
POINTER_NAME = re.compile(r"\(\s*\*\s*([A-Za-z_]\w*)\s*\)")
LAST_NAME = re.compile(r"([A-Za-z_]\w*)\s*$")


class DefError(Exception):
    pass


class Row:
    def __init__(self, lineNo, section, lib, treatment, wrap, prototype):
        self.lineNo = lineNo
        self.required = section == "required"
        if lib not in LIBRARIES:
            raise DefError(f"line {lineNo}: unknown library {lib}")
        self.lib = lib
        self.newName = None
        if treatment.startswith("as:"):
            self.treatment = "as"
            self.newName = treatment[3:]
        elif treatment in TREATMENTS and treatment != "as":
            self.treatment = treatment
        else:
            raise DefError(f"line {lineNo}: unknown treatment {treatment}")
        self.wrap = set() if wrap == "-" else set(wrap.split(","))
        if not self.wrap <= WRAP_WORDS:
            raise DefError(f"line {lineNo}: unknown wrap words {wrap}")
        if "new" in self.wrap and self.treatment != "as":
            raise DefError(f"line {lineNo}: 'new' needs a renamed row")
        m = PROTOTYPE.match(prototype.strip())
        if not m:
            raise DefError(f"line {lineNo}: cannot read prototype {prototype}")
        self.ret = m.group("ret").strip()
        self.name = m.group("name")
        self.params = m.group("params").strip()
        self.argNames = argumentNames(self.params, lineNo)

    @property
    def symbol(self):
        return self.newName if self.treatment == "as" else self.name

    def wrapperNames(self):
        # Every row has a wrapper under its own name, for the code still to come to call.
        names = [self.name]
        if "new" in self.wrap:
            names.append(self.newName)
        return names


def splitParams(params):
    parts, depth, start = [], 0, 0
    for i, c in enumerate(params):
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(params[start:i].strip())
            start = i + 1
    parts.append(params[start:].strip())
    return parts


def argumentNames(params, lineNo):
    if params in ("", "void"):
        return []
    names = []
    for p in splitParams(params):
        m = POINTER_NAME.search(p)
        if not m:
            m = LAST_NAME.search(re.sub(r"\[\d*\]\s*$", "", p))
        if not m or m.group(1) in ("void", "int", "long", "char", "const"):
            raise DefError(f"line {lineNo}: parameter without a name: {p}")
        names.append(m.group(1))
    return names


def readDef(path):
    structs, aliases, rows = [], [], []
    section = None
    with open(path) as f:
        for lineNo, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split(None, 1)
            if words[0] == "struct":
                name, tag = words[1].split()
                structs.append((name, tag))
            elif words[0] == "alias":
                name, _, text = words[1].partition("=")
                aliases.append((name.strip(), text.strip()))
            elif words[0] == "section":
                section = words[1]
                if section not in ("required", "extra"):
                    raise DefError(f"line {lineNo}: unknown section {section}")
            else:
                if section is None:
                    raise DefError(f"line {lineNo}: row outside a section")
                lib, treatment, wrap, prototype = line.split(None, 3)
                rows.append(Row(lineNo, section, lib, treatment, wrap, prototype))
    return structs, aliases, rows


def check(rows):
    required = [r for r in rows if r.required]
    if len(required) != REQUIRED_COUNT:
        raise DefError(f"{len(required)} required rows, expected {REQUIRED_COUNT}")
    seen = {}
    for r in rows:
        if r.name in seen:
            raise DefError(f"line {r.lineNo}: {r.name} already on line {seen[r.name]}")
        seen[r.name] = r.lineNo
    wrappers = {}
    for r in rows:
        for w in r.wrapperNames():
            if w in wrappers or (w != r.name and w in seen):
                raise DefError(f"line {r.lineNo}: a second wrapper named {w}")
            wrappers[w] = r


def typeName(row):
    return f"{row.name}_t"


def header(structs, aliases, rows):
    out = ["// Generated from sslFunctions.def by genSslFunctions.py; do not edit.",
           "// The process-wide OpenSSL pointers, one per row, filled by SSLLoadSharedLibraries.",
           "// The types name OpenSSL's own struct tags, so this header mixes with OpenSSL's.",
           "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "#include <cstdio>", ""]
    for tag in sorted({tag for _, tag in structs}):
        out.append(f"struct {tag};")
    out += ["", "namespace SslTypes {"]
    for name, tag in structs:
        out.append(f"using {name} = ::{tag};")
    for name, text in aliases:
        out.append(f"using {name} = {text};")
    for r in rows:
        out.append(f"using {typeName(r)} = {r.ret} ({r.params});")
    out += ["}  // namespace SslTypes", "", 'extern "C" {']
    for r in rows:
        out.append(f"extern SslTypes::{typeName(r)} *{r.name}Fn;")
    out += ["}", ""]
    return "\n".join(out)


def table(rows):
    out = ["// Generated from sslFunctions.def by genSslFunctions.py; do not edit.",
           '#include "lib/ssl/sslFunctions.h"', '#include "lib/ssl/sslFunctionTable.h"',
           '#include "lib/ssl/sslShims.h"', "", 'extern "C" {']
    for r in rows:
        out.append(f"SslTypes::{typeName(r)} *{r.name}Fn;")
    out += ["}", "", "const SSLFunctionEntry sslFunctionTable[] = {"]
    for r in rows:
        shim = f"reinterpret_cast<void *>(&SSLShim_{r.name})" if r.treatment == "shim" else "nullptr"
        out.append(f'   {{"{r.name}", "{r.symbol}", {LIBRARIES[r.lib]}, {TREATMENTS[r.treatment]}, '
                   f'&{r.name}Fn, {shim}}},')
    out += ["};", "",
            "const size_t sslFunctionCount = sizeof sslFunctionTable / sizeof sslFunctionTable[0];", ""]
    return "\n".join(out)


def shims(rows):
    out = ["// Generated from sslFunctions.def by genSslFunctions.py; do not edit.",
           "// What the pointers of the shim rows point at; written by hand in sslShims.cpp.",
           "#pragma once", "", '#include "lib/ssl/sslFunctions.h"', ""]
    for r in rows:
        if r.treatment == "shim":
            out.append(f"SslTypes::{typeName(r)} SSLShim_{r.name};")
    out.append("")
    return "\n".join(out)


def wrapperHeader(rows):
    out = ["// Generated from sslFunctions.def by genSslFunctions.py; do not edit.",
           "// The wrappers under OpenSSL's names with the old prototypes, for the few files that",
           "// call them without OpenSSL's headers (which turn many old names into macros).",
           "#pragma once", "", '#include "lib/ssl/sslFunctions.h"', "", 'extern "C" {']
    for r in rows:
        for w in r.wrapperNames():
            out.append(f"SslTypes::{typeName(r)} {w};")
    out += ["}", ""]
    return "\n".join(out)


def wrappers(rows):
    out = ["// Generated from sslFunctions.def by genSslFunctions.py; do not edit.",
           "// Each wrapper calls its pointer, or panics naming itself while the pointer is unset.",
           '#include "lib/ssl/sslWrappers.h"', '#include "lib/log/panic.h"', "",
           "using namespace SslTypes;", "",
           "#define SSL_WRAPPER_HIDDEN __attribute__((visibility(\"hidden\")))",
           "#define SSL_WRAPPER_EXPORTED __attribute__((visibility(\"default\")))", ""]
    for r in rows:
        args = ", ".join(r.argNames)
        params = r.params if r.params else "void"
        for w in r.wrapperNames():
            visibility = "SSL_WRAPPER_EXPORTED" if w == r.name and "export" in r.wrap else "SSL_WRAPPER_HIDDEN"
            out += [f'extern "C" {visibility} {r.ret} {w}({params})', "{",
                    f"   {typeName(r)} *fn = {r.name}Fn;",
                    "   if (fn == nullptr) {",
                    f'      Panic("SSL wrapper: invoked uninitialized function %s!\\n", "{w}");',
                    "   }",
                    f"   return fn({args});", "}", ""]
    return "\n".join(out)


ABI_HEADERS = ["aes", "conf", "des", "dh", "dsa", "ec", "engine", "err", "evp", "hmac", "md4",
               "md5", "pem", "pkcs12", "pkcs7", "rand", "sha", "ssl", "ui", "x509v3"]


def abiCheck(rows):
    out = ["// Generated from sslFunctions.def by genSslFunctions.py; do not edit.",
           "// Each looked-up symbol, as the installed headers declare it, takes as many arguments",
           "// of the same sizes as its row says, and returns the same size (or the row ignores it).",
           "#define OPENSSL_SUPPRESS_DEPRECATED"]
    out += [f"#include <openssl/{h}.h>" for h in ABI_HEADERS]
    out += ["", "#include <tuple>", "#include <type_traits>", "#include <utility>", "",
            '#include "lib/ssl/sslFunctions.h"', "",
            "namespace {", "template <typename F> struct Signature;",
            "template <typename R, typename... A> struct Signature<R(A...)> {",
            "   static constexpr size_t count = sizeof...(A);",
            "   using Args = std::tuple<A...>;",
            "   using Result = R;", "};", "",
            "template <typename Row, typename Lib, size_t... I>",
            "constexpr bool SameArgumentSizes(std::index_sequence<I...>) {",
            "   return ((sizeof(std::tuple_element_t<I, typename Signature<Row>::Args>) ==",
            "            sizeof(std::tuple_element_t<I, typename Signature<Lib>::Args>)) && ... && true);",
            "}", "",
            "template <typename RowResult, typename LibResult> constexpr bool SameResult() {",
            "   if constexpr (std::is_void_v<RowResult>) {",
            "      return true;",
            "   } else if constexpr (std::is_void_v<LibResult>) {",
            "      return false;",
            "   } else {",
            "      return sizeof(RowResult) == sizeof(LibResult);",
            "   }", "}", "",
            "template <typename Row, typename Lib> constexpr bool Compatible() {",
            "   if constexpr (Signature<Row>::count != Signature<Lib>::count) {",
            "      return false;",
            "   } else {",
            "      return SameResult<typename Signature<Row>::Result, typename Signature<Lib>::Result>() &&",
            "             SameArgumentSizes<Row, Lib>(std::make_index_sequence<Signature<Row>::count>());",
            "   }", "}", "}  // namespace", ""]
    for r in rows:
        if r.treatment in ("same", "as"):
            out.append(f"static_assert(Compatible<SslTypes::{typeName(r)}, decltype(::{r.symbol})>(),")
            out.append(f'              "{r.name}: its row does not fit {r.symbol}");')
    out.append("")
    return "\n".join(out)


def exportList(rows):
    names = [r.name for r in rows if "export" in r.wrap] + [f"{r.name}Fn" for r in rows]
    return "{\n" + "".join(f"   {n};\n" for n in names) + "};\n"


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        structs, aliases, rows = readDef(sys.argv[1])
        check(rows)
    except DefError as e:
        sys.exit(f"{sys.argv[1]}: {e}")
    outDir = sys.argv[2]
    os.makedirs(outDir, exist_ok=True)
    write(os.path.join(outDir, "sslFunctions.h"), header(structs, aliases, rows))
    write(os.path.join(outDir, "sslFunctionTable.cpp"), table(rows))
    write(os.path.join(outDir, "sslShims.h"), shims(rows))
    write(os.path.join(outDir, "sslWrappers.h"), wrapperHeader(rows))
    write(os.path.join(outDir, "sslWrappers.cpp"), wrappers(rows))
    write(os.path.join(outDir, "sslExports.list"), exportList(rows))
    write(os.path.join(outDir, "sslAbiCheck.cpp"), abiCheck(rows))


if __name__ == "__main__":
    main()
