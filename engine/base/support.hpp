#pragma once
// The maker's support address, spliced into the sentences that ask users to send a model in.

namespace wexbay {

inline constexpr const char* SUPPORT = "support@tolvanewexbay.com";

}  // namespace wexbay
