#pragma once
// The text of a floating-point number: the shortest digits that read back as
// the same double, in plain notation with ".0" on whole values while the point
// falls within 16 digits ("1.0", "12.34", "0.001234", "100000.0"), else with an
// exponent ("1e30", "1.234e-7"). Not a number and the infinities are "NaN",
// "inf" and "-inf".

#include <string>

namespace quorvel::json {

void append_double(std::string& out, double value);

inline std::string double_text(double value) {
    std::string out;
    append_double(out, value);
    return out;
}

}  // namespace quorvel::json
