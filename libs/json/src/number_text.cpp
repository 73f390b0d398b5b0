/*
 * Appends a double to a string as its shortest round-trip decimal text, plain for moderate sizes
 * and with an exponent otherwise. Finite values show a decimal point or an exponent, so they
 * cannot be mistaken for integers.
 */
#include "quorvel/json/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvel::json {

void append_double(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // signbit also catches negative zero, which compares equal to 0 and comes out as "-0.0".
    if (std::signbit(value)) out += '-';
    value = std::fabs(value);
    if (value == 0) {
        out += "0.0";
        return;
    }

    // The shortest round-trip digits and their decimal exponent, from the
    // scientific form "d.ddde+XX".
    char buffer[40];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;  // 40 bytes hold any double
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    // atoi needs a terminated string, hence the copy, and accepts the leading plus sign.
    int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

    // The value is 0.digits x 10^point.
    const int length = static_cast<int>(digits.size());
    // 1.5 has digits 15 and point 1; 1e30 has digits 1 and point 31.
    const int point = exponent + 1;
    // 1e15 has point 16 and is written out in full; 1e16 becomes "1e16".
    if (point >= length && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        // 0.001 has point -2, so two zeros precede the 1.
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
}

}  // namespace quorvel::json
