#pragma once
// The entry of the conversion run: one conversion wrapped in the two retries that answer known
// export failures, by running the whole conversion again with one option changed.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/base/errors.hpp"
#include "engine/conversion_run/options.hpp"

namespace wexbay::conversion_run {

// The shape of convert_once; the entry can be handed another one (tests, a run with other
// builders).
using ConvertOnce = std::function<void(const std::string&, const std::string&, const ConvertOptions&)>;

// The record a failed run carries: the error's details when they are a record, else an empty one.
nlohmann::ordered_json failure_payload(const GeometryError& error);

// Runs `convert`; when it fails with a GeometryError whose payload says the model outside the
// border was kept exactly ("kept_outside_inner_face"), prints a note and runs once more with
// keep_outside off. Other errors pass unchanged.
void kept_or_rebuilt(const std::string& source_path, const std::string& output, const ConvertOptions& options,
                     const ConvertOnce& convert);

// Runs kept_or_rebuilt; when that fails with an export failure (payload with "export_trials")
// whose features touch holes in the base and hole_contact was off, runs it again with
// hole_contact on; not when the only fault was the body count ("body_counts"). A failed retry is reported in one line and the first error raised again.
// At most four conversions in all.
void main(const std::string& source_path, const std::string& output, const ConvertOptions& options,
          const ConvertOnce& convert);
void main(const std::string& source_path, const std::string& output, const ConvertOptions& options = {});

}  // namespace wexbay::conversion_run
