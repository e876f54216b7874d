#!/usr/bin/env python3
"""Generates the records and C++ classes of one API package from its definition file.

Usage: ostragen.py DEFINITION OUT_DIR [--dep DEFINITION]...
       ostragen.py --outputs DEFINITION
       ostragen.py --builtin-table OUT_FILE [DEFINITION]...

A definition (JSON) names the package, its dependencies, versions, compatibility pairs and
types; see gen/README.md. The dependencies' definitions are read for the types that this
package refers to. Output, under OUT_DIR: one header per type (gen/<type name path>.h), the
package header gen/<package path>/<Name>.h that includes them all, and the package source
beside it; a definition's "folder" takes the place of gen/<package path>. A file is written
only when its text changes, so that the build skips what uses an unchanged header. Every
definition error stops the run with "<file>: <type>: <message>" and exit status 1.

--outputs prints the files a run writes, one a line, relative to OUT_DIR. --builtin-table
writes, for a test against the runtime, the generator's built-in types, kinds and flags and
the names of the types the definitions given define.
"""

import json
import os
import re
import sys

from ostragen_common import c_string, cap, ident, package_header, type_header

KINDS = {"enum": 15, "data": 16, "fault": 17, "managed": 18}

# name -> (kind, wire name, version, C++ value class)
BUILTINS = {
    "boolean": (1, "boolean", "nalva.version.version0", "bool"),
    "byte": (2, "byte", "nalva.version.version0", "signed char"),
    "short": (3, "short", "nalva.version.version0", "short"),
    "int": (4, "int", "nalva.version.version0", "int"),
    "long": (5, "long", "nalva.version.version0", "long long"),
    "float": (6, "float", "nalva.version.version0", "float"),
    "double": (7, "double", "nalva.version.version0", "double"),
    "string": (8, "string", "nalva.version.version0", "std::string"),
    "nalva.DateTime": (9, "dateTime", "nalva.version.version0", "Pelion::System::DateTime"),
    "nalva.URI": (10, "anyURI", "nalva.version.version2", "Ostra::Uri"),
    "nalva.Binary": (11, "base64Binary", "nalva.version.version2", "std::vector<unsigned char>"),
    "nalva.TypeName": (12, "string", "nalva.version.version0", "Ostra::TypeName"),
    "nalva.MethodName": (13, "string", "nalva.version.version0", "Ostra::MethodName"),
    "nalva.PropertyPath": (14, "string", "nalva.version.version0", "Ostra::PropertyPath"),
    "anyType": (0, "anyType", "nalva.version.version0", "Ostra::Any"),
    "ManagedObjectReference": (18, "ManagedObjectReference", "nalva.version.version0",
                               "Ostra::MoRef"),
    "nalva.ManagedObject": (18, "ManagedObject", "nalva.version.version0", "Ostra::ManagedObject"),
    "nalva.DataObject": (16, "DataObject", "nalva.version.version0", "Ostra::DataObject"),
    "nalva.MethodFault": (17, "MethodFault", "nalva.version.version0", "Ostra::MethodFault"),
    "nalva.RuntimeFault": (17, "RuntimeFault", "nalva.version.version0", "Ostra::RuntimeFault"),
}

FLAG_NAMES = {"array": 0x1, "optional": 0x2, "readOnly": 0x4, "linkable": 0x10, "link": 0x20,
              "flag6": 0x40, "flag7": 0x80, "flag8": 0x100, "secret": 0x200, "flag10": 0x400}
METHOD_FLAG_NAMES = {"task": 0x1, "flag8": 0x100}

# Accessor names the value classes already use.
RESERVED_ACCESSORS = {"GetType", "GetSize", "GetDataType", "GetRefCount", "GetMoRef"}
RESERVED_FAULT_ACCESSORS = {"GetMessage", "SetMessage", "GetFaultCause", "SetFaultCause",
                            "GetFaultMessage", "SetFaultMessage"}

class DefinitionError(Exception):
    pass


class TypeInfo:
    def __init__(self, kind, name, wire, version, cpp, package=None, spec=None):
        self.kind = kind
        self.name = name
        self.wire = wire
        self.version = version
        self.cpp = cpp
        self.package = package
        self.spec = spec


def fail(path, type_name, message):
    raise DefinitionError("%s: %s: %s" % (path, type_name or "package", message))


def parse_flags(value, names, path, where):
    if isinstance(value, int):
        return value
    if value is None:
        return 0
    if isinstance(value, str):
        value = [v for v in value.split("|") if v]
    flags = 0
    for item in value:
        if item not in names:
            fail(path, where, "unknown flag \"%s\"" % item)
        flags |= names[item]
    return flags


DOTTED_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*")
FOLDER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(/[A-Za-z_][A-Za-z0-9_]*)*")


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        raise DefinitionError("%s: package: cannot read definition: %s" % (path, e))


def types_of(definition):
    return definition.get("types", [])


def register_package(definition, path, known):
    package = definition.get("package")
    if not package:
        fail(path, None, "no package name")
    # Names and the folder become file paths: nothing but identifiers.
    if not isinstance(package, str) or not DOTTED_NAME.fullmatch(package):
        fail(path, None, "the package name \"%s\" is not dotted identifiers" % package)
    folder = definition.get("folder")
    if folder is not None and (not isinstance(folder, str) or not FOLDER.fullmatch(folder)):
        fail(path, None, "the folder \"%s\" is not identifiers joined by \"/\"" % folder)
    headers = {}
    for t in types_of(definition):
        name = t.get("name")
        if not name:
            fail(path, None, "a type without a name")
        if not isinstance(name, str) or not DOTTED_NAME.fullmatch(name):
            fail(path, None, "the type name \"%s\" is not dotted identifiers" % name)
        kind = KINDS.get(t.get("kind"))
        if kind is None:
            fail(path, name, "unknown kind \"%s\"" % t.get("kind"))
        for key in ("wire", "version", "class"):
            if not t.get(key):
                fail(path, name, "no \"%s\"" % key)
        if name in known:
            fail(path, name, "defined twice")
        info = TypeInfo(kind, name, t["wire"], t["version"], t["class"], package, t)
        info.stubs = bool(definition.get("stubs"))
        info.header = type_header(name, package, folder)
        if info.header in headers:
            fail(path, name, "its header %s is that of %s" % (info.header, headers[info.header]))
        headers[info.header] = name
        known[name] = info


def outputs(definition, path):
    """The files a run writes, relative to the output folder."""
    known = {}
    register_package(definition, path, known)
    header = package_header(definition["package"], definition.get("folder"))
    return [header, header[:-2] + ".cpp"] + [known[t["name"]].header for t in types_of(definition)]


class Property:
    def __init__(self, gen, owner, spec, managed):
        self.name = spec.get("name")
        if not self.name:
            fail(gen.path, owner.name, "a property without a name")
        self.privilege = spec.get("privilege")
        self.flags = parse_flags(spec.get("flags", 0), FLAG_NAMES, gen.path, owner.name)
        self.version = spec.get("version", owner.version)
        self.type = gen.lookup(spec.get("type"), owner.name, self.name)
        if managed and not self.flags & 0x4:
            fail(gen.path, owner.name, "property \"%s\": Managed properties must be read-only"
                 % self.name)
        self.array = bool(self.flags & 0x1)
        self.optional = bool(self.flags & 0x2)
        self.link = bool(self.flags & 0x20)
        kind = 8 if self.link else self.type.kind
        value = "std::string" if self.link else self.value_class()
        self.kind = kind
        self.value = value
        if self.array:
            if 1 <= kind <= 15:
                self.array_class = "Ostra::Array<%s>" % value
            else:
                self.array_class = "Ostra::DataArray<%s>" % value
            self.category = "array"
            self.member = "Ostra::ArrayMember<%s>" % self.array_class
        elif kind in (0, 16, 17, 18):
            self.category = "ref"
            self.member = "Pelion::Ref<%s>" % value
        elif self.optional and kind == 1:
            self.category = "optbool"
            self.member = "Ostra::OptionalBool"
        elif self.optional:
            self.category = "optional"
            self.member = "Pelion::Optional<%s>" % value
        else:
            self.category = "plain"
            self.member = value
        self.field = ident(self.name) + "_"
        accessor = cap(self.name)
        reserved = RESERVED_ACCESSORS | (RESERVED_FAULT_ACCESSORS if owner.kind == 17 else set())
        if "Get" + accessor in reserved or "Set" + accessor in reserved:
            accessor += "Property"
        self.accessor = accessor

    def value_class(self):
        t = self.type
        if t.kind == 18:
            return "Ostra::MoRef"
        return t.cpp


class Generator:
    def __init__(self, path, definition, deps):
        self.path = path
        self.definition = definition
        self.package = definition["package"]
        self.known = {}
        for name, (kind, wire, version, cpp) in BUILTINS.items():
            self.known[name] = TypeInfo(kind, name, wire, version, cpp)
        for dep_path, dep in deps:
            register_package(dep, dep_path, self.known)
        register_package(definition, path, self.known)
        self.types = [self.known[t["name"]] for t in types_of(definition)]
        # Every generated class by its C++ path, this package's and its dependencies', so that
        # a nested class of either is found.
        self.classes = {t.cpp: t for t in self.known.values() if t.spec is not None}
        # Client stubs for the managed types, registered as their types' stub factories.
        self.stubs = bool(definition.get("stubs"))
        self.records = {}
        self.register_as = self.registration_name()

    def registration_name(self):
        """The package this unit registers under: its own, or that of `registerAs`, whose
        record it joins without one of its own."""
        joined = self.definition.get("registerAs")
        if joined is None:
            return self.package
        if not isinstance(joined, str) or not DOTTED_NAME.fullmatch(joined):
            fail(self.path, None, "registerAs \"%s\" is not dotted identifiers" % joined)
        if self.definition.get("versions") or self.definition.get("compatibility"):
            fail(self.path, None, "registers as \"%s\": its versions and compatibility pairs "
                 "belong to that package's record" % joined)
        return joined

    def make_property(self, owner, spec, managed):
        return Property(self, owner, spec, managed)

    def lookup(self, name, owner, member):
        if not name:
            fail(self.path, owner, "\"%s\" has no type" % member)
        info = self.known.get(name)
        if info is None:
            fail(self.path, owner, "\"%s\" has the unknown type \"%s\"" % (member, name))
        return info

    # --- names ---------------------------------------------------------------------------
    def split_class(self, cpp):
        """(namespace, outer classes, own name) of a generated class path."""
        parts = cpp.split("::")
        outer = []
        for i in range(1, len(parts)):
            prefix = "::".join(parts[:i])
            if prefix in self.classes:
                outer = parts[:i]
        if outer:
            ns_len = len(self.split_class("::".join(outer))[0])
            ns = parts[:ns_len]
            return ns, parts[ns_len:-1], parts[-1]
        return parts[:-1], [], parts[-1]

    def record_symbol(self, name):
        if name not in self.records:
            self.records[name] = "kType_" + re.sub(r"[^A-Za-z0-9]", "_", name)
        return self.records[name]

    def enclosing(self, t):
        """The class that `t` is nested in, or None."""
        ns, outer, _ = self.split_class(t.cpp)
        return self.classes["::".join(ns + outer)] if outer else None

    def enclosings(self, t):
        chain = []
        e = self.enclosing(t)
        while e is not None:
            chain.append(e)
            e = self.enclosing(e)
        return chain

    def base_info(self, t):
        base = t.spec.get("base")
        if t.kind == 18:
            base = base or "nalva.ManagedObject"
        return self.known[base] if base else None

    # --- checks --------------------------------------------------------------------------
    def check(self):
        for t in self.types:
            spec = t.spec
            base = spec.get("base")
            if t.kind in (16, 17):
                if base is None:
                    fail(self.path, t.name, "no base type")
                b = self.lookup(base, t.name, "base")
                if b.kind not in (16, 17):
                    fail(self.path, t.name, "base \"%s\" is not a data or fault type" % base)
                if (t.kind == 17) != (b.kind == 17):
                    fail(self.path, t.name, "a fault must derive from a fault")
            if t.kind == 18:
                b = self.lookup(base or "nalva.ManagedObject", t.name, "base")
                if b.kind != 18 or b.name == "ManagedObjectReference":
                    fail(self.path, t.name, "base \"%s\" is not a managed type" % base)
                # A stub takes its base's operations from the base's stub.
                if self.stubs and b.spec is not None and not b.stubs:
                    fail(self.path, t.name, "base \"%s\" has no stubs: its package makes none"
                         % b.name)
            if t.kind == 15 and not spec.get("values"):
                fail(self.path, t.name, "an enumeration without values")
            t.properties = [Property(self, t, p, t.kind == 18) for p in spec.get("properties", [])]
            if t.kind == 18:
                t.methods = [self.method(t, m) for m in spec.get("methods", [])]

    def method(self, owner, spec):
        name = spec.get("name")
        if not name:
            fail(self.path, owner.name, "a method without a name")
        m = {"name": name, "wire": spec.get("wire", cap(name)),
             "privilege": spec.get("privilege"),
             "typePrivileges": spec.get("typePrivileges"),
             "flags": parse_flags(spec.get("flags", 0), METHOD_FLAG_NAMES, self.path, owner.name),
             "version": spec.get("version", owner.version), "faults": [], "parameters": []}
        if m["flags"] & 1 and not m["wire"].endswith("_Task"):
            fail(self.path, owner.name, "task method \"%s\" needs a wire name ending \"_Task\""
                 % name)
        result = spec.get("result")
        if result:
            r = Property(self, owner, dict(result, name="result"), False)
            m["result"] = r
        else:
            m["result"] = None
        for p in spec.get("parameters", []):
            m["parameters"].append(Property(self, owner, p, False))
        for f in spec.get("faults", []):
            info = self.lookup(f, owner.name, "fault of " + name)
            if info.kind != 17:
                fail(self.path, owner.name, "\"%s\" of method \"%s\" is not a fault" % (f, name))
            m["faults"].append(info)
        return m

    # --- headers -------------------------------------------------------------------------
    def header_needs(self, t):
        """(headers to include, types to declare ahead) of the header of `t`.

        A header includes its base's and its enclosing class's. A nested class another type
        names is declared in its enclosing class, so that class's header comes in too; a
        top-level class or enumeration it names is declared ahead, which keeps headers of
        types that name each other from including each other."""
        includes, ahead = [], []

        def include(info):
            if info not in includes:
                includes.append(info)

        base = self.base_info(t)
        if base is not None and base.spec is not None:
            include(base)
        if self.enclosing(t) is not None:
            include(self.enclosing(t))
        reach = [t] + self.enclosings(t)
        for used in self.used_types(t):
            if used.spec is None or used.kind == 18 or used is t:
                continue
            if used.spec.get("runtimeClass"):
                include(used)
                continue
            outer = self.enclosing(used)
            if outer is None:
                if used not in ahead:
                    ahead.append(used)
            elif outer not in reach:
                include(outer)
        return includes, [a for a in ahead if a not in includes]

    def used_types(self, t):
        used = [p.type for p in t.properties]
        if t.kind == 18:
            for m in t.methods:
                used += [p.type for p in m["parameters"]]
                if m["result"] is not None:
                    used.append(m["result"].type)
        return used

    # --- ordering ------------------------------------------------------------------------
    def emission_order(self):
        """This package's types, each after the types its header includes."""
        order, done, busy = [], set(), set()

        def visit(t):
            if t.name in done:
                return
            if t.name in busy:
                fail(self.path, t.name, "its base or enclosing class depends on itself")
            busy.add(t.name)
            for needed in self.header_needs(t)[0]:
                if needed.package == self.package:
                    visit(needed)
            busy.discard(t.name)
            done.add(t.name)
            order.append(t)

        for t in self.types:
            visit(t)
        return order

    def base_class(self, t):
        return self.base_info(t).cpp

    def nested_of(self, t):
        return [n for n in self.types if self.enclosing(n) is t]

    # --- output --------------------------------------------------------------------------
    def generate(self, out_dir):
        self.check()
        order = self.emission_order()
        header_rel = package_header(self.package, self.definition.get("folder"))
        writer = HeaderWriter(self, order)
        texts = {header_rel: writer.package_header()}
        for t in order:
            texts[t.header] = writer.type_header(t)
        texts[header_rel[:-2] + ".cpp"] = SourceWriter(self, order, header_rel).write()
        for rel, text in texts.items():
            target = os.path.join(out_dir, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            write_if_changed(target, text)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


from ostragen_header import HeaderWriter  # noqa: E402
from ostragen_source import SourceWriter  # noqa: E402


def builtin_table(definitions):
    """A C++ header of the generator's built-in types, kinds and flags, and the names of the
    types that `definitions` define, for the test that holds them against the runtime."""
    lines = ["// Written by gen/ostragen.py --builtin-table; do not edit.", "#pragma once", "",
             '#include "ostra/GeneratedTypes.h"', "", "namespace GeneratorTables {", "",
             "struct Builtin {", "   const char* name;", "   int32_t kind;",
             "   const char* wire;", "   const char* version;",
             "   // The type of the value class the generator uses.",
             "   Ostra::Type* (*classType)();", "};", "const Builtin kBuiltins[] = {"]
    for name, (kind, wire, version, cpp) in BUILTINS.items():
        lines.append("    {%s, %d, %s, %s, &Ostra::GetType<%s>}," % (
            c_string(name), kind, c_string(wire), c_string(version), cpp))
    lines += ["};", "", "struct Named {", "   const char* name;", "   int32_t value;", "};"]
    for symbol, table in (("kKinds", KINDS), ("kFieldFlags", FLAG_NAMES),
                          ("kMethodFlags", METHOD_FLAG_NAMES)):
        lines.append("const Named %s[] = {" % symbol)
        lines += ["    {%s, 0x%x}," % (c_string(n), v) for n, v in table.items()]
        lines.append("};")
    lines.append("// The types of the definitions the test program links.")
    lines.append("const char* const kDefinedTypes[] = {")
    for path in definitions:
        lines += ["    %s," % c_string(t.get("name")) for t in types_of(load(path))]
    lines += ["};", "", "} // namespace GeneratorTables", ""]
    return "\n".join(lines)


def main(argv):
    args = argv[1:]
    try:
        if args[:1] == ["--outputs"] and len(args) == 2:
            sys.stdout.write("".join(o + "\n" for o in outputs(load(args[1]), args[1])))
            return 0
        if args[:1] == ["--builtin-table"] and len(args) >= 2:
            write_if_changed(args[1], builtin_table(args[2:]))
            return 0
        deps = []
        positional = []
        i = 0
        while i < len(args):
            if args[i] == "--dep" and i + 1 < len(args):
                deps.append(args[i + 1])
                i += 2
            else:
                positional.append(args[i])
                i += 1
        if len(positional) != 2:
            sys.stderr.write(__doc__)
            return 2
        definition = load(positional[0])
        dep_defs = [(d, load(d)) for d in deps]
        Generator(positional[0], definition, dep_defs).generate(positional[1])
    except DefinitionError as e:
        sys.stderr.write("error: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
