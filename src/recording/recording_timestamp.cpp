/*
 * Checks that a text is a full date, time and UTC offset, without converting it to a time value.
 * The text is first copied with "Z" spelled out as a numeric offset, then one Cursor moves through
 * date, separator, clock, sign and offset clock. Helpers do not rewind on failure, so the first
 * false result must end the check.
 */
#include "recording/recording_timestamp.h"

#include <string>

#include "base/json.h"

namespace talvenor {

namespace {

class Cursor {
  public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool done() const { return i_ == s_.size(); }
    // Yields NUL at the end, so digit tests and take() calls fail there without their own bounds
    // check.
    char peek() const { return done() ? '\0' : s_[i_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    // Exactly n decimal digits.
    bool digits(int n, int& value) {
        value = 0;
        for (int k = 0; k < n; ++k) {
            const char c = peek();
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
            ++i_;
        }
        return true;
    }
    bool at_digit() const { return peek() >= '0' && peek() <= '9'; }
    // One or more digits of a fraction.
    bool fraction() {
        if (!at_digit()) return false;
        while (at_digit()) ++i_;
        return true;
    }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool date(Cursor& c) {
    int y, m, d;
    if (!c.digits(4, y)) return false;
    const bool extended = c.take('-');
    if (!c.digits(2, m)) return false;
    // The first hyphen commits the date to the extended form: "2024-0131" fails, while "20240131"
    // passes.
    if (extended && !c.take('-')) return false;
    if (!c.digits(2, d)) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    // February gains a day in leap years: 28 + 1 allows 29 in 2024, but 1900 is not leap and stops
    // at 28.
    return d <= days[m - 1] + (m == 2 && leap(y) ? 1 : 0);
}

// HH[:MM[:SS[.fff]]] or the basic form without colons.
bool clock(Cursor& c, bool allowFraction) {
    int h, m = 0, s = 0;
    if (!c.digits(2, h) || h > 23) return false;
    const bool extended = c.take(':');
    if (!extended && !c.at_digit()) return true;
    if (!c.digits(2, m) || m > 59) return false;
    // Stopping after the minutes is valid, and whatever follows is left to the caller. In
    // "09:3015" the clock ends at 09:30 and the caller then rejects "1" where it expects a sign.
    if (extended ? !c.take(':') : !c.at_digit()) return true;
    if (!c.digits(2, s) || s > 59) return false;
    if (allowFraction && (c.take('.') || c.take(','))) return c.fraction();
    return true;
}

}  // namespace

bool is_recording_timestamp(std::string_view text) {
    if (text.empty() || code_point_length(text) > 100) return false;
    std::string s;
    for (char ch : text) {
        if (ch == 'Z')
            s += "+00:00";
        else
            s += ch;
    }
    Cursor c(s);
    if (!date(c)) return false;
    if (!(c.take('T') || c.take('t') || c.take(' '))) return false;
    if (!clock(c, true)) return false;
    if (!(c.take('+') || c.take('-'))) return false;  // an offset is required
    if (!clock(c, true)) return false;
    // Rejects trailing characters after an otherwise valid timestamp.
    return c.done();
}

}  // namespace talvenor
