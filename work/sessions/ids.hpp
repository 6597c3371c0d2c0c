#pragma once
// Random identifiers drawn from the system's random source.
#include <string>

namespace wexbay::server {

// The 32 lowercase hexadecimal digits of a fresh random version-4 UUID.
std::string random_uuid_hex();

}  // namespace wexbay::server
