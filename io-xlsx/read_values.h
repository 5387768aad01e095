// The reading conventions that every part of a package shares: truth values,
// unsigned decimals and real numbers as attribute and value texts write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvo::xlsx {

// "1" or "true" exactly.
bool xml_true(std::string_view text);
// An optional single plus sign and decimal digits, at most 4,294,967,295.
std::optional<std::uint32_t> xml_unsigned(std::string_view text);
// Decimal floating-point text read to the nearest double; texts that give no finite
// number (infinity or not-a-number words, magnitudes beyond the double range) give
// nothing.
std::optional<double> xml_real(std::string_view text);

}  // namespace kelvo::xlsx
