/*
 * Turns the rebuild offered by a picking job into a new current version of the session's model.
 * The offer must belong to this session and to the very version that is current now. The new
 * version starts as a copy of the current file list, with the rebuilt parts swapped in. Appending
 * it and clearing the offer happen under one hold of the lock, so one offer cannot be accepted
 * twice.
 */
#include <algorithm>
#include <mutex>

#include "engine/base/errors.hpp"
#include "work/picking_jobs/jobs.hpp"
#include "work/picking_jobs/rebuild_offer.hpp"
#include "work/sessions/current.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

const char* const MODULE = "server";

bool holds_offer(const std::optional<ordered_json>& offer) {
  return offer && offer->is_object() && !offer->empty();
}

}  // namespace

ordered_json accept_rebuild(std::string_view sid, std::string_view jid) {
  const SessionPtr s = sessions.at(sid);
  const JobPtr job = jobs.find(jid);
  // An unknown job, another session's job and a job without an offer all get the same answer.
  if (!job || job->session != sid || !holds_offer(job->rebuild())) throw UserError(MODULE, NO_REBUILD);
  {
    std::lock_guard guard(lock);
    if (s->busy) throw UserError(MODULE, WAIT_FOR_CONVERSION);
    // Read again under the lock: a second acceptance may have taken it meanwhile.
    const std::optional<ordered_json> offer = job->rebuild();
    if (!holds_offer(offer)) throw UserError(MODULE, NO_REBUILD);
    const StatePtr state = s->state();
    // The index alone could name a later version that took the offer's place in the history.
    if (state->current.index != job->base || state->current.version->id != job->rebuild_version())
      throw UserError(MODULE, MODEL_CHANGED);

    const std::vector<fs::path>& paths = state->current.version->paths;
    auto version = std::make_shared<VersionRecord>();
    version->paths = paths;
    std::vector<std::string> rebuilt;
    for (const auto& [key, value] : offer->at("files").items()) {
      const std::int64_t i = whole_number(key, "part index");
      // The session is still untouched here, so a bad index leaves the history as it was.
      if (i < 0 || i >= static_cast<std::int64_t>(paths.size()))
        throw IndexError(MODULE, "The rebuild names part " + key + ", which this model does not have");
      const fs::path file = value.get<std::string>();
      version->paths[static_cast<std::size_t>(i)] = file;
      version->changed.push_back(i);
      // The input comes from the current version's list, not from the copy just overwritten. With
      // paths [a, b] and files {"1": c}, the new paths are [a, c], inputs[1] is b and outputs[1]
      // is c.
      version->inputs[i] = paths[static_cast<std::size_t>(i)];
      version->outputs[i] = file;
    }
    // The offer lists parts in its own order; sorting first makes the rebuilt paths follow
    // ascending part index.
    std::sort(version->changed.begin(), version->changed.end());
    for (const std::int64_t i : version->changed) rebuilt.push_back(version->paths[static_cast<std::size_t>(i)].string());
    const std::string object = offer->at("object").get<std::string>();
    version->dir = job->output;
    version->label = "Rebuilt \u00b7 " + object;
    version->kind = "rebuild";
    version->params = ordered_json{{"object", object}};
    // Drops the versions after the current one, appends and makes the new one current at once.
    append_version(*s, version, std::nullopt, rebuilt);
    // Cleared only after the append, so an append that throws leaves the offer in place.
    job->set_rebuild(nullptr);
  }
  return model_answer(*s).to_json();
}

}  // namespace wexbay::server
