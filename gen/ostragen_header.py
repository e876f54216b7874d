"""The headers of a generated package: one per type, and the package header over them."""

from ostragen_common import ident


def qualified(gen, t):
    ns, outer, own = gen.split_class(t.cpp)
    return "::".join(ns + outer + [own])


def param_type(p):
    """How a method parameter is passed."""
    if p.category == "array":
        return p.array_class + "*"
    if p.category == "ref":
        return p.value + "*"
    if p.category in ("optional", "optbool"):
        return "const Pelion::Optional<%s>&" % p.value
    if p.kind == 15:
        return p.value
    return "const %s&" % p.value


def result_type(p):
    if p.category == "array":
        return "Pelion::Ref<%s>&" % p.array_class
    if p.category == "ref":
        return "Pelion::Ref<%s>&" % p.value
    if p.category in ("optional", "optbool"):
        return "Pelion::Optional<%s>&" % p.value
    return "%s&" % p.value


def method_signature(m):
    args = ["%s %s" % (param_type(p), p.field[:-1]) for p in m["parameters"]]
    if m["result"] is not None:
        args.append("%s returned" % result_type(m["result"]))
    return "%s(%s)" % (method_name(m), ", ".join(args))


def method_name(m):
    return m["name"][:1].upper() + m["name"][1:]


def getter_name(p):
    return ("Is" if p.type.kind == 1 else "Get") + p.name[:1].upper() + p.name[1:]


def stub_own(t, gen):
    """The stub class's own name: the interface's with "Stub" appended, beside it."""
    return gen.split_class(t.cpp)[2] + "Stub"


def stub_qualified(gen, t):
    ns, outer, own = gen.split_class(t.cpp)
    return "::".join(ns + outer + [own + "Stub"])


class HeaderWriter:
    def __init__(self, gen, order):
        self.gen = gen
        self.order = order
        self.lines = []

    def out(self, text=""):
        self.lines.append(text)

    def banner(self):
        source = self.gen.path.split("/")[-1]
        self.out("// Generated from %s by gen/ostragen.py; do not edit." % source)

    def package_header(self):
        """Every type of the package; each type's header brings what it needs of others."""
        self.lines = []
        self.banner()
        self.out("#pragma once")
        self.out()
        self.out('#include "ostra/GeneratedTypes.h"')
        for t in self.order:
            self.out('#include "%s"' % t.header)
        return "\n".join(self.lines) + "\n"

    def type_header(self, t):
        """One type: its class or enumeration, its getter, its stub, its array's instance."""
        g = self.gen
        self.lines = []
        includes, ahead = g.header_needs(t)
        stub = g.stubs and t.kind == 18
        self.banner()
        self.out("#pragma once")
        self.out()
        self.out('#include "ostra/GeneratedTypes.h"')
        if stub:
            self.out('#include "ostra/Stub.h"')
        for info in includes:
            self.out('#include "%s"' % info.header)
        self.out()
        if ahead:
            for used in ahead:
                ns, _, own = g.split_class(used.cpp)
                decl = "enum class %s : int32_t;" % own if used.kind == 15 else "class %s;" % own
                self.out("namespace %s { %s }" % ("::".join(ns), decl))
            self.getters(ahead)
            self.out()
        if t.kind == 15:
            self.enum(t)
        elif t.spec.get("runtimeClass"):
            pass
        elif t.kind in (16, 17):
            self.data_class(t)
        else:
            self.managed_class(t)
        # A nested class's getter is declared with its enclosing class, which declares it.
        mine = [] if g.split_class(t.cpp)[1] else [t]
        if mine + g.nested_of(t):
            self.getters(mine + g.nested_of(t))
            self.out()
        if stub:
            self.stub_class(t)
        if t.kind in (16, 17):
            self.out("extern template class Ostra::DataArray<%s>;" % qualified(g, t))
        while self.lines and not self.lines[-1]:
            self.lines.pop()
        return "\n".join(self.lines) + "\n"

    def getters(self, types):
        self.out("namespace Ostra {")
        for t in types:
            self.out("template <> Type* GetType<%s>();" % qualified(self.gen, t))
        self.out("} // namespace Ostra")

    def open_ns(self, t):
        ns, outer, own = self.gen.split_class(t.cpp)
        self.out("namespace %s {" % "::".join(ns))
        self.out()
        return ns, outer, own

    def close_ns(self, ns):
        self.out("} // namespace %s" % "::".join(ns))
        self.out()

    def nested_declarations(self, t):
        for n in self.gen.nested_of(t):
            own = self.gen.split_class(n.cpp)[2]
            if n.kind == 15:
                self.out("   enum class %s : int32_t;" % own)
            else:
                self.out("   class %s;" % own)
            if n.kind == 18 and self.gen.stubs:
                self.out("   class %s;" % stub_own(n, self.gen))

    def enum(self, t):
        ns, outer, own = self.open_ns(t)
        name = "::".join(outer + [own])
        values = ", ".join(ident(v) for v in t.spec["values"])
        self.out("// %s" % t.name)
        self.out("enum class %s : int32_t { %s };" % (name, values))
        self.close_ns(ns)

    def data_class(self, t):
        g = self.gen
        ns, outer, own = self.open_ns(t)
        name = "::".join(outer + [own])
        base = g.base_class(t)
        fault = t.kind == 17
        self.out("// %s" % t.name)
        self.out("class %s : public %s {" % (name, base))
        self.out("public:")
        self.nested_declarations(t)
        if fault:
            self.out("   class Exception : public %s::Exception {" % base)
            self.out("   public:")
            self.out("      using %s::Exception::Exception;" % base)
            self.out("      PELION_EXCEPTION_COPY(Exception)")
            self.out("   };")
            self.out()
        self.out("   %s();" % own)
        self.out("   ~%s() override;" % own)
        self.out()
        for p in t.properties:
            self.accessors(p)
        self.out()
        self.out("   Ostra::Type* GetType() const override;")
        self.out("   Ostra::DataObjectType* GetDataType() const override;")
        self.out("   uint32_t GetSize(Ostra::SizeFn sizeFn) const override;")
        self.out("   %s* Clone() const override;" % own)
        self.out("   bool IsEqual(const Ostra::Any* other, bool partial) const override;")
        if not fault:
            self.out("   void DiffProperties(const Ostra::Any* other, const std::string& prefix,")
            self.out("                       Ostra::DiffResult& out) const override;")
        else:
            self.out("   [[noreturn]] void Throw() override;")
            self.out("   Pelion::Exception* CreateException() override;")
        self.out()
        self.out("   struct Fields;")
        self.out()
        self.out("protected:")
        self.out("   %s(const %s& other);" % (own, own))
        if t.properties:
            self.out()
            self.out("private:")
            for p in t.properties:
                self.out("   %s %s{};" % (p.member, p.field))
        self.out("};")
        self.out()
        self.close_ns(ns)

    def accessors(self, p):
        a = p.accessor
        if p.category == "plain":
            ret = p.value if p.kind == 15 else "const %s&" % p.value
            self.out("   %s Get%s() const { return %s; }" % (ret, a, p.field))
            self.out("   void Set%s(%s value) { %s = value; }" % (a, param_type(p), p.field))
        elif p.category == "optional":
            self.out("   const %s& Get%s() const { return %s; }" % (p.member, a, p.field))
            self.out("   void Set%s(const %s& value) { %s = value; }" % (a, p.value, p.field))
            self.out("   void Reset%s() { %s.Reset(); }" % (a, p.field))
        elif p.category == "optbool":
            self.out("   const Ostra::OptionalBool& Get%s() const { return %s; }" % (a, p.field))
            self.out("   void Set%s(bool value) { %s = value; }" % (a, p.field))
            self.out("   void Reset%s() { %s.Reset(); }" % (a, p.field))
        elif p.category == "ref":
            self.out("   %s* Get%s() const { return %s.Get(); }" % (p.value, a, p.field))
            self.out("   void Set%s(%s* value);" % (a, p.value))
        else:
            self.out("   // Never null: made empty on first read.")
            self.out("   %s* Get%s() const;" % (p.array_class, a))
            self.out("   void Set%s(%s* value);" % (a, p.array_class))

    def managed_class(self, t):
        g = self.gen
        ns, outer, own = self.open_ns(t)
        name = "::".join(outer + [own])
        base = g.base_class(t)
        self.out("// %s" % t.name)
        self.out("class %s : public virtual %s {" % (name, base))
        self.out("public:")
        self.nested_declarations(t)
        self.out("   Ostra::ManagedObjectType* GetType() const override;")
        for m in t.methods:
            self.out("   virtual void %s = 0;" % method_signature(m))
        for p in t.properties:
            self.out("   virtual void %s(%s out) = 0;" % (getter_name(p), result_type(p)))
        self.out("};")
        self.out()
        self.close_ns(ns)



    def stub_class(self, t):
        """A stub takes its base's operations from the base's stub, and StubImpl at the root."""
        g = self.gen
        ns, outer, own = self.open_ns(t)
        name = "::".join(outer + [own + "Stub"])
        interface = "::".join(outer + [own])
        base = g.base_info(t)
        if base.spec is None:
            base_stub, base_own = "Ostra::StubImpl", "StubImpl"
        else:
            base_stub, base_own = stub_qualified(g, base), stub_own(base, g)
        self.out("// The client stub of %s: each operation is one remote call." % t.name)
        self.out("class %s : public virtual %s, public %s {" % (name, interface, base_stub))
        self.out("public:")
        self.out("   using %s::%s;" % (base_stub, base_own))
        if t.methods or t.properties:
            self.out()
        for m in t.methods:
            self.out("   void %s override;" % method_signature(m))
        for p in t.properties:
            self.out("   void %s(%s out) override;" % (getter_name(p), result_type(p)))
        self.out("};")
        self.out()
        self.close_ns(ns)
