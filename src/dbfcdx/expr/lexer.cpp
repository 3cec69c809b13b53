/*
 * Splits the text of an expression into tokens, ending the list with an End token. run skips
 * blanks and calls scan, which picks a scanner by the first character; each scanner sets the
 * token's kind and value and leaves i_ just behind what it consumed. run relies on that position
 * both to cut out the spelling and to continue. The first error ends the work through
 * throwSyntaxError.
 */
#include "dbfcdx/expr/lexer.h"

#include <charconv>
#include <cmath>

#include "base/ascii.h"
#include "dbfcdx/expr/date_text.h"
#include "dbfcdx/expr/errors.h"

namespace dbfcdx::expr {

namespace {

// Plain comparisons, so neither the locale nor bytes above 127 can make a digit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameStart(char c) { return base::isAsciiLetter(c) || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Lexer {
public:
    // Keeps only a view, so the text must outlive the lexer.
    explicit Lexer(std::string_view text) : text_(text) {}

    std::vector<Token> run() {
        std::vector<Token> tokens;
        for (;;) {
            while (i_ < text_.size() && isBlank(text_[i_])) ++i_;
            Token t;
            // Positions count from 1. The End token gets the position after the last byte, so for
            // "A+" it is 3.
            t.pos = i_ + 1;
            if (i_ >= text_.size()) {
                t.kind = TokenKind::End;
                tokens.push_back(std::move(t));
                return tokens;
            }
            size_t start = i_;
            scan(t);
            // The spelling is the source as written: for a string it includes the delimiters,
            // which t.text leaves out.
            t.spelling = text_.substr(start, i_ - start);
            tokens.push_back(std::move(t));
        }
    }

private:
    // Takes an offset counted from 0 and reports it counted from 1.
    [[noreturn]] void fail(size_t at, std::string_view what) { throwSyntaxError(text_, at + 1, what); }

    // Gives NUL past the end, so the scanners can look ahead without checking bounds.
    char peek(size_t ahead = 0) const { return i_ + ahead < text_.size() ? text_[i_ + ahead] : '\0'; }

    void scan(Token& t) {
        char c = text_[i_];
        // Must come before the switch, where a point starts a dot word: ".5" is a number, ".T." is
        // not.
        if (isDigit(c) || (c == '.' && isDigit(peek(1)))) return scanNumber(t);
        if (isNameStart(c)) {
            size_t start = i_;
            while (i_ < text_.size() && isNameChar(text_[i_])) ++i_;
            t.kind = TokenKind::Name;
            // The letter case is kept. AND without its points also ends up here, as a plain name.
            t.text.assign(text_.substr(start, i_ - start));
            return;
        }
        switch (c) {
            case '"': case '\'': return scanString(t, c);
            // A bracket at the start of a token opens a string that runs to the first ']'.
            case '[': return scanString(t, ']');
            case '{': return scanDate(t);
            case '.': return scanDotWord(t);
            case '+': ++i_; t.kind = TokenKind::Plus; return;
            case '-':
                // Two-character operators are tested before their first character alone; otherwise
                // "->" would read as minus and greater.
                if (peek(1) == '>') { i_ += 2; t.kind = TokenKind::Arrow; return; }
                ++i_; t.kind = TokenKind::Minus; return;
            case '*': ++i_; t.kind = TokenKind::Star; return;
            case '/': ++i_; t.kind = TokenKind::Slash; return;
            case '%': ++i_; t.kind = TokenKind::Percent; return;
            case '$': ++i_; t.kind = TokenKind::Dollar; return;
            case '#': ++i_; t.kind = TokenKind::NotEqual; return;
            case '(': ++i_; t.kind = TokenKind::LeftParen; return;
            case ')': ++i_; t.kind = TokenKind::RightParen; return;
            case ',': ++i_; t.kind = TokenKind::Comma; return;
            case '=':
                if (peek(1) == '=') { i_ += 2; t.kind = TokenKind::ExactEqual; return; }
                ++i_; t.kind = TokenKind::Equal; return;
            case '!':
                if (peek(1) == '=') { i_ += 2; t.kind = TokenKind::NotEqual; return; }
                ++i_; t.kind = TokenKind::Not; return;
            case '<':
                if (peek(1) == '=') { i_ += 2; t.kind = TokenKind::LessEqual; return; }
                if (peek(1) == '>') { i_ += 2; t.kind = TokenKind::NotEqual; return; }
                ++i_; t.kind = TokenKind::Less; return;
            case '>':
                if (peek(1) == '=') { i_ += 2; t.kind = TokenKind::GreaterEqual; return; }
                ++i_; t.kind = TokenKind::Greater; return;
            default:
                fail(i_, "unexpected character");
        }
    }

    // Digits with an optional fraction. A point belongs to the number only
    // when a digit follows it, so that "0.AND." reads as 0 and .AND.
    void scanNumber(Token& t) {
        size_t start = i_;
        while (isDigit(peek())) ++i_;
        // In "12.5.AND." the first point is followed by 5 and taken, the second by A and left,
        // giving 12.5 and .AND. In "5." the point is left over too, and scanDotWord then rejects
        // it.
        if (peek() == '.' && isDigit(peek(1))) {
            ++i_;
            while (isDigit(peek())) ++i_;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + i_;
        double value = 0;
        // The fixed format has no exponent and the loops above stop at a letter, so "1E5" reads as
        // the number 1 and the name E5. A sign is a token of its own.
        auto res = std::from_chars(first, last, value, std::chars_format::fixed);
        if (res.ec != std::errc() || res.ptr != last || !std::isfinite(value)) fail(start, "number out of range");
        t.kind = TokenKind::Number;
        t.number = value;
    }

    void scanString(Token& t, char close) {
        size_t start = i_;
        // There is no escape: the first closing delimiter ends the string, so text containing one
        // kind of quote has to be enclosed in another, as in "it's".
        size_t end = text_.find(close, i_ + 1);
        if (end == std::string_view::npos) fail(start, "unterminated string");
        t.kind = TokenKind::String;
        t.text.assign(text_.substr(start + 1, end - start - 1));
        i_ = end + 1;
    }

    // {^YYYY-MM-DD} (year first, any separators), {MM/DD/YY[YY]}, {} the empty date.
    void scanDate(Token& t) {
        size_t start = i_;
        size_t end = text_.find('}', i_ + 1);
        if (end == std::string_view::npos) fail(start, "unterminated date");
        std::string_view inside = text_.substr(start + 1, end - start - 1);
        size_t k = 0;
        while (k < inside.size() && isBlank(inside[k])) ++k;
        bool yearFirst = k < inside.size() && inside[k] == '^';
        // Drops the leading blanks together with the '^'; k still indexes that character here.
        if (yearFirst) inside.remove_prefix(k + 1);
        bool ok = true;
        Date d = yearFirst ? dateFromYearFirst(inside, ok) : dateFromAmerican(inside, ok);
        // Reported at the opening brace, not at the faulty part inside.
        if (!ok) fail(start, "invalid date");
        t.kind = TokenKind::DateLiteral;
        t.date = d;
        i_ = end + 1;
    }

    // .T. .F. .Y. .N. .AND. .OR. .NOT. in any letter case.
    void scanDotWord(Token& t) {
        size_t start = i_;
        size_t k = i_ + 1;
        while (k < text_.size() && base::isAsciiLetter(text_[k])) ++k;
        // The letters must be closed by a point, and there must be at least one, so ".." and
        // ".AND" at the end of the text both fail.
        if (k >= text_.size() || text_[k] != '.' || k == start + 1) fail(start, "unexpected '.'");
        std::string_view word = text_.substr(start + 1, k - start - 1);
        if (base::equalIgnoringCase(word, "T") || base::equalIgnoringCase(word, "Y")) {
            t.kind = TokenKind::Logical; t.logical = true;
        } else if (base::equalIgnoringCase(word, "F") || base::equalIgnoringCase(word, "N")) {
            t.kind = TokenKind::Logical; t.logical = false;
        } else if (base::equalIgnoringCase(word, "AND")) {
            t.kind = TokenKind::And;
        } else if (base::equalIgnoringCase(word, "OR")) {
            t.kind = TokenKind::Or;
        } else if (base::equalIgnoringCase(word, "NOT")) {
            t.kind = TokenKind::Not;
        } else {
            fail(start, "unknown operator");
        }
        // Steps over the closing point. For ".AND." at offset 0, k is 4, the word is the 3 letters
        // from offset 1, and i_ becomes 5.
        i_ = k + 1;
    }

    std::string_view text_;
    size_t i_ = 0;
};

}  // namespace

std::vector<Token> tokenize(std::string_view text) { return Lexer(text).run(); }

std::string describe(const Token& token) {
    // The End token has no spelling to quote, so it gets its own wording.
    if (token.kind == TokenKind::End) return "unexpected end of expression";
    std::string s = "unexpected '";
    s.append(token.spelling);
    s += "'";
    return s;
}

}  // namespace dbfcdx::expr
