/*
 * Builds doubts, writes them as JSON and wraps a list of them in an error whose message depends on
 * what the list holds. Both public constructors end in the private one, which relies on a list
 * that is not null.
 */
#include "engine/feature_selection/doubts.hpp"

#include <algorithm>
#include <utility>

namespace wexbay::feature_selection {

InnerFaceDoubt InnerFaceDoubt::at(double x, double y, double r, std::string why) {
  InnerFaceDoubt d;
  d.x = x;
  d.y = y;
  d.r = r;
  d.why = std::move(why);
  return d;
}

InnerFaceDoubt InnerFaceDoubt::missing() {
  InnerFaceDoubt d;
  d.why = "missing";
  return d;
}

nlohmann::ordered_json InnerFaceDoubt::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (x) j["x"] = *x;
  if (y) j["y"] = *y;
  if (r) j["r"] = *r;
  j["why"] = why;
  if (point) j["point"] = *point;
  return j;
}

namespace {

// A null pointer becomes a new empty list; any other list is kept as it is, still shared with its
// giver.
std::shared_ptr<std::vector<InnerFaceDoubt>> held(std::shared_ptr<std::vector<InnerFaceDoubt>> doubts) {
  return doubts ? std::move(doubts) : std::make_shared<std::vector<InnerFaceDoubt>>();
}

std::string message_for(const std::vector<InnerFaceDoubt>& doubts) {
  // One located doubt is enough for the first message; an empty list gives the second.
  const bool located = std::any_of(doubts.begin(), doubts.end(), [](const InnerFaceDoubt& d) { return d.has_point(); });
  return located ? "Tolvane isn't sure where the border's inner edge is" : "The border's inner edge wasn't found";
}

}  // namespace

// The base class is initialised before doubts_, so the message is made before the list is moved
// away.
InnerFaceDoubts::InnerFaceDoubts(Held held)
    : Error("feature_selection", message_for(*held.list)), doubts_(std::move(held.list)) {}

InnerFaceDoubts::InnerFaceDoubts(std::shared_ptr<std::vector<InnerFaceDoubt>> doubts)
    : InnerFaceDoubts(Held{held(std::move(doubts))}) {}

InnerFaceDoubts::InnerFaceDoubts(std::vector<InnerFaceDoubt> doubts)
    : InnerFaceDoubts(std::make_shared<std::vector<InnerFaceDoubt>>(std::move(doubts))) {}

}  // namespace wexbay::feature_selection
