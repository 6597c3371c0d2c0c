#pragma once
// Doubts about where a border's inner edge runs, and the error that carries them.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/errors.hpp"

namespace wexbay::feature_selection {

// One doubt. A located doubt has a point ("x", "y") and a radius "r" around it; a doubt without
// location ("missing") has only its kind "why".
struct InnerFaceDoubt {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> r;
  std::string why;
  // Where the doubt lies on a curved model, set by the curved conversion that mapped it there.
  std::optional<std::array<double, 3>> point;

  static InnerFaceDoubt at(double x, double y, double r, std::string why);
  static InnerFaceDoubt missing();
  bool has_point() const { return x.has_value(); }

  nlohmann::ordered_json to_json() const;
  friend bool operator==(const InnerFaceDoubt&, const InnerFaceDoubt&) = default;
};

// Raised by a conversion told to stop on doubts. It holds the very list it was made with: copies
// of the error share that list.
class InnerFaceDoubts : public Error {
public:
  explicit InnerFaceDoubts(std::shared_ptr<std::vector<InnerFaceDoubt>> doubts);
  explicit InnerFaceDoubts(std::vector<InnerFaceDoubt> doubts);

  const std::vector<InnerFaceDoubt>& inner_face_doubts() const noexcept { return *doubts_; }
  const std::shared_ptr<std::vector<InnerFaceDoubt>>& inner_face_doubts_list() const noexcept {
    return doubts_;
  }

private:
  struct Held {
    std::shared_ptr<std::vector<InnerFaceDoubt>> list;  // never null
  };
  explicit InnerFaceDoubts(Held held);

  std::shared_ptr<std::vector<InnerFaceDoubt>> doubts_;
};

}  // namespace wexbay::feature_selection
