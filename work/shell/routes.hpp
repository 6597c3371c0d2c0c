#pragma once
// The server's route tables.
#include "work/shell/frame.hpp"

namespace wexbay::server {

Routes application_routes();

}  // namespace wexbay::server
