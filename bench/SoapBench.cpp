// A data object of about 1,000 fields (nested, with arrays) written as SOAP text and read back
// from it, against expat parsing the same text with empty handlers (the read's floor).
#include "ostra/Array.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/SoapVisitor.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/XMLParserPool.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>

namespace {

using Ostra::KeyAnyValue;
using Ostra::LocalizableMessage;
using Pelion::Ref;

Ref<KeyAnyValue> Arg(const std::string& key, Ostra::Any* value) {
   Ref<KeyAnyValue> arg(new KeyAnyValue());
   arg->SetKey(key);
   arg->SetValue(value);
   return arg;
}

// 260 arguments cycling through five shapes of 2, 2, 2, 5 and 8 fields: 990 fields, plus the
// root's own.
Ref<LocalizableMessage> MakeValue() {
   Ostra::InitTypes();
   Ref<LocalizableMessage> root(new LocalizableMessage());
   root->SetKey("com.zembla.brl.HA.bench");
   root->SetMessage("a message with <markup> & entities");
   for (int i = 0; i < 260; ++i) {
      std::string key = "arg" + std::to_string(i);
      Ref<Ostra::Any> value;
      switch (i % 5) {
      case 0:
         value = Ostra::Primitive<std::string>::Create("value number " + std::to_string(i));
         break;
      case 1:
         value = Ostra::Primitive<int>::Create(i * 7919);
         break;
      case 2:
         value = Ostra::Primitive<double>::Create(i * 0.25);
         break;
      case 3:
         value = new Ostra::Array<std::string>({"alpha", "beta", "gamma"});
         break;
      default: {
         Ref<LocalizableMessage> nested(new LocalizableMessage());
         nested->SetKey("nested." + key);
         nested->SetMessage("nested message");
         nested->GetArg()->Append(Arg("x", Ostra::Primitive<int>::Create(1).Get()).Get());
         nested->GetArg()->Append(Arg("y", Ostra::Primitive<int>::Create(2).Get()).Get());
         value = nested.Get();
         break;
      }
      }
      root->GetArg()->Append(Arg(key, value.Get()).Get());
   }
   return root;
}

const Ostra::Version* BenchVersion() {
   return Ostra::GetVersion("nalva.version.version2");
}

void BM_SoapWrite(benchmark::State& state) {
   Ref<LocalizableMessage> value = MakeValue();
   size_t bytes = 0;
   for (auto _ : state) {
      std::string text = Ostra::SoapSerializeToString(value.Get(), 1 << 17, BenchVersion());
      bytes = text.size();
      benchmark::DoNotOptimize(text.data());
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
   state.counters["textBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SoapWrite);

void BM_SoapRead(benchmark::State& state) {
   Ref<LocalizableMessage> value = MakeValue();
   std::string text = Ostra::SoapSerializeToString(value.Get(), BenchVersion());
   Ref<Pelion::Xml::XMLParserPool> pool = Ostra::GetXmlParserPool();
   for (auto _ : state) {
      Ref<Pelion::Xml::XMLParserPool::ParserLease> lease;
      pool->GetParser(lease);
      Ref<Pelion::Object> result;
      lease->parser->ParseString(text, result);
      auto* doc = dynamic_cast<Pelion::Xml::Document*>(result.Get());
      Ref<Ostra::Any> back;
      Ostra::SoapDeserialize(BenchVersion(), doc->GetRootElement(), nullptr, true, nullptr, back);
      benchmark::DoNotOptimize(back.Get());
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SoapRead);

// The DOM build alone: the part of the read that the core's parser does.
void BM_DomParseAlone(benchmark::State& state) {
   std::string text = Ostra::SoapSerializeToString(MakeValue().Get(), BenchVersion());
   Ref<Pelion::Xml::XMLParserPool> pool = Ostra::GetXmlParserPool();
   for (auto _ : state) {
      Ref<Pelion::Xml::XMLParserPool::ParserLease> lease;
      pool->GetParser(lease);
      Ref<Pelion::Object> result;
      lease->parser->ParseString(text, result);
      benchmark::DoNotOptimize(result.Get());
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DomParseAlone);

void XMLCALL OnStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL OnEnd(void*, const XML_Char*) {}
void XMLCALL OnText(void*, const XML_Char*, int) {}

void BM_ExpatAlone(benchmark::State& state) {
   std::string text = Ostra::SoapSerializeToString(MakeValue().Get(), BenchVersion());
   XML_Parser parser = XML_ParserCreate(nullptr);
   for (auto _ : state) {
      XML_ParserReset(parser, nullptr);
      XML_SetElementHandler(parser, OnStart, OnEnd);
      XML_SetCharacterDataHandler(parser, OnText);
      if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) {
         state.SkipWithError("expat failed");
         break;
      }
   }
   XML_ParserFree(parser);
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpatAlone);

} // namespace
