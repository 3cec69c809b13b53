// Compile and evaluation errors, limits, and arbitrary input.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "dbfcdx/error.h"
#include "fake_record_source.h"

namespace dbfcdx {
namespace {

using testing::FakeAliases;
using testing::FakeRecordSource;

// One text and what the RuntimeError it raises must carry. The subsystem has no field here because
// expectError demands "BASE" for each case.
struct ErrorCase {
    const char* text;
    int code;
    const char* description;
    std::string operand;
};

// Compiles the text against a fresh record and, if that succeeds, evaluates it. With atCompile
// true, a text that compiles stops at ASSERT_FALSE, so evaluate() is not reached. That macro
// returns from the function it stands in, which is why this helper must return void; the caller's
// loop then goes on with its next case.
void expectError(const ErrorCase& c, bool atCompile) {
    FakeRecordSource rec;
    try {
        auto e = Expression::compile(c.text, rec);
        ASSERT_FALSE(atCompile) << c.text << ": compiled";
        e->evaluate();
        // Reached only when both calls returned normally.
        ADD_FAILURE() << c.text << ": no error";
    } catch (const RuntimeError& e) {
        // EXPECT rather than ASSERT, so one wrong field still lets the others be compared and
        // shown.
        EXPECT_EQ(e.subsystem, "BASE") << c.text;
        EXPECT_EQ(e.code, c.code) << c.text;
        EXPECT_EQ(e.description, c.description) << c.text;
        EXPECT_EQ(e.operand, c.operand) << c.text;
    }
}

// Positions count from 1, and an error at the end of the text lies one past its last character:
// "pcod +" has 6 characters and fails at 7, "str(pcod,6" has 10 and fails at 11. An unterminated
// string or date is reported where it opens, and a wrong argument count where the function's name
// starts. The message quotes the text as typed but gives unresolved names in upper case. Those
// names have codes of their own, while the other cases share 1449.
TEST(CompileErrors, NameTheTextPositionAndWhat) {
    const ErrorCase cases[] = {
        {"pcod +", 1449, "Syntax error", "'pcod +' at position 7: unexpected end of expression"},
        {"str(pcod,6", 1449, "Syntax error", "'str(pcod,6' at position 11: unexpected end of expression, ')' expected"},
        {"(1))", 1449, "Syntax error", "'(1))' at position 4: unexpected ')'"},
        {"pcod ? 1", 1449, "Syntax error", "'pcod ? 1' at position 6: unexpected character"},
        {"'abc", 1449, "Syntax error", "''abc' at position 1: unterminated string"},
        {"[abc", 1449, "Syntax error", "'[abc' at position 1: unterminated string"},
        {"1 + {^2024-02-30}", 1449, "Syntax error", "'1 + {^2024-02-30}' at position 5: invalid date"},
        {"{^2024-03-05", 1449, "Syntax error", "'{^2024-03-05' at position 1: unterminated date"},
        {".X.", 1449, "Syntax error", "'.X.' at position 1: unknown operator"},
        {"pcod .AND", 1449, "Syntax error", "'pcod .AND' at position 6: unexpected '.'"},
        {"", 1449, "Syntax error", "'' at position 1: empty expression"},
        {"   ", 1449, "Syntax error", "'   ' at position 4: empty expression"},
        {"pcod pcod", 1449, "Syntax error", "'pcod pcod' at position 6: unexpected 'pcod'"},
        {"str()", 1449, "Syntax error", "'str()' at position 1: STR takes 1 to 3 arguments"},
        {"str(1,2,3,4)", 1449, "Syntax error", "'str(1,2,3,4)' at position 1: STR takes 1 to 3 arguments"},
        {"deleted(1)", 1449, "Syntax error", "'deleted(1)' at position 1: DELETED takes no arguments"},
        {"x->", 1449, "Syntax error", "'x->' at position 4: unexpected end of expression, field name expected"},
        {"mquantx>0", 1003, "Variable does not exist", "MQUANTX in 'mquantx>0' at position 1"},
        {"1 + deleted", 1003, "Variable does not exist", "DELETED in '1 + deleted' at position 5"},
        {"foo(1)", 1001, "Undefined function", "FOO in 'foo(1)' at position 1"},
        {"nosuch->pcod", 1002, "Alias does not exist", "NOSUCH in 'nosuch->pcod' at position 1"},
    };
    // True: each of these must be refused by compile() itself.
    for (const ErrorCase& c : cases) expectError(c, true);
}

// The operand here is only the operator or function, with no position. The code tells apart
// operators that look alike: unary minus gives 1080 and binary minus 1082, both with "-", while =
// gives 1071 and == gives 1070. "!" is reported as .NOT. whichever way it was typed. In the last
// case the left side's type is still open, yet 'x' can't be a factor, so the text is refused
// without evaluating it.
TEST(CompileErrors, OperandTypesKnownAtCompileTime) {
    const ErrorCase cases[] = {
        {"pcod + mfges", 1081, "Argument error", "+"},
        {"mfges - 1", 1082, "Argument error", "-"},
        {"mdata * 2", 1083, "Argument error", "*"},
        {"mdata + mdata", 1081, "Argument error", "+"},
        {"pcod = 'a'", 1071, "Argument error", "="},
        {"pcod == mdata", 1070, "Argument error", "=="},
        {"mfges < 1", 1073, "Argument error", "<"},
        {"!pcod", 1077, "Argument error", ".NOT."},
        {"1 = !.T.", 1071, "Argument error", "="},
        {"-mfges", 1080, "Argument error", "-"},
        {"pcod $ 'a'", 1109, "Argument error", "$"},
        {".T. .AND. 1", 1078, "Argument error", ".AND."},
        {"pcod .OR. .T.", 1079, "Argument error", ".OR."},
        {"str('a')", 1099, "Argument error", "STR"},
        {"substr('a', 'b')", 1110, "Argument error", "SUBSTR"},
        {"dtos(1)", 1120, "Argument error", "DTOS"},
        {"iif(1, 2, 3)", 1066, "Argument error", "IIF"},
        {"IIF(ativo,1,'a') * 'x'", 1083, "Argument error", "*"},
    };
    for (const ErrorCase& c : cases) expectError(c, true);
}

// IIF with branches of different types leaves its type open until it runs. On the fresh record
// ativo is .F., so the second branch is taken: IIF(ativo,1,'a') + 1 becomes 'a' + 1 and raises
// 1081. The UPPER case swaps the branches so that it receives the number. The overflow cases fix
// the length limit: SPACE(65535) is still accepted, and joining one more character makes 65536 and
// fails, with the joining operator as operand.
TEST(EvaluationErrors, TypesKnownOnlyWhenEvaluated) {
    const ErrorCase cases[] = {
        {"IIF(ativo,1,'a') + 1", 1081, "Argument error", "+"},
        {"IIF(ativo,1,'a') - 1", 1082, "Argument error", "-"},
        {"IIF(ativo,1,'a') = 1", 1071, "Argument error", "="},
        {"UPPER(IIF(ativo,'a',1))", 1102, "Argument error", "UPPER"},
        {"-IIF(ativo,1,'a')", 1080, "Argument error", "-"},
        {"REPLICATE('ab', 40000)", 1209, "String overflow", "REPLICATE"},
        {"SPACE(65535) + 'a'", 1209, "String overflow", "+"},
        {"SPACE(65535) - 'a'", 1209, "String overflow", "-"},
        {"STR(1, 70000)", 1209, "String overflow", "STR"},
        {"PADL('a', 1000000000)", 1209, "String overflow", "PADL"},
    };
    for (const ErrorCase& c : cases) expectError(c, false);
}

// Both depth and length are bounded: parentheses, unary operators and nested calls on one side,
// flat chains of + on the other. A refusal has to arrive as a RuntimeError from compile().
TEST(Limits, DeepNestingAndLongChainsAreRefused) {
    FakeRecordSource rec;
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // Moderate nesting compiles and evaluates.
    EXPECT_EQ(Expression::compile(repeat("(", 50) + "1" + repeat(")", 50), rec)->evaluate().num, 1);
    // 200 additions of 1 to the first 1 give 201, so a chain of this length must stay below the
    // limit.
    EXPECT_EQ(Expression::compile("1" + repeat("+1", 200), rec)->evaluate().num, 201);
    // The str( text is never closed, so the limit must strike before the parser reaches the end
    // and reports a missing argument or parenthesis instead.
    for (const std::string& text : {repeat("(", 100000) + "1" + repeat(")", 100000), repeat("-", 100000) + "1",
                                    repeat("!", 100000) + ".T.", repeat("str(", 100000),
                                    "1" + repeat("+1", 100000), repeat("'a'+", 100000) + "'a'"}) {
        try {
            Expression::compile(text, rec);
            // Only the start is printed, because these texts run to 100,000 characters and more.
            ADD_FAILURE() << "compiled: " << text.substr(0, 20);
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.code, 1449);
            // Code 1449 is shared with ordinary syntax errors, so the word "too" in the operand is
            // what shows that a limit was hit. None of the texts contains that word itself.
            EXPECT_NE(e.operand.find("too"), std::string::npos) << e.operand.substr(e.operand.size() - 40);
        }
    }
}

// Arbitrary bytes and mutations of real texts either compile or raise
// RuntimeError; compiled ones evaluate or raise RuntimeError. Anything else
// (another exception, a crash under the sanitizers) is a fault.
TEST(Fuzz, AnyInputCompilesOrRaisesRuntimeError) {
    const std::string seeds[] = {
        "mFgEs$\"SE\".AND.mQuant>0.AND.(mTipoVen=\"B\".OR.(mTipoVen<>\"C\".AND.fNumPed>0.AND.mfNum<>0)).AND.!deleted()",
        "str(pcod,6)+mfges+dtos(mData)",
        "Str(pcod,6)+str(fLoja,4)",
        "IIF(ativo, PADC(nome, 20, '*'), SUBSTR(nome, -3, 2)) + TTOS(fdataref + 1.5)",
        "ROUND(VAL(LTRIM(STR(mquant, 12, 4))), -2) % 7 / (pcod - 3) * {^2024-03-05} - mdata",
        "se_prdlj->pcod == field->pcod .or. EMPTY(REPLICATE(' ', 3)) .and. year(ctod('02/29/24')) > 0",
    };
    // Fragments that are legal or broken depending on where they land, with numbers beyond the
    // range of a double and of a 64-bit integer. The null byte is built with a count because the
    // literal "\0" would convert to an empty string.
    const std::string pieces[] = {"(", ")", ",", "'", "\"", "[", "]", "{", "}", "{^", ".", ".T.", ".AND.",
                                  ".OR.", "!", "->", "-", "+", "*", "/", "%", "$", "=", "==", "<>", "<",
                                  ">=", "1e999", "99999999999999999999", "0.5", "pcod", "mdata", "nome",
                                  "STR(", "SUBSTR(", "IIF(", "SPACE(", "REPLICATE(", "PADL(", "ROUND(",
                                  "CTOD(", "DTOS(", "deleted()", " ", std::string(1, '\0'), "\xff"};
    FakeRecordSource rec;
    rec.setNumber("pcod", 12);
    rec.setChars("nome", "JOAO");
    rec.setDate("mdata", 2024, 3, 5);
    FakeRecordSource other;
    FakeAliases aliases;
    // Without this alias the seed that reads se_prdlj->pcod would fail at compile time in each
    // round.
    aliases.add("se_prdlj", other);
    // The fixed seed makes each run produce the same texts, so a failure can be repeated.
    std::mt19937 rng(20240305);
    // Returns 0 to n - 1; n must not be 0. Calls that pass a text's size add 1, which covers a
    // text already cut to nothing.
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    int compiled = 0;
    for (int round = 0; round < 30000; ++round) {
        std::string text = seeds[pick(std::size(seeds))];
        int edits = 1 + int(pick(4));
        for (int k = 0; k < edits; ++k) {
            // May equal text.size(). Inserting and cutting accept that position, while the erasing
            // and overwriting cases check for it first.
            size_t at = pick(text.size() + 1);
            switch (pick(4)) {
                case 0: text.insert(at, pieces[pick(std::size(pieces))]); break;
                case 1: if (at < text.size()) text.erase(at, 1 + pick(6)); break;
                case 2: if (at < text.size()) text[at] = char(rng()); break;
                default: text = text.substr(0, at); break;
            }
        }
        // Every fifth round drops the mutated seed and joins 0 to 39 pieces instead, so an empty
        // text can occur too.
        if (round % 5 == 0) {  // sometimes pure noise
            text.clear();
            for (size_t n = pick(40); n > 0; --n) text += pieces[pick(std::size(pieces))];
        }
        try {
            auto e = Expression::compile(text, rec, &aliases);
            ++compiled;
            e->evaluate();
            // The second call runs on whatever state the first one left in the compiled
            // expression. It is skipped if the first raises.
            e->evaluate();
        } catch (const RuntimeError&) {
        } catch (const std::exception& ex) {
            // RuntimeError is taken by the empty handler above, so only other standard exceptions
            // arrive here. FAIL ends the test at the first one and prints the text that caused it.
            FAIL() << "'" << text << "' raised " << ex.what();
        }
    }
    EXPECT_GT(compiled, 100);  // the mutations reach evaluation, not only the lexer
}

}  // namespace
}  // namespace dbfcdx
