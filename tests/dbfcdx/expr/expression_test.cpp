// The program's key and filter texts, operators, comparison rules and binding.
#include <gtest/gtest.h>

#include "dbfcdx/error.h"
#include "fake_record_source.h"

namespace dbfcdx {
namespace {

using testing::FakeAliases;
using testing::FakeRecordSource;
using testing::evalOnce;

// Always 10 characters, 6 for the code and 4 for the store. The capitals differ from the
// lower-case names the tests set, because field names match in either case.
const char kBalanceKey[] = "Str(pcod,6)+str(fLoja,4)";
// 6 characters of code, 1 of direction and 8 of date make 15.
const char kMovementKey[] = "str(pcod,6)+mfges+dtos(mData)";
// Passes a record whose direction is S or E and whose quantity is above 0, if it isn't deleted.
// Kind B needs nothing more; a kind other than C also needs an order number above 0 and a document
// number that isn't 0.
const char kMovementFilter[] =
    "mFgEs$\"SE\".AND.mQuant>0.AND.(mTipoVen=\"B\".OR.(mTipoVen<>\"C\".AND.fNumPed>0.AND.mfNum<>0)).AND.!deleted()";

// The key is compiled once and evaluated after each change, so it must read the record's current
// values. 7 in a width of 6 becomes five spaces and the digit; 1234567 has seven digits and
// becomes six stars, which keeps the store at the same offset.
TEST(ProgramTexts, BalanceKeyRightAlignsCodeAndStoreAndStarsOverflow) {
    FakeRecordSource rec;
    auto key = Expression::compile(kBalanceKey, rec);
    EXPECT_EQ(key->resultType(), ValueType::Character);
    EXPECT_EQ(key->text(), kBalanceKey);
    rec.setNumber("pcod", 7);
    rec.setNumber("floja", 2);
    EXPECT_EQ(key->evaluate().str, "     7   2");
    rec.setNumber("pcod", 1234567);
    EXPECT_EQ(key->evaluate().str, "******   2");
    rec.blank();
    EXPECT_EQ(key->evaluate().str, "     0   0");
}

// The key keeps its 15 bytes whatever the record holds: a blank direction is one space and an
// empty date is eight.
TEST(ProgramTexts, MovementKeyJoinsCodeDirectionAndDate) {
    FakeRecordSource rec;
    auto key = Expression::compile(kMovementKey, rec);
    EXPECT_EQ(key->resultType(), ValueType::Character);
    EXPECT_EQ(key->evaluate().str, "     0 " + std::string(8, ' '));  // blank record: 15 bytes
    rec.setNumber("pcod", 12);
    rec.setChars("mfges", "E");
    rec.setDate("mdata", 2024, 3, 5);
    EXPECT_EQ(key->evaluate().str, "    12E20240305");
    rec.set("mdata", Value::ofDate(Date{}));
    EXPECT_EQ(key->evaluate().str, "    12E        ");
}

// The values for one record, in the order the initializers below list them, and whether the filter
// lets it through.
struct FilterCase {
    const char* direction;
    double quantity;
    const char* kind;
    double orderNumber;
    double documentNumber;
    bool deleted;
    bool passes;
};

// Many rows differ from the passing S, 5, X, 1, 1 row in one or two values, so a failing row
// points at one condition. With kind B the .OR. is already decided, so order and document 0 still
// pass. The two numbers are tested differently: order -2 fails the > 0 test, while document -2
// passes the <> 0 test.
TEST(ProgramTexts, MovementFilter) {
    const FilterCase cases[] = {
        {"S", 5, "X", 1, 1, false, true},     // ordinary exit
        {"E", 5, "X", 1, 1, false, true},     // ordinary entry
        {"X", 5, "X", 1, 1, false, false},    // other direction
        {" ", 5, "X", 1, 1, false, false},    // blank direction
        {"S", 0, "X", 1, 1, false, false},    // no quantity
        {"S", -3, "X", 1, 1, false, false},   // negative quantity
        {"S", 0.001, "X", 1, 1, false, true}, // a fraction is above 0
        {"S", 5, "B", 0, 0, false, true},     // adjustment without order and document
        {"E", 5, "B", -1, 0, false, true},
        {"S", 5, "C", 1, 1, false, false},    // excluded kind
        {"S", 5, "X", 1, 1, true, false},     // deleted
        {"S", 5, "B", 1, 1, true, false},     // deleted adjustment
        {"S", 5, "6", 0, 1, false, false},    // no order number
        {"S", 5, "6", -2, 1, false, false},   // negative order number
        {"S", 5, "X", 5, 0, false, false},    // no document number
        {"S", 5, "6", 1, -2, false, true},    // negative document number is not 0
        {"S", 5, " ", 1, 1, false, true},     // blank kind is not "C"
    };
    FakeRecordSource rec;
    auto filter = Expression::compile(kMovementFilter, rec);
    EXPECT_EQ(filter->resultType(), ValueType::Logical);
    for (const FilterCase& c : cases) {
        // Clears the previous row's values. The deleted mark is set for each row, false included,
        // so no row depends on the one before it.
        rec.blank();
        rec.setChars("mfges", c.direction);
        rec.setNumber("mquant", c.quantity);
        rec.setChars("mtipoven", c.kind);
        rec.setNumber("fnumped", c.orderNumber);
        rec.setNumber("mfnum", c.documentNumber);
        rec.setDeleted(c.deleted);
        EXPECT_EQ(filter->evaluateLogical(), c.passes)
            << c.direction << " " << c.quantity << " " << c.kind << " " << c.orderNumber << " "
            << c.documentNumber << " deleted " << c.deleted;
    }
}

// A text and the logical value it must give, shared by the comparison and operator tests.
struct LogicalCase {
    const char* text;
    bool expected;
};

// = compares only up to the length of its right operand: 'ABC' = 'AB' holds, 'AB' = 'ABC' doesn't,
// and an empty right side matches any text. <> is the opposite of =, so 'ABC' <> 'AB' is false. ==
// also wants equal lengths, trailing spaces included. The ordering operators follow the rule of =,
// so 'ABC' is neither below nor above 'AB', and both >= and <= hold.
TEST(Comparison, CharacterRulesWithExactMatchingOff) {
    const LogicalCase cases[] = {
        {"'ABC' = 'AB'", true},   {"'AB' = 'ABC'", false},  {"'ABC' = ''", true},
        {"'' = ''", true},        {"'' = 'A'", false},      {"'abc' = 'ABC'", false},
        {"'A ' = 'A'", true},     {"'A' = 'A '", false},    {"'ABC' = 'ABC'", true},
        {"'ABC' == 'AB'", false}, {"'A ' == 'A'", false},   {"'ABC' == 'ABC'", true},
        {"'' == ''", true},
        {"'ABC' <> 'AB'", false}, {"'AB' <> 'ABC'", true},  {"'ABC' # 'X'", true},
        {"'ABC' != 'A'", false},
        {"'AB' < 'ABC'", true},   {"'ABC' < 'AB'", false},  {"'ABC' > 'AB'", false},
        {"'ABC' >= 'AB'", true},  {"'ABC' <= 'AB'", true},  {"'ABD' > 'ABC'", true},
        {"'B' > 'ABC'", true},    {"'a' > 'Z'", true},
        {"'\xE9' > 'z'", true},   // bytes compare unsigned
        {"nome = 'JO'", true},    {"nome = 'JOAO      X'", false}, {"nome == 'JOAO'", false},
    };
    FakeRecordSource rec;
    // Ten characters with the padding, which == counts: nome == 'JOAO' is false.
    rec.setChars("nome", "JOAO      ");
    for (const LogicalCase& c : cases) {
        Value v = evalOnce(c.text, rec);
        // ASSERT, so a result of another type ends the test before log is read.
        ASSERT_EQ(v.type, ValueType::Logical) << c.text;
        EXPECT_EQ(v.log, c.expected) << c.text;
    }
}

// Several cases fix precedence. .not. 1 = 2 negates the whole comparison, but ! 1 = 1 .OR. .T.
// negates only 1 = 1 and is then true through .T.; negating everything would give false. An empty
// string is not found by $, although = matches one on its right.
TEST(Operators, LogicalResults) {
    const LogicalCase cases[] = {
        {".T..AND..N.", false},       {".t. .or. .f.", true},     {".y.", true},
        {"!.F.", true},               {".not. 1 = 2", true},      {"! 1 = 1 .OR. .T.", true},
        {"1 < 2 .AND. 2 <= 2", true}, {"3 >= 4", false},          {"-1 < 0", true},
        {"'E' $ 'SE'", true},         {"'' $ 'SE'", false},       {"'SE' $ 'S'", false},
        {".F. < .T.", true},          {"CTOD('03/05/24') > CTOD('03/04/24')", true},
        {"{^2024-03-05} = CTOD('03/05/2024')", true},
        {"ativo = .F.", true},        {".T. = !.T.", false},
    };
    FakeRecordSource rec;
    for (const LogicalCase& c : cases) {
        Value v = evalOnce(c.text, rec);
        ASSERT_EQ(v.type, ValueType::Logical) << c.text;
        EXPECT_EQ(v.log, c.expected) << c.text;
    }
}

TEST(Operators, AndOrSkipTheRightOperandOnceDecided) {
    FakeRecordSource rec;
    // The right operand's type is known only when it runs; it fails when evaluated.
    EXPECT_TRUE(evalOnce(".T. .OR. IIF(ativo, 1, 'a')", rec).log);
    // ativo is .F. in the fresh record, so the right side would yield 'a' and fail if it ran. A
    // left .F. settles .AND. without it.
    EXPECT_FALSE(evalOnce(".F. .AND. IIF(ativo, 1, 'a')", rec).log);
    try {
        // A left .F. doesn't settle .OR., so the right side runs, yields 'a' and raises the error
        // for a right operand that isn't logical.
        evalOnce(".F. .OR. IIF(ativo, 1, 'a')", rec);
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.code, 1079);
        EXPECT_EQ(e.operand, ".OR.");
    }
}

struct NumberCase {
    const char* text;
    double expected;
};

// Dividing by zero, or taking a remainder by zero, gives 0 instead of an error. The remainder
// takes the sign of the left operand, so -7%3 is -1. Equal operators group from the left: 10-2-3
// is 8-3, which is 5. Subtracting dates gives days, negative when the first is earlier, and
// timestamps keep the fraction, as the 1.5 shows.
TEST(Operators, Arithmetic) {
    const NumberCase cases[] = {
        {"7/2", 3.5},       {"7/0", 0},          {"7%0", 0},      {"0/0", 0},
        {"7%3", 1},         {"-7%3", -1},        {"2+3*4", 14},   {"-(2+3)*2", -10},
        {"+5", 5},          {".5+1", 1.5},       {"10-2-3", 5},   {"2*-3", -6},
        {"mquant*2", 5.0},  {"CTOD('03/05/2024')-CTOD('03/01/2024')", 4},
        {"CTOD('03/01/2024')-CTOD('03/05/2024')", -4},
        {"fdataref - (fdataref - 1.5)", 1.5},
    };
    FakeRecordSource rec;
    rec.setNumber("mquant", 2.5);
    rec.set("fdataref", Value::ofTimestamp(makeTimestamp(makeDate(2024, 3, 5), 14, 5, 12, 0)));
    for (const NumberCase& c : cases) {
        Value v = evalOnce(c.text, rec);
        ASSERT_EQ(v.type, ValueType::Numeric) << c.text;
        // Allows the few last-place units of rounding that exact equality would reject.
        EXPECT_DOUBLE_EQ(v.num, c.expected) << c.text;
    }
}

struct TextCase {
    const char* text;
    std::string expected;
};

// Minus between strings moves the left one's trailing spaces to the end, so 'ab  '-'cd' keeps its
// 6 characters as "abcd" and two spaces. A date moves by whole days: adding 1.9 to 5 March gives 6
// March. A timestamp also moves by the fraction, so half a day after 14:05:12 is 02:05:12 the next
// day. Empty values keep their width, 8 spaces from DTOS and 14 from TTOS.
TEST(Operators, TextAndDateResults) {
    const TextCase cases[] = {
        {"'ab  '-'cd'", "abcd  "},
        {"'  '-'cd'", "cd  "},
        {"[x]+\"y\"+'z'", "xyz"},
        {"DTOS(CTOD('12/31/2023')+1)", "20240101"},
        {"DTOS(1+CTOD('12/31/2023'))", "20240101"},
        {"DTOS({^2024-03-01}-1)", "20240229"},
        {"DTOS({^2024/03/05})", "20240305"},
        {"DTOS({03/05/2024})", "20240305"},
        {"DTOS({})", "        "},
        {"DTOS(CTOD('03/05/2024')+1.9)", "20240306"},
        {"DTOS(CTOD('12/31/9999')+1)", "        "},  // after year 9999: the empty date
        {"TTOS(fdataref)", "20240305140512"},
        {"TTOS(fdataref+0.5)", "20240306020512"},
        {"TTOS(fdataref-1)", "20240304140512"},
        {"TTOS(mdata)", "              "},
    };
    FakeRecordSource rec;
    rec.set("fdataref", Value::ofTimestamp(makeTimestamp(makeDate(2024, 3, 5), 14, 5, 12, 0)));
    for (const TextCase& c : cases) {
        Value v = evalOnce(c.text, rec);
        ASSERT_EQ(v.type, ValueType::Character) << c.text;
        EXPECT_EQ(v.str, c.expected) << c.text;
    }
}

// Nil means that the type isn't known until evaluation. IIF has a known type when its branches
// agree. Over an open operand, * can only give a number and = only a logical, so those types are
// known, while adding 1 could give a number or a date and stays Nil.
TEST(Compile, ResultTypes) {
    const struct {
        const char* text;
        ValueType type;
    } cases[] = {
        {"pcod", ValueType::Numeric},           {"MFGES", ValueType::Character},
        {"mData", ValueType::Date},             {"fdataref", ValueType::Timestamp},
        {"ativo", ValueType::Logical},          {"mdata+1", ValueType::Date},
        {"mdata-mdata", ValueType::Numeric},    {"IIF(ativo,1,'a')", ValueType::Nil},
        {"IIF(ativo,1,2)", ValueType::Numeric}, {"IIF(ativo,1,'a')+1", ValueType::Nil},
        {"IIF(ativo,1,'a')*2", ValueType::Numeric}, {"IIF(ativo,1,'a')=2", ValueType::Logical},
        {kMovementFilter, ValueType::Logical},
    };
    FakeRecordSource rec;
    for (const auto& c : cases) EXPECT_EQ(Expression::compile(c.text, rec)->resultType(), c.type) << c.text;
}

// A bare name, field-> and _FIELD-> read the record passed to compile(), and an alias reads its
// own source: 40 + 5 is 45, while the second text adds 5 to itself. Alias names match in either
// case.
TEST(Compile, AliasedFieldsReadTheirOwnSource) {
    FakeRecordSource movement;
    FakeRecordSource balance;
    FakeAliases aliases;
    aliases.add("se_prdlj", balance);
    movement.setNumber("pcod", 5);
    balance.setNumber("pcod", 40);
    EXPECT_EQ(evalOnce("SE_PRDLJ->pcod + pcod", movement, &aliases).num, 45);
    EXPECT_EQ(evalOnce("field->pcod + _FIELD->PCOD", movement, &aliases).num, 10);
    try {
        evalOnce("se_movnf->pcod", movement, &aliases);
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.code, 1002);
        EXPECT_EQ(e.description, "Alias does not exist");
        EXPECT_EQ(e.operand, "SE_MOVNF in 'se_movnf->pcod' at position 1");
    }
    // With no alias table, even the name registered above raises the error.
    EXPECT_THROW(evalOnce("se_prdlj->pcod", movement, nullptr), RuntimeError);
}

// A numeric text compiles without complaint; the demand for a logical result is made by
// evaluateLogical().
TEST(Evaluate, ConditionMustBeLogical) {
    FakeRecordSource rec;
    auto e = Expression::compile("pcod", rec);
    try {
        e->evaluateLogical();
        FAIL() << "no error";
    } catch (const RuntimeError& err) {
        EXPECT_EQ(err.subsystem, "BASE");
        EXPECT_EQ(err.description, "Argument error");
    }
}

}  // namespace
}  // namespace dbfcdx
