// Text functions. Blanks are spaces: TRIM, LTRIM and ALLTRIM remove spaces
// only; UPPER and LOWER change the ASCII letters only, other bytes stay.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/ascii.h"
#include "dbfcdx/expr/date_text.h"
#include "dbfcdx/expr/function_bodies.h"

namespace dbfcdx::expr::body {

namespace {

std::string_view trimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

std::string_view trimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

size_t clampLength(long long n, size_t max) { return n <= 0 ? 0 : std::min(size_t(n), max); }

enum class Pad { Left, Right, Center };

// PADL/PADR/PADC(value, width[, fill]): numbers in their shortest form, dates as
// DTOC; a longer text keeps its first `width` bytes.
void pad(FunctionNode& f, Pad where) {
    const Value& v = f.arg(0);
    char buf[32];
    std::string_view text;
    if (v.type == ValueType::Character) {
        text = v.str;
    } else if (v.type == ValueType::Numeric) {
        auto res = std::to_chars(buf, buf + sizeof buf, v.num);
        text = std::string_view(buf, res.ec == std::errc() ? size_t(res.ptr - buf) : 0);
    } else {
        dtocInto(v.date, buf);
        text = std::string_view(buf, 8);
    }
    long long w = f.intArg(1);
    char fill = ' ';
    if (f.argCount() > 2) {
        const Value& fv = f.arg(2);
        if (!fv.str.empty()) fill = fv.str[0];
    }
    size_t width = w <= 0 ? 0 : size_t(w);
    size_t kept = std::min(text.size(), width);
    char* out = f.charResult(width);
    size_t before = where == Pad::Right ? 0 : where == Pad::Left ? width - kept : (width - kept) / 2;
    std::memset(out, fill, width);
    if (kept) std::memcpy(out + before, text.data(), kept);
}

}  // namespace

void upper(FunctionNode& f) {
    f.setChars(f.arg(0).str);
    for (char& c : f.result().str) c = base::upperAscii(c);
}

void lower(FunctionNode& f) {
    f.setChars(f.arg(0).str);
    for (char& c : f.result().str) c = base::lowerAscii(c);
}

void left(FunctionNode& f) {
    const std::string& s = f.arg(0).str;
    f.setChars(std::string_view(s).substr(0, clampLength(f.intArg(1), s.size())));
}

void right(FunctionNode& f) {
    const std::string& s = f.arg(0).str;
    size_t n = clampLength(f.intArg(1), s.size());
    f.setChars(std::string_view(s).substr(s.size() - n));
}

// SUBSTR(text, start[, count]): start 1 is the first byte, 0 counts as 1, a
// negative start counts from the end; no count means to the end.
void substr(FunctionNode& f) {
    const std::string& s = f.arg(0).str;
    long long size = (long long)s.size();
    long long start = f.intArg(1);
    if (start < 0) start = std::max(size + start, 0LL);
    else if (start > 0) start -= 1;
    if (start >= size) { f.setChars(""); return; }
    long long count = f.argCount() > 2 ? f.intArg(2) : size;
    if (count <= 0) { f.setChars(""); return; }
    f.setChars(std::string_view(s).substr(size_t(start), size_t(std::min(count, size - start))));
}

void rtrim(FunctionNode& f) { f.setChars(trimRight(f.arg(0).str)); }
void ltrim(FunctionNode& f) { f.setChars(trimLeft(f.arg(0).str)); }
void alltrim(FunctionNode& f) { f.setChars(trimLeft(trimRight(f.arg(0).str))); }

void padl(FunctionNode& f) { pad(f, Pad::Left); }
void padr(FunctionNode& f) { pad(f, Pad::Right); }
void padc(FunctionNode& f) { pad(f, Pad::Center); }

void space(FunctionNode& f) {
    long long n = f.intArg(0);
    size_t length = n <= 0 ? 0 : size_t(n);
    std::memset(f.charResult(length), ' ', length);
}

void replicate(FunctionNode& f) {
    const std::string& s = f.arg(0).str;
    long long n = f.intArg(1);
    size_t times = n <= 0 || s.empty() ? 0 : size_t(n);
    // Checked before multiplying: times * size may not fit.
    if (times > kMaxStringLength / std::max<size_t>(s.size(), 1)) f.charResult(kMaxStringLength + 1);
    char* out = f.charResult(times * s.size());
    for (size_t i = 0; i < times; ++i) std::memcpy(out + i * s.size(), s.data(), s.size());
}

void len(FunctionNode& f) { f.setNumber(double(f.arg(0).str.size())); }

}  // namespace dbfcdx::expr::body
