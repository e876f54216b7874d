// A pool that lends document-building parsers to any number of threads.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/xml/XMLParser.h"

namespace Pelion::Xml {

// Lends the idle parser returned longest ago, or a new one when none is idle; keeps every
// returned parser until the pool goes. Thread safe.
class XMLParserPool : public virtual Object {
public:
   // Holds a lent parser and its pool; giving up the lease returns the parser.
   class ParserLease : public virtual ObjectImpl {
   public:
      ParserLease(XMLParser* parser, XMLParserPool* pool) : parser(parser), pool(pool) {}

      const Ref<XMLParser> parser;

   protected:
      ~ParserLease() override { pool->ReturnParser(parser.Get()); }

   private:
      const Ref<XMLParserPool> pool;
   };

   // A failure to create a parser (a bad limit in the configuration) propagates.
   virtual void GetParser(Ref<ParserLease>& out) = 0;
   virtual void ReturnParser(XMLParser* parser) = 0;

protected:
   ~XMLParserPool() override = default;
};

// An empty pool; its parsers build documents with CreateXMLDocHandler's defaults.
void CreateXMLParserPool(Ref<XMLParserPool>& out);

} // namespace Pelion::Xml
