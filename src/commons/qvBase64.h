// Base64 encoding (RFC 4648 alphabet, "=" padding), in both stacks: the client's byte helpers
// and the library's Base64 codec. Any thread may call it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qorvel::commons {

[[nodiscard]] std::string base64Encode(std::span<const uint8_t> bytes);

}  // namespace qorvel::commons
