"""Name and text helpers shared by the generator's writers."""

import re

CPP_KEYWORDS = {"and", "auto", "bool", "break", "case", "catch", "char", "class", "const",
                "continue", "default", "delete", "do", "double", "else", "enum", "explicit",
                "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int",
                "long", "mutable", "namespace", "new", "not", "operator", "or", "private",
                "protected", "public", "register", "return", "short", "signed", "sizeof",
                "static", "struct", "switch", "template", "this", "throw", "true", "try",
                "typedef", "union", "unsigned", "using", "virtual", "void", "volatile",
                "while", "xor", "NULL", "EOF", "errno", "unix", "linux"}


def cap(name):
    return name[:1].upper() + name[1:]


def ident(name):
    out = re.sub(r"[^A-Za-z0-9_]", "_", name)
    if not out or out[0].isdigit():
        out = "_" + out
    if out in CPP_KEYWORDS:
        out += "_"
    return out


def c_string(text):
    if text is None:
        return "nullptr"
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def package_folder(package, folder=None):
    """The folder of the package's own path: its definition's "folder", else gen/<package path>."""
    return folder or "gen/" + "/".join(package.split("."))


def package_header(package, folder=None):
    """The header that includes every type of the package."""
    return "%s/%s.h" % (package_folder(package, folder), cap(package.split(".")[-1]))


def type_header(name, package, folder=None):
    """One type's header, from its dotted name: "tovan.fault.X" is gen/tovan/fault/X.h, and
    the package's own path goes to its folder (ostra/nalva/fault/X.h for "nalva.fault.X"); a
    type whose header would be the package header takes "Type" after its name."""
    path = "gen/%s" % "/".join(name.split("."))
    default = package_folder(package)
    if path.startswith(default + "/"):
        path = package_folder(package, folder) + path[len(default):]
    return path + ("Type.h" if path + ".h" == package_header(package, folder) else ".h")
