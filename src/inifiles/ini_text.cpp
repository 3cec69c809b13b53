#include "inifiles/ini_text.h"

#include <charconv>
#include <cmath>
#include <cstddef>

#include "base/ascii.h"

namespace inifiles::ini {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && base::equalIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view trimKeyOrValue(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    text.remove_prefix(first);
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(0, last + 1);  // not npos: text starts with a non-blank
}

std::string numberText(double value) {
    if (!std::isfinite(value)) return "0";
    if (value == 0) return "0";  // also -0: no sign on zero
    // Fixed notation in the shortest form that reads back as the same double:
    // never an exponent, and an integer comes out without ".".
    char buffer[400];  // the longest fixed form of a double is ~330 bytes
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

double parseNumber(std::string_view text) {
    std::size_t pos = text.find_first_not_of(" \t");
    if (pos == std::string_view::npos) return 0;
    bool negative = false;
    if (text[pos] == '+' || text[pos] == '-') {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::size_t start = pos;
    bool sawPoint = false, sawDigit = false;
    for (; pos < text.size(); ++pos) {
        if (isDigit(text[pos])) {
            sawDigit = true;
        } else if (text[pos] == '.' && !sawPoint) {
            sawPoint = true;
        } else {
            break;
        }
    }
    if (!sawDigit) return 0;
    double value = 0;
    const auto result = std::from_chars(text.data() + start, text.data() + pos, value, std::chars_format::fixed);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: infinity when a non-zero
        // digit stands before the point, else 0.
        const std::string_view whole = text.substr(start, pos - start);
        const std::string_view integer = whole.substr(0, whole.find('.'));
        value = integer.find_first_not_of('0') == std::string_view::npos ? 0.0 : HUGE_VAL;
    } else if (result.ec != std::errc()) {
        return 0;
    }
    return negative ? -value : value;
}

}  // namespace inifiles::ini
