// Field values inside a record image: decoding and encoding by type letter.
//
// C text; N and F numbers as right-aligned text; D "YYYYMMDD"; L one letter;
// I little-endian two's complement integer (1-4 or 8 bytes); @ and T two LE
// int32 (Julian day, milliseconds); B (8 bytes) LE double; Y LE int64 x 10000.
// Other types are opaque bytes, read as character text.
#pragma once

#include <string_view>

#include "dbfcdx/expr/expression.h"
#include "dbfcdx/value.h"

namespace dbfcdx::fields {

// A number from field text: blanks read as 0; garbage reads as the number it
// begins with, or 0. Never allocates.
double parseNumberText(std::string_view text);

// The text a number field of `decimals` decimals (0 to 7) holds as it was
// written, the usual number of up to 8 characters: blanks, an optional
// '-', the whole part's digits, and with decimals a point and exactly that
// many digits, up to the end, everything but blanks in the last 8 bytes.
// Its value is what parseNumberText gives (the digits as an integer over an
// exact power of ten). False for any other text (NULs, '+', exponents,
// another point, longer numbers), left to parseNumberText.
bool readWrittenNumber(const char* p, size_t n, int decimals, double& value);
double readNumber(const FieldDesc& f, const char* p);
Date readDate(const FieldDesc& f, const char* p);
Timestamp readTimestamp(const FieldDesc& f, const char* p);
bool readLogical(const FieldDesc& f, const char* p);
void readValue(const FieldDesc& f, const char* p, Value& out);

// The field's bytes in a blank (appended) record: C N F D L blanks, binary
// types zero bytes.
void writeBlank(const FieldDesc& f, char* p);

// Encodes v into the field. Throws DBFCDX/1020 "Data type error" for a value
// of the wrong kind and DBFCDX/1021 "Data width error" for a number that does
// not fit; the field's bytes are unchanged then. operand names the failure.
void writeValue(const FieldDesc& f, char* p, const Value& v, std::string_view operand);

// Types whose bytes are binary rather than text.
bool isBinaryType(char type);

}  // namespace dbfcdx::fields
