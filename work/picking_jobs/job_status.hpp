#pragma once
// The page's view of a conversion job while it runs and once it ended, and cancelling it.
#include <string_view>

#include <nlohmann/json.hpp>

namespace wexbay::server {

// "state", the last 400 log lines and "elapsed"; after a failure with an offer, the offer
// without its files; once done, "summary", "history" and "json_url". UnknownJobError for an
// unknown id. Takes no server lock.
nlohmann::ordered_json job_status(std::string_view jid);

// {"state": the state} for an ended job (nothing changes), else the flag is set, the worker
// killed when it runs, and {"state": "cancelling"}.
nlohmann::ordered_json cancel_job(std::string_view jid);

}  // namespace wexbay::server
