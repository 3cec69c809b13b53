// Evaluating the program's texts allocates nothing once warmed up.
//
// This executable replaces the global operator new to count allocations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "fake_record_source.h"

namespace {
std::atomic<long> g_allocations{0};
}

// GCC pairs the malloc inside the replaced operator new with the free inside
// the replaced delete once both are inlined, and warns of a mismatch that
// the replacement makes correct.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace dbfcdx {
namespace {

TEST(Allocation, ProgramTextsEvaluateWithoutAllocating) {
    testing::FakeRecordSource rec;
    const char* texts[] = {
        "str(pcod,6)+mfges+dtos(mData)",
        "Str(pcod,6)+str(fLoja,4)",
        "mFgEs$\"SE\".AND.mQuant>0.AND.(mTipoVen=\"B\".OR.(mTipoVen<>\"C\".AND.fNumPed>0.AND.mfNum<>0)).AND.!deleted()",
        // The texts above fit the strings' inline buffers; this one needs their heap capacity.
        "UPPER(nome)+PADR(ALLTRIM(nome),20)+STR(mquant,12,3)+DTOS(mdata)+SUBSTR(nome,2)-LEFT(nome,3)",
    };
    std::vector<std::unique_ptr<Expression>> compiled;
    for (const char* t : texts) compiled.push_back(Expression::compile(t, rec));

    // Records that take every branch of the filter, with an empty date among them.
    rec.setNumber("pcod", 7); rec.setChars("mfges", "S"); rec.setNumber("mquant", 1);
    rec.setChars("mtipoven", "X"); rec.setNumber("fnumped", 1); rec.setNumber("mfnum", 1);
    rec.setDate("mdata", 2024, 3, 5); rec.setChars("nome", "joao silva");
    rec.newRow();
    rec.setNumber("pcod", 1234567); rec.setChars("mfges", "E"); rec.setNumber("mquant", 2);
    rec.setChars("mtipoven", "B"); rec.setChars("nome", "ana       ");
    rec.newRow();
    rec.setChars("mfges", "S"); rec.setNumber("mquant", 3); rec.setChars("mtipoven", "C");
    rec.setDeleted(true);
    const size_t rows = 3;

    auto evaluateAll = [&] {
        int passed = 0;
        for (size_t r = 0; r < rows; ++r) {
            rec.select(r);
            compiled[0]->evaluate();
            compiled[1]->evaluate();
            compiled[3]->evaluate();
            passed += compiled[2]->evaluateLogical() ? 1 : 0;
        }
        return passed;
    };
    int expectedPasses = evaluateAll();  // warm-up: results grow to their size
    EXPECT_EQ(expectedPasses, 2);
    long before = g_allocations.load();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(evaluateAll(), expectedPasses);
    EXPECT_EQ(g_allocations.load() - before, 0);
}

}  // namespace
}  // namespace dbfcdx
