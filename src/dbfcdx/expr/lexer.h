// Splits dBASE expression text into tokens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/value.h"

namespace dbfcdx::expr {

enum class TokenKind {
    Number,      // number
    String,      // text (quotes removed)
    DateLiteral, // date
    Logical,     // logical
    Name,        // text
    Plus, Minus, Star, Slash, Percent,
    Equal,       // =
    ExactEqual,  // ==
    NotEqual,    // <> # !=
    Less, LessEqual, Greater, GreaterEqual,
    Dollar,      // $
    And, Or, Not,  // .AND. .OR. .NOT. and !
    LeftParen, RightParen, Comma,
    Arrow,       // ->
    End,
};

struct Token {
    TokenKind kind = TokenKind::End;
    size_t pos = 0;           // 1-based position of the first character in the text
    std::string_view spelling;  // the token as written
    std::string text;         // String: contents; Name: as written
    double number = 0;
    Date date;
    bool logical = false;
};

// Tokens of the text, always ended by an End token. Throws BASE/1449 on a
// character that starts no token, an unterminated string or date literal,
// a number out of range and an impossible date literal.
std::vector<Token> tokenize(std::string_view text);

// How a token is named in a syntax error.
std::string describe(const Token& token);

}  // namespace dbfcdx::expr
