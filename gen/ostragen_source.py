"""The source of a generated package: records, field functions, classes and registration."""

from ostragen_common import c_string, ident
from ostragen_header import (getter_name, method_name, method_signature, qualified,
                             result_type, stub_qualified)


class SourceWriter:
    def __init__(self, gen, order, header):
        self.gen = gen
        self.order = order
        self.header = header
        self.lines = []

    def out(self, text=""):
        self.lines.append(text)

    def write(self):
        g = self.gen
        body = []
        self.lines = body
        self.slot_index = {t.name: i for i, t in enumerate(g.types)}
        for t in self.order:
            self.out("// %s" % t.name)
            if t.kind == 15:
                self.enum(t)
            elif t.kind in (16, 17):
                self.data_type(t)
            else:
                self.managed_type(t)
        self.registration()
        self.lines = []
        self.out("// Generated from %s by gen/ostragen.py; do not edit." % g.path.split("/")[-1])
        self.out('#include "%s"' % self.header)
        # The types of other packages that this one's headers only declare.
        foreign = []
        for t in self.order:
            for used in g.header_needs(t)[1]:
                if used.package != g.package and used.header not in foreign:
                    foreign.append(used.header)
        for header in sorted(foreign):
            self.out('#include "%s"' % header)
        self.out()
        self.out('#include "ostra/GeneratedSupport.h"')
        self.out()
        self.out("namespace {")
        self.out()
        self.out("Ostra::Type* slots[%d] = {};" % max(1, len(g.types)))
        self.out()
        for name in sorted(g.records):
            info = g.known[name]
            self.out("const Ostra::TypeRecord %s{%d, %s, %s, %s};" % (
                g.records[name], info.kind, c_string(info.name), c_string(info.wire),
                c_string(info.version)))
        self.out()
        self.out("} // namespace")
        self.out()
        return "\n".join(self.lines + body) + "\n"

    def record(self, info):
        return "&" + self.gen.record_symbol(info.name)

    def slot_getter(self, t):
        q = qualified(self.gen, t)
        self.out("template <> Ostra::Type* Ostra::GetType<%s>() {" % q)
        self.out("   return slots[%d];" % self.slot_index[t.name])
        self.out("}")
        self.out()

    def property_records(self, symbol, props, version):
        self.out("const Ostra::PropertyRecord %s[] = {" % symbol)
        for p in props:
            self.out("    {%s, %s, nullptr, %s, 0x%x, %s}," % (
                c_string(p.name), c_string(p.privilege), self.record(p.type), p.flags,
                c_string(p.version)))
        self.out("    {nullptr, nullptr, nullptr, nullptr, -1, nullptr},")
        self.out("};")

    # --- enumerations ----------------------------------------------------------------------
    def enum(self, t):
        g = self.gen
        q = qualified(g, t)
        self.record(t)
        self.slot_getter(t)
        self.out("namespace {")
        sym = ident(t.name.replace(".", "_"))
        self.out("const char* const kNames_%s[] = {%s, nullptr};" % (
            sym, ", ".join(c_string(v) for v in t.spec["values"])))
        self.out("const Ostra::EnumDescriptor kEnum_%s{%s, kNames_%s};" % (
            sym, self.record(t), sym))
        self.out("Ostra::Type* Create_%s() {" % sym)
        self.out("   return Ostra::CreateEnumType(kEnum_%s, Ostra::EnumConversions<%s>::kFunctions);"
                 % (sym, q))
        self.out("}")
        self.out("} // namespace")
        self.out()
        t.create = "Create_%s" % sym

    # --- data objects and faults ----------------------------------------------------------
    def data_type(self, t):
        g = self.gen
        q = qualified(g, t)
        sym = ident(t.name.replace(".", "_"))
        runtime = t.spec.get("runtimeClass")
        base = g.known[t.spec["base"]]
        props = t.properties
        self.record(t)
        self.slot_getter(t)
        if not runtime:
            self.class_members(t, q)
        self.out("namespace {")
        self.property_records("kProperties_%s" % sym, props, t.version)
        abstract = t.spec.get("abstract")
        if not abstract:
            self.out("Ostra::Any* New_%s() {" % sym)
            self.out("   return new %s();" % q)
            self.out("}")
        self.out("Ostra::DataArrayBase* NewArray_%s() {" % sym)
        self.out("   return new Ostra::DataArray<%s>();" % q)
        self.out("}")
        fields = "Ostra::NoFields" if runtime or not props else "%s::Fields" % q
        get_pointer = "GetPointer"
        self.out("const Ostra::DataDescriptor kData_%s{" % sym)
        self.out("    %s, %s, kProperties_%s," % (self.record(t), self.record(base), sym))
        self.out("    &%s::Get, &%s::%s, &%s::Set, &%s::Swap, &%s::IsSet, &%s::Reset," % (
            fields, fields, get_pointer, fields, fields, fields, fields))
        self.out("    %s, &NewArray_%s, %d};" % (
            "nullptr" if abstract else "&New_%s" % sym, sym,
            1 if t.spec.get("dynamicProperty") else 0))
        self.out("Ostra::Type* Create_%s() {" % sym)
        self.out("   return Ostra::CreateDataObjectType(kData_%s);" % sym)
        self.out("}")
        self.out("} // namespace")
        self.out()
        self.out("template class Ostra::DataArray<%s>;" % q)
        self.out()
        t.create = "Create_%s" % sym

    def class_members(self, t, q):
        g = self.gen
        own = g.split_class(t.cpp)[2]
        base = g.base_class(t)
        props = t.properties
        fault = t.kind == 17
        self.out("%s::%s() = default;" % (q, own))
        self.out("%s::~%s() = default;" % (q, own))
        self.out()
        inits = ["%s(other)" % base]
        for p in props:
            if p.category in ("plain", "optional", "optbool"):
                inits.append("%s(other.%s)" % (p.field, p.field))
        self.out("%s::%s(const %s& other)" % (q, own, own))
        self.out("    : %s {" % ", ".join(inits))
        for p in props:
            if p.category == "ref":
                self.out("   if (other.%s) {" % p.field)
                self.out("      %s = static_cast<%s*>(other.%s->Clone());" % (
                    p.field, p.value, p.field))
                self.out("   }")
            elif p.category == "array":
                self.out("   %s.CloneFrom(other.%s);" % (p.field, p.field))
        self.out("}")
        self.out()
        for p in props:
            if p.category == "ref":
                self.out("void %s::Set%s(%s* value) {" % (q, p.accessor, p.value))
                self.out("   %s = value;" % p.field)
                self.out("}")
            elif p.category == "array":
                self.out("%s* %s::Get%s() const {" % (p.array_class, q, p.accessor))
                self.out("   return %s.GetOrCreate();" % p.field)
                self.out("}")
                self.out("void %s::Set%s(%s* value) {" % (q, p.accessor, p.array_class))
                self.out("   %s.Set(value);" % p.field)
                self.out("}")
        self.out("Ostra::Type* %s::GetType() const {" % q)
        self.out("   return Ostra::GetType<%s>();" % q)
        self.out("}")
        self.out("Ostra::DataObjectType* %s::GetDataType() const {" % q)
        self.out("   return static_cast<Ostra::DataObjectType*>(Ostra::GetType<%s>());" % q)
        self.out("}")
        self.out("uint32_t %s::GetSize(Ostra::SizeFn sizeFn) const {" % q)
        self.out("   uint32_t total = sizeFn(sizeof(%s)) + %s::GetSize(sizeFn) - sizeFn(sizeof(%s));"
                 % (q, base, base))
        for p in props:
            if p.category == "plain" and p.kind in (8, 10, 11, 13, 14):
                self.out("   total += sizeFn(Ostra::HeapBytes(%s));" % p.field)
            elif p.category == "optional" and p.kind in (8, 10, 11, 12, 13, 14):
                self.out("   total += Ostra::OptionalTextSize(%s, sizeFn);" % p.field)
            elif p.category in ("ref", "array"):
                self.out("   if (const auto* held = %s.Get()) {" % p.field)
                self.out("      total += held->GetSize(sizeFn);")
                self.out("   }")
        self.out("   return total;")
        self.out("}")
        self.out("%s* %s::Clone() const {" % (q, q))
        self.out("   return new %s(*this);" % q)
        self.out("}")
        root = base == "Ostra::DataObject"
        self.out("bool %s::IsEqual(const Ostra::Any* other, bool partial) const {" % q)
        if not root:
            self.out("   if (!%s::IsEqual(other, partial)) {" % base)
            self.out("      return false;")
            self.out("   }")
        else:
            self.out("   (void)partial;")
        if props:
            self.out("   const auto* that = Ostra::CheckedCast<const %s>(other);" % q)
        for p in props:
            if p.category in ("ref", "array"):
                self.out("   if (!Ostra::AreEqual(%s.Get(), that->%s.Get(), 0x%x, partial)) {" % (
                    p.field, p.field, p.flags & 0x3))
            else:
                self.out("   if (!Ostra::AreMembersEqual(%s, that->%s, partial)) {" % (
                    p.field, p.field))
            self.out("      return false;")
            self.out("   }")
        self.out("   return true;")
        self.out("}")
        if not fault:
            self.out("void %s::DiffProperties(const Ostra::Any* other, const std::string& prefix,"
                     % q)
            self.out("                        Ostra::DiffResult& out) const {")
            if not root:
                self.out("   %s::DiffProperties(other, prefix, out);" % base)
            if props:
                self.out("   const auto* that = Ostra::CheckedCast<const %s>(other);" % q)
            for p in props:
                if p.category in ("ref", "array"):
                    self.out('   Ostra::DiffAnyField(%s.Get(), that->%s.Get(), prefix, ".%s", 0x%x, out);'
                             % (p.field, p.field, p.name, p.flags))
                else:
                    self.out("   if (!Ostra::AreMembersEqual(%s, that->%s, false)) {" % (
                        p.field, p.field))
                    self.out('      Ostra::AddDiffPath(prefix, ".%s", out);' % p.name)
                    self.out("   }")
            self.out("}")
        else:
            self.out("void %s::Throw() {" % q)
            self.out("   throw Exception(this);")
            self.out("}")
            self.out("Pelion::Exception* %s::CreateException() {" % q)
            self.out("   return new Exception(this);")
            self.out("}")
        self.out()
        if props:
            self.fields_struct(t, q)

    def fields_struct(self, t, q):
        props = t.properties
        self.out("// Field functions by own-property index; an unknown index does nothing.")
        self.out("struct %s::Fields {" % q)
        self.out("   static %s& Of(Ostra::Any* object) { return *static_cast<%s*>(object); }" % (q, q))
        self.out("   static const %s& Of(const Ostra::Any* object) {" % q)
        self.out("      return *static_cast<const %s*>(object);" % q)
        self.out("   }")

        def switch(signature, cases, tail=None):
            self.out("   static %s {" % signature)
            self.out("      (void)object;")
            self.out("      switch (index) {")
            for i, code in enumerate(cases):
                self.out("      case %d: %s" % (i, code))
            self.out("      default: %s" % (tail or "return;"))
            self.out("      }")
            self.out("   }")

        get, ptr, setf, swap, isset, reset = [], [], [], [], [], []
        for p in props:
            f = "Of(object).%s" % p.field
            cat = p.category
            v = p.value
            if cat == "plain":
                if p.kind == 15:
                    get.append("*static_cast<int32_t*>(out) = static_cast<int32_t>(%s); return;" % f)
                    setf.append("%s = static_cast<%s>(*static_cast<const int32_t*>(value)); return;"
                                % (f, v))
                else:
                    get.append("*static_cast<%s*>(out) = %s; return;" % (v, f))
                    setf.append("%s = *static_cast<const %s*>(value); return;" % (f, v))
                ptr.append("return &%s;" % f)
                swap.append("std::swap(%s, *static_cast<%s*>(other)); return;" % (f, v))
                isset.append("return true;")
                reset.append("return;")
            elif cat == "optional":
                if p.kind == 15:
                    get.append("*static_cast<int32_t*>(out) = static_cast<int32_t>(%s.GetValue()); return;" % f)
                    setf.append("%s = static_cast<%s>(*static_cast<const int32_t*>(value)); return;"
                                % (f, v))
                else:
                    get.append("*static_cast<%s*>(out) = %s.GetValue(); return;" % (v, f))
                    setf.append("%s = *static_cast<const %s*>(value); return;" % (f, v))
                ptr.append("return %s.IsSet() ? &%s.GetValue() : nullptr;" % (f, f))
                swap.append("%s.Swap(*static_cast<%s*>(other)); return;" % (f, p.member))
                isset.append("return %s.IsSet();" % f)
                reset.append("%s.Reset(); return;" % f)
            elif cat == "optbool":
                get.append("*static_cast<uint8_t*>(out) = %s.GetByte(); return;" % f)
                setf.append("%s.GetByte() = *static_cast<const uint8_t*>(value); return;" % f)
                ptr.append("return %s.IsSet() ? &%s.GetByte() : nullptr;" % (f, f))
                swap.append("std::swap(%s.GetByte(), *static_cast<uint8_t*>(other)); return;" % f)
                isset.append("return %s.IsSet();" % f)
                reset.append("%s.Reset(); return;" % f)
            elif cat == "ref":
                get.append("*static_cast<Pelion::Ref<Ostra::Any>*>(out) = %s; return;" % f)
                ptr.append("return static_cast<const Ostra::Any*>(%s.Get());" % f)
                given = "static_cast<const Pelion::Ref<Ostra::Any>*>(value)->Get()"
                if p.kind == 0:
                    setf.append("%s = %s; return;" % (f, given))
                else:
                    setf.append("%s = Ostra::CheckedCast<%s>(%s); return;" % (f, v, given))
                swap.append("Ostra::SwapMember(%s, *static_cast<Pelion::Ref<Ostra::Any>*>(other)); return;" % f)
                isset.append("return static_cast<bool>(%s);" % f)
                reset.append("%s return;" % ("%s = nullptr;" % f if p.optional else ""))
            else:
                get.append("*static_cast<Pelion::Ref<Ostra::Any>*>(out) = %s.GetOrCreate(); return;" % f)
                ptr.append("return static_cast<const Ostra::Any*>(Ostra::GetNonEmptyArray(%s));" % f)
                setf.append("%s.SetChecked(static_cast<const Pelion::Ref<Ostra::Any>*>(value)->Get()); return;" % f)
                swap.append("%s.Swap(*static_cast<Pelion::Ref<Ostra::Any>*>(other)); return;" % f)
                isset.append("return Ostra::GetNonEmptyArray(%s) != nullptr;" % f)
                reset.append("%s return;" % ("%s.Set(new %s());" % (f, p.array_class) if p.optional else ""))
        switch("void Get(Ostra::Any* object, int32_t index, void* out)", get)
        switch("const void* GetPointer(const Ostra::Any* object, int32_t index)", ptr,
               "return nullptr;")
        switch("void Set(Ostra::Any* object, int32_t index, const void* value)", setf)
        switch("void Swap(Ostra::Any* object, int32_t index, void* other)", swap)
        switch("bool IsSet(const Ostra::Any* object, int32_t index)", isset, "return false;")
        switch("void Reset(Ostra::Any* object, int32_t index)", reset)
        self.out("};")
        self.out()

    # --- managed types ---------------------------------------------------------------------
    def full_properties(self, t):
        base = t.spec.get("base")
        inherited = []
        if base and base in self.gen.known and self.gen.known[base].spec is not None:
            b = self.gen.known[base]
            if not hasattr(b, "properties"):
                b.properties = [self.gen.make_property(b, p, True)
                                for p in b.spec.get("properties", [])]
            inherited = self.full_properties(b)
        names = list(inherited)
        for p in t.properties:
            if p.name in names:
                continue
            names.append(p.name)
        return names

    def managed_type(self, t):
        g = self.gen
        q = qualified(g, t)
        sym = ident(t.name.replace(".", "_"))
        base = g.known[t.spec.get("base") or "nalva.ManagedObject"]
        self.record(t)
        self.slot_getter(t)
        self.out("Ostra::ManagedObjectType* %s::GetType() const {" % q)
        self.out("   return static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<%s>());" % q)
        self.out("}")
        self.out()
        self.out("namespace {")
        self.property_records("kProperties_%s" % sym, t.properties, t.version)
        for i, m in enumerate(t.methods):
            msym = "%s_%d" % (sym, i)
            self.out("const Ostra::ParameterRecord kParameters_%s[] = {" % msym)
            for p in m["parameters"]:
                self.out("    {%s, %s, %s, 0x%x, %s}," % (
                    c_string(p.name), c_string(p.privilege), self.record(p.type), p.flags,
                    c_string(p.version)))
            self.out("    {nullptr, nullptr, nullptr, -1, nullptr},")
            self.out("};")
            self.out("const Ostra::TypeRecord* const kFaults_%s[] = {%s};" % (
                msym, ", ".join([self.record(f) for f in m["faults"]] + ["nullptr"])))
            if m["typePrivileges"]:
                self.out("const Ostra::TypePrivilege kPrivileges_%s[] = {" % msym)
                for type_name, privilege in m["typePrivileges"].items():
                    self.out("    {%s, %s}," % (c_string(type_name), c_string(privilege)))
                self.out("    {nullptr, nullptr},")
                self.out("};")
        self.out("const Ostra::MethodRecord kMethods_%s[] = {" % sym)
        for i, m in enumerate(t.methods):
            msym = "%s_%d" % (sym, i)
            r = m["result"]
            result = "{\"result\", nullptr, %s, 0x%x, %s}" % (
                self.record(r.type) if r else "nullptr", r.flags if r else 0,
                c_string(r.version if r else m["version"]))
            self.out("    {%s, %s, %s, %s, %s, kParameters_%s, kFaults_%s, 0x%x, %s}," % (
                c_string(m["name"]), c_string(m["wire"]), c_string(m["privilege"]),
                "kPrivileges_%s" % msym if m["typePrivileges"] else "nullptr", result, msym,
                msym, m["flags"], c_string(m["version"])))
        self.out("    {nullptr, nullptr, nullptr, nullptr, {nullptr, nullptr, nullptr, 0, nullptr},")
        self.out("     nullptr, nullptr, 0, nullptr},")
        self.out("};")
        count = len(t.methods) + len(t.properties)
        self.out("Ostra::ManagedMethod* kSlots_%s[%d] = {};" % (sym, max(1, count)))
        self.property_index(t, sym)
        self.dispatcher(t, q, sym)
        if g.stubs:
            self.out("Ostra::ManagedObject* NewStub_%s(Ostra::MoRef* reference," % sym)
            self.out("                     Ostra::StubAdapter* adapter, Ostra::RequestContext* context) {")
            self.out("   return new %s(reference, adapter, context);" % stub_qualified(g, t))
            self.out("}")
        self.out("const Ostra::ManagedDescriptor kManaged_%s{" % sym)
        self.out("    %s, %s, kProperties_%s, kMethods_%s," % (
            self.record(t), self.record(base), sym, sym))
        self.out("    %s, &Invoke_%s, %s, kSlots_%s};" % (
            "&PropertyIndex_%s" % sym if t.properties else "nullptr", sym,
            "&NewStub_%s" % sym if g.stubs else "nullptr", sym))
        self.out("Ostra::Type* Create_%s() {" % sym)
        self.out("   return Ostra::CreateManagedObjectType(kManaged_%s);" % sym)
        self.out("}")
        self.out("} // namespace")
        self.out()
        if g.stubs:
            self.stub_members(t, sym)
        t.create = "Create_%s" % sym

    def stub_members(self, t, sym):
        """Each operation packs its arguments, calls Invoke with its member's slot and checks
        what comes back before it overwrites the caller's out value."""
        stub = stub_qualified(self.gen, t)
        members = [(m, m["parameters"], m["result"], method_signature(m)) for m in t.methods]
        members += [(None, [], p, "%s(%s out)" % (getter_name(p), result_type(p)))
                    for p in t.properties]
        for slot, (m, params, r, signature) in enumerate(members):
            if r is not None and m is None:
                signature = signature.replace(" out)", " returned)")
            self.out("void %s::%s {" % (stub, signature))
            self.out("   Ostra::Arguments arguments(%d);" % len(params))
            for j, p in enumerate(params):
                self.out("   arguments[%d] = %s;" % (j, self.box(p, p.field[:-1])))
            if r is None:
                self.out("   InvokeVoid(kSlots_%s[%d], arguments);" % (sym, slot))
            else:
                self.out("   Pelion::Ref<Ostra::Any> result;")
                self.out("   Invoke(kSlots_%s[%d], arguments, result);" % (sym, slot))
                self.out("   returned = %s;" % self.unbox(r))
            self.out("}")
        self.out()

    def unbox(self, r):
        if r.category == "array":
            return "Ostra::ResultArray<%s>(result.Get())" % r.array_class
        if r.category == "ref":
            return "Ostra::CheckedCast<%s>(result.Get())" % r.value
        if r.category in ("optional", "optbool"):
            return "Ostra::ResultOptional<%s>(result.Get())" % r.value
        return "Ostra::ResultValue<%s>(result.Get())" % r.value

    def property_index(self, t, sym):
        if not t.properties:
            return
        names = self.full_properties(t)
        by_length = {}
        for i, n in enumerate(names):
            by_length.setdefault(len(n), []).append((n, i))
        self.out("// The position in the full property list, by length and then by bytes.")
        self.out("int32_t PropertyIndex_%s(const char* name, size_t length) {" % sym)
        self.out("   switch (length) {")
        for length in sorted(by_length):
            self.out("   case %d:" % length)
            for n, i in by_length[length]:
                self.out("      if (std::memcmp(name, %s, %d) == 0) return %d;" % (
                    c_string(n), length, i))
            self.out("      return -1;")
        self.out("   default: return -1;")
        self.out("   }")
        self.out("}")

    def dispatcher(self, t, q, sym):
        self.out("void Invoke_%s(Ostra::ManagedObject* target, int32_t slot," % sym)
        self.out("                const Ostra::Arguments& arguments, Pelion::Ref<Ostra::Any>& result) {")
        self.out("   auto* self = Ostra::CheckedCast<%s>(target);" % q)
        self.out("   (void)self;")
        self.out("   (void)arguments;")
        self.out("   (void)result;")
        self.out("   switch (slot) {")
        for i, m in enumerate(t.methods):
            self.out("   case %d: {" % i)
            args = []
            for j, p in enumerate(m["parameters"]):
                args.append(self.unpack(p, j))
            r = m["result"]
            if r is not None:
                self.out("      %s value{};" % result_type(r)[:-1])
                args.append("value")
            self.out("      self->%s(%s);" % (method_name(m), ", ".join(args)))
            if r is not None:
                self.out("      result = %s;" % self.box(r, "value"))
            else:
                self.out("      result = nullptr;")
            self.out("      return;")
            self.out("   }")
        for k, p in enumerate(t.properties):
            self.out("   case %d: {" % (len(t.methods) + k))
            self.out("      %s value{};" % result_type(p)[:-1])
            self.out("      self->%s(value);" % getter_name(p))
            self.out("      result = %s;" % self.box(p, "value"))
            self.out("      return;")
            self.out("   }")
        self.out("   default: return;")
        self.out("   }")
        self.out("}")

    def unpack(self, p, j):
        name = c_string(p.name)
        if p.category == "array":
            return "Ostra::ArgumentObject<%s>(arguments, %d)" % (p.array_class, j)
        if p.category == "ref":
            return "Ostra::ArgumentObject<%s>(arguments, %d)" % (p.value, j)
        if p.category in ("optional", "optbool"):
            return "Ostra::ArgumentOptional<%s>(arguments, %d)" % (p.value, j)
        return "Ostra::ArgumentValue<%s>(arguments, %d, %s)" % (p.value, j, name)

    def box(self, p, var):
        if p.category in ("array", "ref"):
            return var
        if p.category in ("optional", "optbool"):
            return "Ostra::BoxOptional(%s)" % var
        return "Ostra::BoxValue(%s)" % var

    # --- registration ----------------------------------------------------------------------
    def registration(self):
        g = self.gen
        d = g.definition
        self.out("namespace {")
        self.out()
        # A unit that joins another package's registration brings no record.
        has_record = False
        if g.register_as == g.package:
            has_record = self.package_record(d)
        self.out("// Creates the types in definition order; each fills its getter's slot.")
        self.out("Ostra::Type** RegisterTypes(int32_t& count) {")
        for t in g.types:
            self.out("   slots[%d] = %s();" % (self.slot_index[t.name], t.create))
        self.out("   count = %d;" % len(g.types))
        self.out("   return slots;")
        self.out("}")
        self.out()
        self.out("const Ostra::TypePackageRegistration kRegistration(%s, %s, &RegisterTypes);" % (
            c_string(g.register_as), "&kPackage" if has_record else "nullptr"))
        self.out()
        self.out("} // namespace")

    def package_record(self, d):
        """Writes the package's record; true when it holds anything."""
        deps = d.get("dependencies", [])
        self.out("const char* const kDependencies[] = {%s};" % ", ".join(
            [c_string(x) for x in deps] + ["nullptr"]))
        versions = d.get("versions", [])
        self.out("const Ostra::VersionRecord kVersions[] = {")
        for v in versions:
            self.out("    {%s, %s, %s, %s, %s, %d, %d}," % (
                c_string(v["name"]), c_string(v.get("namespace", "")), c_string(v.get("id", "")),
                c_string(v.get("taskType", "")), c_string(v.get("fallbackNamespace", "")),
                1 if v.get("namespaceDefault") else 0, 1 if v.get("taskName") else 0))
        self.out("    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},")
        self.out("};")
        pairs = d.get("compatibility", [])
        self.out("const Ostra::CompatibilityPair kPairs[] = {")
        for a, b in pairs:
            self.out("    {%s, %s}," % (c_string(a), c_string(b)))
        self.out("    {nullptr, nullptr},")
        self.out("};")
        self.out("const Ostra::PackageRecord kPackage{kDependencies, %d, kVersions, %d, kPairs, %d};"
                 % (len(deps), len(versions), len(pairs)))
        self.out()
        return bool(versions or deps or pairs)
