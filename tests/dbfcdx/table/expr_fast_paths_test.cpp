// The evaluator's fast paths, which read a record image in place, give
// exactly what the general paths give: every expression is evaluated on the
// same record bytes through a source that offers its image (fast paths on)
// and through one that does not (general paths only), and the results must
// be the same bytes. The field texts include every odd shape that must fall
// back: NULs, leading zeros, "-0", exponents, inner blanks, impossible dates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbfcdx/error.h"
#include "dbfcdx/expr/builtin.h"
#include "dbfcdx/expr/expression.h"
#include "dbfcdx/expr/parser.h"
#include "dbfcdx/expr/stored_text.h"
#include "dbfcdx/text_format.h"
#include "dbfcdx/table/field_codec.h"

using namespace dbfcdx;

namespace {

// A record image read the way the tables read it.
class ImageSource : public RecordSource {
public:
    ImageSource(std::vector<FieldDesc> fields, bool offerImage) : fields_(std::move(fields)), offerImage_(offerImage) {
        size_t at = 1;
        for (const FieldDesc& f : fields_) {
            offsets_.push_back(at);
            at += size_t(f.length);
        }
        image_.assign(at, ' ');
        data_ = image_.data();
    }
    void setField(int index, std::string_view text) {
        ASSERT_EQ(text.size(), size_t(fields_[size_t(index)].length));
        std::memcpy(image_.data() + offsets_[size_t(index)], text.data(), text.size());
    }
    void setDeleted(bool d) { image_[0] = d ? '*' : ' '; }

    int fieldIndex(std::string_view name) const override {
        for (size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].name.size() == name.size() &&
                std::equal(name.begin(), name.end(), fields_[i].name.begin(),
                           [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
                return int(i);
        return -1;
    }
    const FieldDesc& fieldDesc(int index) const override { return fields_[size_t(index)]; }
    void readField(int index, Value& out) const override {
        fields::readValue(fields_[size_t(index)], data_ + offsets_[size_t(index)], out);
    }
    bool deleted() const override { return data_[0] == '*'; }
    int64_t recNo() const override { return 1; }
    bool fieldBytes(int index, const char* const*& base, size_t& offset) const override {
        if (!offerImage_) return false;
        base = &data_;
        offset = offsets_[size_t(index)];
        return true;
    }

private:
    std::vector<FieldDesc> fields_;
    std::vector<size_t> offsets_;
    std::vector<char> image_;
    const char* data_ = nullptr;
    bool offerImage_;
};

const std::vector<FieldDesc> kFields = {
    {"N6", 'N', 6, 0}, {"Q", 'N', 12, 3}, {"C1", 'C', 1, 0}, {"C3", 'C', 3, 0},
    {"D", 'D', 8, 0},  {"N16", 'N', 16, 2}, {"F8", 'F', 8, 0}, {"N3", 'N', 3, 0},
};

// Texts of each field, the plain ones and the ones that must fall back.
const std::vector<std::vector<std::string>> kTexts = {
    {"     0", "    -0", "   123", "-12345", "123456", "000123", "  0012", "   +12", "  12 3", "  1e5 ", "      ",
     std::string("\0\0\0\0\0\0", 6), std::string("   \0 7", 6), "  12.5", "   .5 ", "    5.", "  - 5 ", "1.2.3.",
     "++1   ", "    -7", " -0000", "     a", "   -  "},
    {"       1.000", "       0.000", "      -0.000", "       0.001", "   -1234.500", "           .", "   1 2.000  ",
     "  999999.999", "          12", "  1.5e3     ", "            ", "       -.001", "  +3.250    ", "       3.0.0",
     std::string("     \0\0\0.000", 12), "  12345678.9", " -.         ", "       --1.0"},
    {"S", "E", "B", "C", " ", std::string("\0", 1), "\xff", "1", "6"},
    {"AB ", "ABC", "A  ", "   ", "SE ", "B  ", "ab "},
    {"20240305", "20240230", "00000101", "00010101", "99991231", "        ", "2024-3-5", "20000229", "19000229",
     "20241301", "20240100", "2024030 "},
    {"         1234.50", "           -0.01", "            0.00", "9999999999999.99", "            1e99",
     "  12345678901234", "                ", "     -0.00000001"},
    {"      42", "      -0", "   00000", "   3.5e1", "      +0", "     1.0"},
    {"  0", "999", "-99", " -0", "1 2", "   ", "0.5"},
};

const char* kExpressions[] = {
    "str(n6,6)", "str(n6)", "str(n6,6,0)", "str(n6,6,-1)", "str(n3,3)", "str(f8,8)", "str(q,12)", "str(n6,7)",
    "dtos(d)", "str(n6,6)+c1+dtos(d)", "c3+c1+c3+dtos(d)", "c1+(c3+c1)", "str(n3,3)+str(n6,6)+str(f8,8)",
    "c1$\"SE\"", "\"SE\"$c1", "c3$\"xxABCyy\"", "c1$c3", "\"\"$c1", "c1$\"\"",
    "c1=\"B\"", "c1<>\"C\"", "c1#\"C\"", "c1==\"B\"", "c1<\"C\"", "c1>=\"C\"", "\"B\"=c1", "\"BC\"=c1", "c1=\"\"",
    "c3=\"AB\"", "\"AB\"=c3", "c3==\"AB \"", "c3>=\"AB\"", "c3<\"ABCD\"", "c3=c3", "c3>c1",
    "q>0", "0<q", "q<>0", "q==0", "q<0", "q>=0", "q<=0", "0=q", "q>=1.5", "q<1000", "q==1",
    "n6>0", "n6=123", "n6=n16", "n16>0", "n16<0", "f8>0", "f8<>0", "n3<>0", "-n6>0",
    "mod(1,1)=0",
    "c1$\"SE\".AND.q>0.AND.(c1=\"B\".OR.(c1<>\"C\".AND.n6>0.AND.f8<>0)).AND.!deleted()",
};

void expectSame(const Value& fast, const Value& general, const std::string& what) {
    ASSERT_EQ(int(fast.type), int(general.type)) << what;
    switch (fast.type) {
        case ValueType::Character: EXPECT_EQ(fast.str, general.str) << what; break;
        case ValueType::Logical: EXPECT_EQ(fast.log, general.log) << what; break;
        case ValueType::Numeric:
            EXPECT_EQ(std::memcmp(&fast.num, &general.num, sizeof fast.num), 0) << what;
            break;
        default: FAIL() << what;
    }
}

// A field text in brackets, NULs shown as \0.
void show(const std::string& s, std::string& out) {
    out.push_back('[');
    for (char c : s) {
        if (c == '\0') out.append("\\0");
        else out.push_back(c);
    }
    out.push_back(']');
}

// The same random record in both sources, one text per field from kTexts;
// the texts shown, for a failure's message.
std::string setRandomRecord(ImageSource& fast, ImageSource& general, std::mt19937& rng) {
    std::string shown;
    for (size_t k = 0; k < kFields.size(); ++k) {
        const std::string& t = kTexts[k][rng() % kTexts[k].size()];
        fast.setField(int(k), t);
        general.setField(int(k), t);
        show(t, shown);
    }
    return shown;
}

}  // namespace

TEST(ExpressionFastPaths, GiveTheGeneralPathsResultsOnEveryFieldText) {
    ImageSource fast(kFields, true), general(kFields, false);
    struct Pair {
        std::string text;
        std::unique_ptr<Expression> fast, general;
    };
    std::vector<Pair> pairs;
    for (const char* t : kExpressions) {
        std::unique_ptr<Expression> g;
        try {
            g = Expression::compile(t, general);
        } catch (const RuntimeError&) {
            // Not an expression of these fields: the fast source must refuse it the same way.
            EXPECT_THROW(Expression::compile(t, fast), RuntimeError) << t;
            continue;
        }
        pairs.push_back({t, Expression::compile(t, fast), std::move(g)});
    }
    ASSERT_GT(pairs.size(), 50u);

    std::mt19937 rng(11);
    std::vector<size_t> pick(kFields.size());
    for (int round = 0; round < 20000; ++round) {
        // Every text of every field comes first with the others fixed, then random records.
        for (size_t f = 0; f < kFields.size(); ++f)
            pick[f] = round < 40 ? (f == size_t(round) % kFields.size() ? size_t(round / 8) % kTexts[f].size() : 0)
                                 : rng() % kTexts[f].size();
        std::string record;
        for (size_t f = 0; f < kFields.size(); ++f) {
            fast.setField(int(f), kTexts[f][pick[f]]);
            general.setField(int(f), kTexts[f][pick[f]]);
            show(kTexts[f][pick[f]], record);
        }
        const bool deleted = rng() % 4 == 0;
        fast.setDeleted(deleted);
        general.setDeleted(deleted);
        for (Pair& p : pairs) {
            std::string what = p.text;
            what.append(" on ").append(record);
            expectSame(p.fast->evaluate(), p.general->evaluate(), what);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(ExpressionFastPaths, StringOverflowOfAConcatenationIsReportedAsBefore) {
    // A chain of + over texts past the longest string fails with the same
    // error through the fast and the general path.
    std::vector<FieldDesc> fields = {{"C", 'C', 250, 0}};
    ImageSource fast(fields, true), general(fields, false);
    // 250 + 261 * 250 bytes fit; the last + passes the limit.
    const std::string text = "c+replicate(c,261)+c";
    auto f = Expression::compile(text, fast);
    auto g = Expression::compile(text, general);
    std::string fastError, generalError;
    try { f->evaluate(); } catch (const RuntimeError& e) { fastError = e.message(); }
    try { g->evaluate(); } catch (const RuntimeError& e) { generalError = e.message(); }
    EXPECT_FALSE(fastError.empty());
    EXPECT_EQ(fastError, generalError);
}

// The texts the program gives, computed by built-in evaluators over the
// movement and balance tables' fields: the same values as the general tree
// on every field text, the odd ones included.
TEST(ExpressionFastPaths, BuiltInEvaluatorsGiveTheGeneralTreesValues) {
    const std::vector<FieldDesc> fields = {
        {"PCOD", 'N', 6, 0},     {"MFGES", 'C', 1, 0},   {"MQUANT", 'N', 12, 3}, {"MDATA", 'D', 8, 0},
        {"MTIPOVEN", 'C', 1, 0}, {"FNUMPED", 'N', 6, 0}, {"MFNUM", 'N', 3, 0},
    };
    // Texts of each field, from the table above (field kinds and widths alike).
    const std::vector<std::vector<std::string>> texts = {kTexts[0], kTexts[2], kTexts[1], kTexts[4],
                                                         kTexts[2], kTexts[0], kTexts[7]};
    const char* programTexts[] = {
        "mFgEs$\"SE\".AND.mQuant>0.AND.(mTipoVen=\"B\".OR.(mTipoVen<>\"C\".AND.fNumPed>0.AND.mfNum<>0)).AND.!deleted()",
        "str(pcod,6)+mfges+dtos(mData)",
    };
    ImageSource fast(fields, true), general(fields, false);
    std::vector<std::pair<std::unique_ptr<Expression>, std::unique_ptr<Expression>>> pairs;
    for (const char* t : programTexts) pairs.emplace_back(Expression::compile(t, fast), Expression::compile(t, general));
    // The balance key over fields of its widths (the store in 4).
    std::vector<FieldDesc> balanceFields = {{"PCOD", 'N', 6, 0}, {"FLOJA", 'N', 4, 0}};
    ImageSource balanceFast(balanceFields, true), balanceGeneral(balanceFields, false);
    auto balanceKeyFast = Expression::compile("Str(pcod,6)+str(fLoja,4)", balanceFast);
    auto balanceKeyGeneral = Expression::compile("Str(pcod,6)+str(fLoja,4)", balanceGeneral);
    const std::vector<std::string> storeTexts = {"   1", "  12", "9999", "  -1", "   0", "  -0", "0012", "1 2 ",
                                                 "    ", "  1.", std::string("  \0" "3", 4), "1e2 "};

    std::mt19937 rng(7);
    std::vector<size_t> pick(fields.size());
    for (int round = 0; round < 20000; ++round) {
        std::string record;
        for (size_t f = 0; f < fields.size(); ++f) {
            pick[f] = rng() % texts[f].size();
            fast.setField(int(f), texts[f][pick[f]]);
            general.setField(int(f), texts[f][pick[f]]);
            show(texts[f][pick[f]], record);
        }
        const bool deleted = rng() % 4 == 0;
        fast.setDeleted(deleted);
        general.setDeleted(deleted);
        for (size_t i = 0; i < pairs.size(); ++i) {
            expectSame(pairs[i].first->evaluate(), pairs[i].second->evaluate(), programTexts[i] + (" on " + record));
            if (::testing::Test::HasFailure()) return;
        }
        const std::string& code = texts[0][pick[0]];
        const std::string& store = storeTexts[rng() % storeTexts.size()];
        for (ImageSource* s : {&balanceFast, &balanceGeneral}) {
            s->setField(0, code);
            s->setField(1, store);
        }
        std::string shown;
        show(code, shown);
        show(store, shown);
        expectSame(balanceKeyFast->evaluate(), balanceKeyGeneral->evaluate(), "balance key on " + shown);
        if (::testing::Test::HasFailure()) return;
    }
}

namespace {

// Whether the text gets a built-in evaluator over the source's fields.
bool builtIn(const std::string& text, RecordSource& source) {
    expr::NodePtr general = expr::parseExpression(text, source, nullptr);
    const expr::Node* tree = general.get();
    return expr::withBuiltin(text, source, std::move(general)).get() != tree;
}

// Random texts of the shapes the built-in evaluators take, with leaves and
// spellings now and then that they must refuse (the whole text then stays
// with the general tree).
class ShapeWriter {
public:
    explicit ShapeWriter(std::mt19937& rng) : rng_(rng) {}

    std::string key() {
        static const char* kPieces[] = {"str(n6,6)", "STR(N3,3)", "Str(f8,8)", "str(n16,16)", "str(q,12)", "c1",
                                        "C3",        "dtos(d)",   "DTOS(D)",   "dtos(d)",     "str(n6,7)"};
        std::string text = pick(kPieces);
        for (int n = int(rng_() % 4); n > 0; --n) text += std::string(rng_() % 2 ? "+" : " + ") + pick(kPieces);
        return text;
    }

    std::string condition(int depth) {
        switch (depth > 0 ? rng_() % 6 : 5) {
            case 0: return condition(depth - 1) + pick({".AND.", " .and. ", ".And."}) + condition(depth - 1);
            case 1: return condition(depth - 1) + pick({".OR.", " .or. "}) + condition(depth - 1);
            case 2: return pick({"!", ".NOT.", "! "}) + condition(depth - 1);
            case 3: return "(" + condition(depth - 1) + ")";
            default: return leaf();
        }
    }

private:
    std::string pick(std::initializer_list<const char*> from) { return *(from.begin() + rng_() % from.size()); }
    template <size_t N> std::string pick(const char* (&from)[N]) { return from[rng_() % N]; }

    std::string leaf() {
        static const char* kTextOps[] = {"=", "==", "<>", "#", "!=", "<", "<=", ">", ">=", "$"};
        static const char* kNumberOps[] = {"=", "==", "<>", "#", "<", "<=", ">", ">="};
        static const char* kTexts[] = {"\"\"", "\"A\"", "\"AB\"", "'B'", "\"C\"", "\"SE\"", "\"ABC\"", "\"AB \"",
                                       "\"xxABCyy\""};
        static const char* kNumbers[] = {"0", "0", "0.0", "00", "1"};
        const int kind = int(rng_() % 8);
        if (kind == 0) return pick({"deleted()", "DELETED()", "dele()"});
        std::string field, op, constant;
        if (kind < 4) {
            field = pick({"c1", "C3", "c3"});
            op = pick(kTextOps);
            constant = pick(kTexts);
        } else {
            field = pick({"q", "N6", "n16", "f8", "n3"});
            op = pick(kNumberOps);
            constant = pick(kNumbers);
        }
        return rng_() % 3 ? field + op + constant : constant + " " + op + " " + field;
    }

    std::mt19937& rng_;
};

}  // namespace

// Which texts get a built-in evaluator: the shapes, however spelled, and
// nothing else.
TEST(ExpressionFastPaths, BuiltInEvaluatorsTakeTheirShapesOnly) {
    ImageSource fast(kFields, true), general(kFields, false);
    const struct {
        const char* text;
        bool builtIn;
    } cases[] = {
        {"str(n6,6)+c1+dtos(d)", true},
        {"STR( N3 , 3 )", true},
        {"c3", true},
        {"dToS(d)+str(f8,8)+c3", true},
        {"c1$\"SE\".AND.q>0.AND.(c1=\"B\".OR.(c1<>\"C\".AND.n6>0.AND.f8<>0)).AND.!deleted()", true},
        {"deleted()", true},
        {".NOT. c1 = \"B\" .or. 0 < q", true},
        {"!(c3 >= \"AB\") .AND. \"SE\" $ c1 .AND. n16 == 0", true},
        {"str(n6,7)", false},              // STR at another width than the field's
        {"str(n6)", false},
        {"c1+(c3+c1)", false},             // parentheses in a key
        {"str(n6,6)+upper(c1)", false},    // a piece of another kind
        {"dtos(d)+\"x\"", false},          // a constant in a key
        {"q>1.5", false},                  // a number compared with anything but 0
        {"n6=n16", false},                 // two fields
        {"c1=c3", false},
        {"-n6>0", false},
        {"n6+1>0", false},
        {"field->c1=\"B\"", false},
        {"c1$\"SE\".AND..T.", false},      // a constant condition
        {"upper(c1)=\"B\"", false},
        {"c1=\"B\"=(n6>0)", false},        // a chain of comparisons
        {"n6>0", true},
        {"n3", false},                     // a number, neither key nor condition
    };
    for (const auto& c : cases) EXPECT_EQ(builtIn(c.text, fast), c.builtIn) << c.text;
    // Without a record image there is nothing to read in place.
    EXPECT_FALSE(builtIn("str(n6,6)+c1", general));
    EXPECT_FALSE(builtIn("c1=\"B\".AND.q>0", general));
}

// Random texts of those shapes, and of near shapes, give the general tree's
// values on random records.
TEST(ExpressionFastPaths, BuiltInEvaluatorsOfRandomShapesGiveTheGeneralTreesValues) {
    ImageSource fast(kFields, true), general(kFields, false);
    std::mt19937 rng(23);
    ShapeWriter writer(rng);
    int taken = 0;
    for (int round = 0; round < 600; ++round) {
        const std::string text = round % 3 == 0 ? writer.key() : writer.condition(int(rng() % 4));
        auto f = Expression::compile(text, fast);
        auto g = Expression::compile(text, general);
        taken += builtIn(text, fast);
        for (int record = 0; record < 60; ++record) {
            const std::string shown = setRandomRecord(fast, general, rng);
            const bool deleted = rng() % 4 == 0;
            fast.setDeleted(deleted);
            general.setDeleted(deleted);
            expectSame(f->evaluate(), g->evaluate(), text + " on " + shown);
            if (::testing::Test::HasFailure()) return;
        }
    }
    // Most texts are of the shapes: the built-in evaluators were the ones tried.
    EXPECT_GT(taken, 200);
}

namespace {

// Random number texts of n bytes: mostly of the usual layouts (blanks, a
// sign now and then, digits with a point), some bent one byte out of shape,
// some of any bytes.
std::string numberText(std::mt19937& rng, size_t n) {
    static const char kOdd[] = {' ', '.', '-', '+', '0', '9', '\0', 'e', 'x', '\xb0'};
    std::string t(n, ' ');
    const unsigned kind = rng() % 8;
    if (kind == 0) {
        for (char& c : t) c = kOdd[rng() % sizeof kOdd];
        return t;
    }
    const size_t blanks = rng() % (n + 1);
    for (size_t i = blanks; i < n; ++i) t[i] = char('0' + rng() % 10);
    if (blanks < n && rng() % 3 == 0) t[blanks + rng() % (n - blanks)] = '.';
    if (blanks > 0 && rng() % 6 == 0) t[blanks - 1] = "-+"[rng() % 2];
    if (kind == 1) t[rng() % n] = kOdd[rng() % sizeof kOdd];  // one byte bent
    return t;
}

}  // namespace

// The sign readers of the condition evaluator take a text only when the
// full classification takes it, with its sign; and they do take the texts
// they are for (STR's layout of every field, the usual shape of any text).
TEST(ExpressionFastPaths, NumberSignReadersAgreeWithTheFullClassification) {
    std::mt19937 rng(31);
    int usualTaken = 0, laidOutTaken = 0;
    for (int round = 0; round < 200000; ++round) {
        const size_t n = 1 + rng() % 16;
        const std::string t = numberText(rng, n);
        int reference = 9, sign = 9;
        const bool classified = expr::classifiedNumberSign(t.data(), n, reference);
        if (expr::usualNumberSign(t.data(), n, sign)) {
            ++usualTaken;
            ASSERT_TRUE(classified) << "[" << t << "]";
            ASSERT_EQ(sign, reference) << "[" << t << "]";
        }
        for (int decimals = 0; decimals < 9; ++decimals) {
            sign = 9;
            if (!expr::LaidOutNumberSign(n, decimals).sign(t.data(), sign)) continue;
            ++laidOutTaken;
            ASSERT_TRUE(classified) << "[" << t << "] with " << decimals << " decimals";
            ASSERT_EQ(sign, reference) << "[" << t << "] with " << decimals << " decimals";
        }
        // Either way, plainNumberSign gives the classification's answer.
        sign = 9;
        ASSERT_EQ(expr::plainNumberSign(t.data(), n, sign), classified) << "[" << t << "]";
        if (classified) {
            ASSERT_EQ(sign, reference) << "[" << t << "]";
        }
    }
    EXPECT_GT(usualTaken, 40000);
    EXPECT_GT(laidOutTaken, 5000);

    // Every value as STR writes it in its field is read at that layout (its
    // text after the blanks in the last 8 bytes).
    for (int round = 0; round < 20000; ++round) {
        const int width = 1 + int(rng() % 16);
        const int decimals = width > 2 ? int(rng() % std::min(8, width - 1)) : 0;
        const double value = double(rng() % 100000) / std::pow(10.0, int(rng() % 4)) * (rng() % 5 == 0 ? 0 : 1);
        const std::string t = formatNumber(value, width, decimals);
        if (t.find('*') != std::string::npos || t.find_first_not_of(' ') + 8 < t.size()) continue;
        int sign = 9;
        ASSERT_TRUE(expr::LaidOutNumberSign(size_t(width), decimals).sign(t.data(), sign)) << "[" << t << "]";
        ASSERT_EQ(sign, t.find_first_of("123456789") != std::string::npos ? 1 : 0) << "[" << t << "]";
    }
}

// A date text is plain exactly when it is 8 digits of a real date.
TEST(ExpressionFastPaths, PlainDateTextsAreEightDigitsOfARealDate) {
    std::mt19937 rng(37);
    const auto reference = [](const std::string& t) {
        for (char c : t)
            if (c < '0' || c > '9') return false;
        const auto at = [&](size_t i, size_t n) { return std::stoi(t.substr(i, n)); };
        return isRealDate(at(0, 4), at(4, 2), at(6, 2));
    };
    for (const char* t : {"20240229", "20230229", "19000229", "20000229", "00000101", "00010101", "99991231",
                          "20241301", "20240100", "20240132", "2024030 ", "        ", "2024-3-5", "2024\xb0" "05"})
        EXPECT_EQ(expr::isPlainDtos(t), reference(t)) << t;
    for (int round = 0; round < 100000; ++round) {
        char t[9] = {};
        std::snprintf(t, sizeof t, "%04u%02u%02u", unsigned(rng() % 10000), unsigned(rng() % 14), unsigned(rng() % 33));
        if (rng() % 10 == 0) t[rng() % 8] = "/:. a\xff"[rng() % 6];
        ASSERT_EQ(expr::isPlainDtos(t), reference(t)) << t;
    }
}

// A key written in place is the key's value, at the length asked for only;
// texts of no built-in shape write nothing.
TEST(ExpressionFastPaths, KeysWrittenInPlaceAreTheKeysValue) {
    ImageSource fast(kFields, true), general(kFields, false);
    std::mt19937 rng(41);
    ShapeWriter writer(rng);
    int written = 0;
    for (int round = 0; round < 400; ++round) {
        const std::string text = round == 0 ? "str(n6,6)+c1+dtos(d)" : writer.key();
        auto f = Expression::compile(text, fast);
        auto g = Expression::compile(text, general);
        for (int record = 0; record < 60; ++record) {
            const std::string shown = setRandomRecord(fast, general, rng);
            const Value& v = g->evaluate();
            ASSERT_EQ(int(v.type), int(ValueType::Character)) << text;
            std::string out(v.str.size() + 2, '#');
            EXPECT_FALSE(g->writeText(out.data(), v.str.size())) << text;  // no record image: never
            EXPECT_FALSE(f->writeText(out.data(), v.str.size() + 1)) << text;
            if (!f->writeText(out.data(), v.str.size())) continue;
            ++written;
            ASSERT_EQ(out.substr(0, v.str.size()), v.str) << text << " on " << shown;
            ASSERT_EQ(out.substr(v.str.size()), "##") << text;  // nothing past the length
        }
    }
    EXPECT_GT(written, 2000);
    // Another shape, or a number: nothing written.
    for (const char* t : {"c1+(c3+c1)", "upper(c3)", "str(n6,7)"}) {
        auto e = Expression::compile(t, fast);
        char out[16];
        EXPECT_FALSE(e->writeText(out, e->evaluate().str.size())) << t;
    }
}
