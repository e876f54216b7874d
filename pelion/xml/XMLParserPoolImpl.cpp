// The parser pool: idle document-building parsers lent out in the order they came back.
#include "pelion/xml/XMLParserPool.h"

#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/MutexLocker.h"

#include <list>

namespace Pelion::Xml {

namespace {

class XMLParserPoolImpl : public virtual XMLParserPool, public System::LockableObjectImpl {
public:
   void GetParser(Ref<ParserLease>& out) override {
      Ref<XMLParser> parser;
      {
         System::MutexLocker lock(this);
         if (!freeList.empty()) {
            parser = std::move(freeList.front());
            freeList.pop_front();
         }
      }
      // Made outside the lock: building a handler reads the configuration.
      if (!parser) {
         Ref<XMLHandler> handler;
         CreateXMLDocHandler(handler);
         CreateXMLParser(handler.Get(), parser);
      }
      out = new ParserLease(parser.Get(), this);
   }

   void ReturnParser(XMLParser* parser) override {
      System::MutexLocker lock(this);
      freeList.emplace_back(parser);
   }

private:
   std::list<Ref<XMLParser>> freeList;
};

} // namespace

void CreateXMLParserPool(Ref<XMLParserPool>& out) {
   out = new XMLParserPoolImpl();
}

} // namespace Pelion::Xml
