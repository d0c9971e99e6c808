// Numbers read from outside text (channel arguments, settings values). Never through the C
// locale: GTK sets the person's locale at start-up, and under de_DE strtod would read "1.5" as 1.
#pragma once

#include <optional>
#include <string_view>

namespace wd {

// The whole text as a decimal floating-point number: an optional sign, digits with at most one
// ".", at least one digit, an optional exponent ("e" or "E", an optional sign, digits). No white
// space, no "inf" or "nan", no hexadecimal form. Nothing when the value is not finite; a value
// too small for a double reads as 0 or the nearest subnormal, as strtod gives it.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace wd
