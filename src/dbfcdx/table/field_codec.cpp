#include "dbfcdx/table/field_codec.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dbfcdx/error.h"
#include "dbfcdx/short_bytes.h"
#include "dbfcdx/text_format.h"
#include "dbfcdx/word_bytes.h"

namespace dbfcdx::fields {

namespace {

// Builds the value by shifts, so the host's byte order does not matter; n may be at most 8. Bytes
// FE FF with n = 2 give 0xFFFE, whose bit 15 is set, so the upper 48 bits are filled and the
// result is -2.
int64_t readIntLE(const char* p, int n) {
    if (n < 1) return 0;  // a damaged descriptor may declare an empty field
    uint64_t u = 0;
    for (int i = n - 1; i >= 0; --i) u = (u << 8) | uint8_t(p[i]);
    // Eight bytes already carry their sign in bit 63, and a shift by 64 would be undefined, hence
    // n < 8.
    if (n < 8 && (u & (uint64_t(1) << (8 * n - 1)))) u |= ~uint64_t(0) << (8 * n);  // sign extension
    return int64_t(u);
}

// Bytes of v above the lowest n are dropped silently, so the caller must have checked the range.
void writeIntLE(char* p, int n, int64_t v) {
    uint64_t u = uint64_t(v);
    for (int i = 0; i < n; ++i) {
        p[i] = char(u & 0xFF);
        u >>= 8;
    }
}

double readDoubleLE(const char* p) {
    uint64_t u = uint64_t(readIntLE(p, 8));
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

[[noreturn]] void typeError(std::string_view operand) {
    throw RuntimeError::dataTypeError(std::string(operand));
}
[[noreturn]] void widthError(std::string_view operand) {
    throw RuntimeError::dataWidthError(std::string(operand));
}

bool isTimestampType(char t) { return t == '@' || t == 'T'; }

}  // namespace

bool isBinaryType(char type) {
    return type == 'I' || type == '@' || type == 'T' || type == 'B' || type == 'Y' || type == 'O' || type == '+';
}

namespace {

// The first byte from p on that is neither a blank nor a NUL (end when none).
// A number field is right-aligned: most of its bytes are leading blanks,
// looked at eight at a time.
const char* skipBlanks(const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            const uint64_t other = ~(swar::bytesEqual(w, ' ') | swar::bytesEqual(w, 0)) & swar::kHigh;
            if (other != 0) return p + std::countr_zero(other) / 8;
            p += 8;
        }
    }
    while (p < end && (*p == ' ' || *p == '\0')) ++p;
    return p;
}

}  // namespace

double parseNumberText(std::string_view text) {
    const char* p = skipBlanks(text.data(), text.data() + text.size());
    const char* const end = text.data() + text.size();
    bool negative = false;
    // from_chars accepts no leading "+", so the sign is taken off here; a second sign then fails
    // the digit test and gives 0.
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    // Only a digit or "." may start a number (from_chars would take "inf"/"nan").
    if (p >= end || !((*p >= '0' && *p <= '9') || *p == '.')) return 0;
    {
        // Works on a copy of p, so that from_chars still starts at the first digit when an
        // exponent or another point follows.
        const char* q = p;
        double plain = 0;
        if (readPlainDigits(q, end, plain) && !(q < end && (*q == 'e' || *q == 'E' || *q == '.')))
            return negative ? -plain : plain;
    }
    double value = 0;
    // Parsing stops at the first character that cannot continue the number, so "12 abc" gives 12;
    // an overflow such as "1e999" sets ec and gives 0.
    const auto res = std::from_chars(p, end, value);
    if (res.ec != std::errc() || !std::isfinite(value)) return 0;
    return negative ? -value : value;
}

// The last 8 bytes looked at as one word (the first in its lowest byte),
// blanks in front of a shorter field: the point taken out where the
// decimals put it, the bytes are then blanks, perhaps a '-', and digits to
// the end, told apart and summed without a branch per byte. Every N field
// read goes through here (millions per run).
// Inlined into readNumber, called once per field read.
[[gnu::always_inline]] inline bool readWrittenNumberInline(const char* p, size_t n, int decimals, double& value) {
    if constexpr (std::endian::native != std::endian::little) return false;
    using swar::kOnes, swar::kHigh;
    constexpr uint64_t kBlanks = kOnes * ' ';
    constexpr int kMaxDecimals = 7;  // the point inside the word
    if (n == 0 || decimals < 0 || decimals > kMaxDecimals) return false;
    uint64_t w;
    if (n >= 8) {
        // Before the last 8 bytes: blanks. Up to 16 bytes, the first 8 bytes
        // hold them (the bytes of w beyond them not looked at).
        const size_t head = n - 8;
        uint64_t first;
        std::memcpy(&first, p, 8);
        if (head < 8) {
            if (((first ^ kBlanks) & ~(~uint64_t(0) << (8 * head))) != 0) return false;
        } else {
            for (size_t i = 0; i + 8 <= head; i += 8)
                if (shortWord(p + i, 8) != kBlanks) return false;
            if (shortWord(p + head - 8, 8) != kBlanks) return false;
        }
        std::memcpy(&w, p + n - 8, 8);
    } else {
        w = swar::rightAligned(p, n);
    }
    uint64_t fraction = 0;  // the bytes of the decimals
    if (decimals > 0) {
        const unsigned point = 8 * unsigned(7 - decimals);
        if (((w >> point) & 0xFF) != '.') return false;
        fraction = ~uint64_t(0) << (point + 8);
        w = (w & fraction) | ((w << 8) & ~fraction) | ' ';  // the bytes before the point move up one
    }
    const uint64_t x = w ^ (kOnes * '0');                                       // a digit's byte: its value
    const uint64_t other = kHigh & ~swar::digits(w);                             // 0x80: no digit
    const uint64_t lead = swar::spread(other);  // those bytes, all ones
    // No digit after another byte, all the decimals digits, a digit at all.
    if ((lead & (lead + 1)) != 0 || (lead & fraction) != 0 || lead == ~uint64_t(0)) return false;
    // Before the digits: blanks, the last of them perhaps a '-'.
    const uint64_t notBlank = (w ^ kBlanks) & lead;
    const uint64_t last = lead & ~(lead >> 8);
    const bool negative = notBlank != 0;
    if (negative && notBlank != (last & (kOnes * ('-' ^ ' ')))) return false;
    // Eight digits (blanks as zeros, the first the highest) as one integer.
    uint64_t v = x & ~lead;
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFu;
    v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFu;
    value = double(v) / kPowersOfTen[decimals];
    if (negative) value = -value;
    return true;
}

bool readWrittenNumber(const char* p, size_t n, int decimals, double& value) {
    return readWrittenNumberInline(p, n, decimals, value);
}

double readNumber(const FieldDesc& f, const char* p) {
    switch (f.type) {
        case 'N':
        case 'F':
            if (double value; readWrittenNumberInline(p, size_t(f.length), f.decimals, value)) return value;
            return parseNumberText(std::string_view(p, size_t(f.length)));
        case 'I':
        case '+':
            return double(readIntLE(p, f.length > 8 ? 8 : f.length));
        case 'B':
        case 'O':
            return f.length == 8 ? readDoubleLE(p) : parseNumberText(std::string_view(p, size_t(f.length)));
        case 'Y':
            return f.length == 8 ? double(readIntLE(p, 8)) / 10000.0 : 0;
        default:
            return 0;
    }
}

Date readDate(const FieldDesc& f, const char* p) {
    if (f.type == 'D') return parseDtos(std::string_view(p, size_t(f.length < 8 ? f.length : 8)));
    // The day is the first four bytes; the time of day is dropped.
    if (isTimestampType(f.type) && f.length >= 8) return Date{int32_t(readIntLE(p, 4))};
    return Date{};
}

Timestamp readTimestamp(const FieldDesc& f, const char* p) {
    if (isTimestampType(f.type) && f.length >= 8)
        return Timestamp{int32_t(readIntLE(p, 4)), int32_t(readIntLE(p + 4, 4))};
    if (f.type == 'D') return Timestamp{readDate(f, p).jd, 0};
    return Timestamp{};
}

bool readLogical(const FieldDesc& f, const char* p) {
    if (f.type != 'L' || f.length < 1) return false;
    const char c = p[0];
    return c == 'T' || c == 't' || c == 'Y' || c == 'y';
}

// Sets only the type and the member that goes with it; other members of out keep what they held,
// so check the type first.
void readValue(const FieldDesc& f, const char* p, Value& out) {
    switch (f.type) {
        case 'N':
        case 'F':
        case 'I':
        case '+':
        case 'Y':
            out.type = ValueType::Numeric;
            out.num = readNumber(f, p);
            return;
        case 'B':
        case 'O':
            if (f.length == 8) {
                out.type = ValueType::Numeric;
                out.num = readDoubleLE(p);
                return;
            }
            // Any length but 8 is handed out as character text, although readNumber parses the
            // same bytes as a number.
            break;
        case 'D':
            out.type = ValueType::Date;
            out.date = readDate(f, p);
            return;
        case '@':
        case 'T':
            out.type = ValueType::Timestamp;
            out.ts = readTimestamp(f, p);
            return;
        case 'L':
            out.type = ValueType::Logical;
            out.log = readLogical(f, p);
            return;
        default:
            break;
    }
    out.type = ValueType::Character;
    out.str.assign(p, size_t(f.length));
}

void writeBlank(const FieldDesc& f, char* p) {
    std::memset(p, isBinaryType(f.type) ? 0 : ' ', size_t(f.length));
}

void writeValue(const FieldDesc& f, char* p, const Value& v, std::string_view operand) {
    const size_t len = size_t(f.length);
    switch (f.type) {
        case 'C': {
            if (v.type != ValueType::Character) typeError(operand);
            const size_t n = v.str.size() < len ? v.str.size() : len;
            std::memcpy(p, v.str.data(), n);
            std::memset(p + n, ' ', len - n);
            return;
        }
        case 'N':
        case 'F': {
            if (v.type != ValueType::Numeric) typeError(operand);
            char text[256];
            if (len > sizeof text || !std::isfinite(v.num) || !formatNumber(v.num, f.length, f.decimals, text))
                widthError(operand);
            if (len >= 8 && len <= 16) {  // most number fields: two word moves
                std::memcpy(p, text, 8);
                std::memcpy(p + len - 8, text + len - 8, 8);
            } else if (len >= 4 && len < 8) {
                std::memcpy(p, text, 4);
                std::memcpy(p + len - 4, text + len - 4, 4);
            } else {
                std::memcpy(p, text, len);
            }
            return;
        }
        case 'I':
        case '+': {
            if (v.type != ValueType::Numeric) typeError(operand);
            const int n = f.length > 8 ? 8 : f.length;
            const double r = std::round(v.num);  // half away from zero
            const double limit = std::ldexp(1.0, 8 * n - 1);
            if (!std::isfinite(r) || r < -limit || r >= limit) widthError(operand);
            writeIntLE(p, n, int64_t(r));
            return;
        }
        case 'B':
        case 'O': {
            if (v.type != ValueType::Numeric || len != 8) typeError(operand);
            uint64_t u;
            std::memcpy(&u, &v.num, 8);
            writeIntLE(p, 8, int64_t(u));
            return;
        }
        case 'Y': {
            if (v.type != ValueType::Numeric || len != 8) typeError(operand);
            const double scaled = std::round(v.num * 10000.0);
            if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) widthError(operand);
            writeIntLE(p, 8, int64_t(scaled));
            return;
        }
        case 'D': {
            if (v.type != ValueType::Date || len != 8) typeError(operand);
            dtosInto(v.date, p);
            return;
        }
        case '@':
        case 'T': {
            // A date is taken as that day at midnight.
            Timestamp t;
            if (v.type == ValueType::Timestamp) t = v.ts;
            else if (v.type == ValueType::Date) t = Timestamp{v.date.jd, 0};
            else typeError(operand);
            if (len != 8) typeError(operand);
            writeIntLE(p, 4, t.jd);
            writeIntLE(p + 4, 4, t.ms);
            return;
        }
        case 'L': {
            if (v.type != ValueType::Logical || len < 1) typeError(operand);
            p[0] = v.log ? 'T' : 'F';
            return;
        }
        default:
            typeError(operand);
    }
}

}  // namespace dbfcdx::fields
