// Lending parsers: reuse order, lifetime of leases, and borrowing from many threads.
#include "pelion/xml/Document.h"
#include "pelion/xml/XMLParserPool.h"
#include "pelion/xml/test/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Pelion::Xml {
namespace {

// Exercises the parser pool through its public interface: which idle parser is lent next, whether
// a lease alone keeps its parser usable, and whether many threads can borrow at once. A parser
// goes back when its lease loses its last reference, so the tests steer the pool by setting leases
// to null or letting them leave scope.
TEST(XMLParserPoolImpl, LendsTheParserReturnedLongestAgo) {
   Ref<XMLParserPool> pool;
   CreateXMLParserPool(pool);
   Ref<XMLParserPool::ParserLease> first, second;
   pool->GetParser(first);
   pool->GetParser(second);
   XMLParser* a = first->parser.Get();
   XMLParser* b = second->parser.Get();
   EXPECT_NE(a, b);

   // The order of these two releases is what the test measures: a goes back before b, so a is lent
   // next. A last-in, first-out pool would lend b.
   first = nullptr;
   second = nullptr;
   Ref<XMLParserPool::ParserLease> next;
   pool->GetParser(next);
   EXPECT_EQ(next->parser.Get(), a);
   Ref<XMLParserPool::ParserLease> after;
   pool->GetParser(after);
   EXPECT_EQ(after->parser.Get(), b);
}

TEST(XMLParserPoolImpl, LeaseKeepsItsPoolAndParsesWithIt) {
   Ref<XMLParserPool::ParserLease> lease;
   {
      Ref<XMLParserPool> pool;
      CreateXMLParserPool(pool);
      // The lease outlives the only other reference to the pool, which ends at the closing brace.
      pool->GetParser(lease);
   }
   Ref<Object> result;
   lease->parser->ParseString("<r>t</r>", result);
   EXPECT_EQ(TestSupport::Compact(*TestSupport::ToDocument(result)), "<r>t</r>");
   lease = nullptr;
}

TEST(XMLParserPoolImpl, ServesManyThreadsAtOnce) {
   Ref<XMLParserPool> pool;
   CreateXMLParserPool(pool);
   constexpr int kThreads = 8;
   constexpr int kRounds = 200;
   std::atomic<int> wrong{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&pool, &wrong, t] {
         const std::string text = "<t n='" + std::to_string(t) + "'/>";
         for (int i = 0; i < kRounds; ++i) {
            Ref<XMLParserPool::ParserLease> lease;
            pool->GetParser(lease);
            Ref<Object> result;
            lease->parser->ParseString(text, true, result);
            // Each thread parses its own number, so a result mixed up between threads shows as a
            // different n.
            if (TestSupport::Compact(*TestSupport::ToDocument(result)) !=
                "<t n=\"" + std::to_string(t) + "\"/>") {
               ++wrong;
            }
         }
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace Pelion::Xml
