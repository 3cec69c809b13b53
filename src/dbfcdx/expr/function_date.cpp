// Date and timestamp functions. Those taking a date take a timestamp as well
// and use its date.
#include "dbfcdx/expr/date_text.h"
#include "dbfcdx/expr/function_bodies.h"

namespace dbfcdx::expr::body {

namespace {

constexpr int kMsPerSecond = 1000;

Date dateOf(const Value& v) { return v.type == ValueType::Timestamp ? Date{v.ts.jd} : v.date; }

void putTwoDigits(char* out, int v) {
    out[0] = char('0' + v / 10 % 10);
    out[1] = char('0' + v % 10);
}

enum class Part { Year, Month, Day };

void datePart(FunctionNode& f, Part part) {
    int y, m, d;
    splitDate(dateOf(f.arg(0)), y, m, d);
    f.setNumber(part == Part::Year ? y : part == Part::Month ? m : d);
}

}  // namespace

void dtos(FunctionNode& f) {
    Date d = dateOf(f.arg(0));
    dtosInto(d, f.charResult(8));
}

void dtoc(FunctionNode& f) {
    Date d = dateOf(f.arg(0));
    dtocInto(d, f.charResult(8));
}

// CTOD(text): MM/DD/YY or MM/DD/YYYY; the empty date when it is no date.
void ctod(FunctionNode& f) {
    bool ok = true;
    f.setDate(dateFromAmerican(f.arg(0).str, ok));
}

// TTOS(timestamp): "YYYYMMDDHHMMSS", 14 blanks when empty. A date gives midnight.
void ttos(FunctionNode& f) {
    const Value& v = f.arg(0);
    Timestamp t = v.type == ValueType::Timestamp ? v.ts : Timestamp{v.date.jd, 0};
    char* out = f.charResult(14);
    dtosInto(Date{t.jd}, out);
    if (t.empty() || out[0] == ' ' || t.ms < 0) {
        for (int i = 0; i < 14; ++i) out[i] = ' ';
        return;
    }
    int seconds = t.ms / kMsPerSecond;
    putTwoDigits(out + 8, seconds / 3600);
    putTwoDigits(out + 10, seconds / 60 % 60);
    putTwoDigits(out + 12, seconds % 60);
}

void year(FunctionNode& f) { datePart(f, Part::Year); }
void month(FunctionNode& f) { datePart(f, Part::Month); }
void day(FunctionNode& f) { datePart(f, Part::Day); }

}  // namespace dbfcdx::expr::body
