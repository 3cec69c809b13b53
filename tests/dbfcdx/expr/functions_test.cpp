// Built-in functions and how their names are matched.
#include <gtest/gtest.h>

#include "dbfcdx/error.h"
#include "fake_record_source.h"

namespace dbfcdx {
namespace {

using testing::FakeRecordSource;
using testing::evalOnce;

struct TextCase {
    const char* text;
    std::string expected;
};

// Evaluates all cases against one blank record. A result of another type ends the list at once,
// because ASSERT_EQ returns from this function; a wrong text is reported and the next case still
// runs.
void expectTexts(std::initializer_list<TextCase> cases) {
    FakeRecordSource rec;
    for (const TextCase& c : cases) {
        Value v = evalOnce(c.text, rec);
        ASSERT_EQ(v.type, ValueType::Character) << c.text;
        EXPECT_EQ(v.str, c.expected) << c.text;
    }
}

// The width defaults to 10 and counts sign, point and decimals. Fit is judged after rounding:
// 99.95 with one decimal becomes 100.0, which fills a width of 5 but turns into stars at 4.
// Likewise -12345 needs six characters, so a width of 5 gives stars.
TEST(Functions, StrWidthsDecimalsAndRounding) {
    expectTexts({
        {"STR(7)", "         7"},
        {"STR(-7.5)", "        -8"},       // half away from zero
        {"STR(2.5,3)", "  3"},
        {"STR(2.675,6,2)", "  2.68"},       // on the shortest decimal form
        {"STR(1.005,5,2)", " 1.01"},
        {"STR(-0.0004,6,3)", " 0.000"},     // no minus on a rounded zero
        {"STR(1234567,6)", "******"},
        {"STR(-12345,5)", "*****"},
        {"STR(99.95,5,1)", "100.0"},
        {"STR(99.95,4,1)", "****"},
        {"STR(3.14159,4,2)", "3.14"},
        {"STR(1,5,-2)", "    1"},
        {"STR(1,0)", ""},
        {"STR(12,2.9)", "12"},              // widths are truncated
    });
}

TEST(Functions, StrWithMoreDecimalsThanTheNumberHas) {
    // 200 decimals run far past the digits of the number itself.
    std::string expected = std::string(48, ' ') + "1.5" + std::string(199, '0');
    // The second case would need 1002 characters for 1000 decimals, so all 300 positions are
    // filled with stars.
    expectTexts({{"STR(1.5,250,200)", expected}, {"STR(1,300,1000)", std::string(300, '*')}});
}

// SUBSTR counts from 1 and treats a start of 0 as 1. A negative start counts from the end, so -2
// in 'abcdef' gives "ef", and -9 stops at the first character. PADC puts the odd blank on the
// right: 'ab' in 5 gets one before and two after. Padding to less than the text's length keeps the
// left part, for PADL too.
TEST(Functions, Text) {
    expectTexts({
        {"UPPER('aBc1\xE9')", "ABC1\xE9"},  {"LOWER('AbC1')", "abc1"},
        {"LEFT('abc',2)", "ab"},            {"LEFT('abc',-1)", ""},      {"LEFT('abc',9)", "abc"},
        {"RIGHT('abc',2)", "bc"},           {"RIGHT('abc',0)", ""},      {"RIGHT('abc',9)", "abc"},
        {"SUBSTR('abcdef',2,3)", "bcd"},    {"SUBSTR('abcdef',5)", "ef"},
        {"SUBSTR('abcdef',0,2)", "ab"},     {"SUBSTR('abcdef',-2)", "ef"},
        {"SUBSTR('abcdef',-9,2)", "ab"},    {"SUBSTR('abc',9)", ""},      {"SUBSTR('abc',2,-1)", ""},
        {"SUBSTR('abc',2,99)", "bc"},
        {"TRIM('  a  ')", "  a"},           {"RTRIM('  a  ')", "  a"},
        {"LTRIM('  a  ')", "a  "},          {"ALLTRIM('  a b  ')", "a b"}, {"ALLTRIM('   ')", ""},
        {"PADL('ab',5)", "   ab"},          {"PADR('ab',5,'*')", "ab***"},
        {"PADC('ab',6)", "  ab  "},         {"PADC('ab',5)", " ab  "},
        {"PADL('abcdef',3)", "abc"},        {"PADR('ab',0)", ""},
        {"PADL(42,5)", "   42"},            {"PADL(2.5,5,'0')", "002.5"},
        {"PADR(CTOD('03/05/24'),10)", "03/05/24  "},
        {"SPACE(3)", "   "},                {"SPACE(-1)", ""},
        {"REPLICATE('ab',3)", "ababab"},    {"REPLICATE('ab',0)", ""},   {"REPLICATE('',9)", ""},
    });
}

// CTOD reads month, day, year and takes slashes or points between them, with leading blanks
// allowed. A text without all three parts, such as '3-5', yields the empty date, which DTOS shows
// as eight blanks and DTOC as blanks around its slashes.
TEST(Functions, Dates) {
    expectTexts({
        {"DTOC(CTOD('3/5/2024'))", "03/05/24"},
        {"DTOC(CTOD('12/31/1999'))", "12/31/99"},
        {"DTOC(CTOD(''))", "  /  /  "},
        {"DTOS(CTOD('12/31/99'))", "19991231"},   // two-digit years are 19xx
        {"DTOS(CTOD('02/29/2024'))", "20240229"},
        {"DTOS(CTOD('02/30/2024'))", "        "}, // impossible: the empty date
        {"DTOS(CTOD('13/01/2024'))", "        "},
        {"DTOS(CTOD('3-5'))", "        "},
        {"DTOS(CTOD('  03.05.2024'))", "20240305"},
        {"IIF(1>2,'a','b')", "b"},
        {"IF(1<2,'a','b')", "a"},
    });
}

// VAL takes the longest leading number and ignores the rest, so '1 2' gives 1 and a text without
// digits gives 0. INT cuts toward zero, while ROUND goes half away from zero: 1250 to -2 decimals
// is 12.5 hundreds, hence 1300.
TEST(Functions, Numbers) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"VAL(' -12.5x')", -12.5}, {"VAL('abc')", 0},   {"VAL('.5')", 0.5}, {"VAL('')", 0},
        {"VAL('-')", 0},           {"VAL('+7')", 7},    {"VAL('3.')", 3},   {"VAL('1 2')", 1},
        {"LEN('abc ')", 4},        {"LEN('')", 0},
        {"ABS(-2)", 2},            {"INT(-2.7)", -2},   {"INT(2.7)", 2},
        {"ROUND(2.675,2)", 2.68},  {"ROUND(-2.5,0)", -3}, {"ROUND(1250,-2)", 1300},
        {"ROUND(1.005,2)", 1.01},  {"ROUND(-0.4,0)", 0},
        {"YEAR({^2024-03-05})", 2024}, {"MONTH({^2024-03-05})", 3}, {"DAY({^2024-03-05})", 5},
        {"YEAR(CTOD(''))", 0},     {"DAY(fdataref)", 5},
        {"RECNO()", 42},
    };
    FakeRecordSource rec;
    rec.setRecNo(42);
    // A timestamp rather than a date, so the DAY(fdataref) case shows that the date functions
    // accept both kinds.
    rec.set("fdataref", Value::ofTimestamp(makeTimestamp(makeDate(2024, 3, 5), 14, 5, 12, 0)));
    for (const auto& c : cases) {
        Value v = evalOnce(c.text, rec);
        ASSERT_EQ(v.type, ValueType::Numeric) << c.text;
        EXPECT_DOUBLE_EQ(v.num, c.expected) << c.text;
    }
}

// The fields are left unset, so mdata, fdataref and nome test the blank value of their types. A
// character value made of blanks alone counts as empty; one with a leading blank and a letter
// doesn't.
TEST(Functions, EmptyAndDeleted) {
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"EMPTY('  ')", true},   {"EMPTY('')", true},    {"EMPTY(' a')", false},
        {"EMPTY(0)", true},      {"EMPTY(0.1)", false},  {"EMPTY(CTOD(''))", true},
        {"EMPTY(mdata)", true},  {"EMPTY(fdataref)", true}, {"EMPTY(.F.)", true},
        {"EMPTY(.T.)", false},   {"EMPTY(nome)", true},  {"DELETED()", false},
    };
    FakeRecordSource rec;
    for (const auto& c : cases) EXPECT_EQ(evalOnce(c.text, rec).log, c.expected) << c.text;
    // Set only after the loop, whose last case expects DELETED() to be false.
    rec.setDeleted(true);
    EXPECT_TRUE(evalOnce("deleted()", rec).log);
}

// The DTOS case also shows the century rule: '3/5/24' is 1924, which DTOC's two-digit year would
// hide.
TEST(Functions, NamesAnyCaseAndUniqueAbbreviationsOfFourLetters) {
    expectTexts({
        {"subs('abc',2)", "bc"},      {"ALLT(' a ')", "a"},       {"repl('x',2)", "xx"},
        {"RTRI('a ')", "a"},          {"Dtoc(CTOD('3/5/24'))", "03/05/24"},
        {"dtos(ctod('3/5/24'))", "19240305"},
        {"IIF(DELE(),'d','n')", "n"}, {"padl('a',2)", " a"},      {"StR(1,1)", "1"},
    });
    FakeRecordSource rec;
    // UPP, DTO, PAD and TRI have only three letters. SUBSTRING and ALLTRIMX begin with a full
    // function name but go on past it, which doesn't match either.
    for (const char* text : {"UPP('a')", "DTO(mdata)", "PAD('a',2)", "SUBSTRING('abc',2)", "ALLTRIMX('a')",
                             "TRI('a')"}) {
        try {
            evalOnce(text, rec);
            // Reached only when evalOnce didn't throw; the message names the text that was wrongly
            // accepted.
            ADD_FAILURE() << text << " compiled";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.code, 1001) << text;
            EXPECT_EQ(e.description, "Undefined function") << text;
        }
    }
}

}  // namespace
}  // namespace dbfcdx
