#pragma once
// Physical objects: the shells of a model's printed parts grouped by contact, and parts cut so
// that each lies in one object.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "work/model_files/part.hpp"

namespace wexbay::model_files {

// One shell of a part inside an object: the part's index and the shell's ascending faces.
struct Member {
  std::int64_t part = 0;
  std::vector<std::int64_t> faces;
  friend bool operator==(const Member&, const Member&) = default;
};

// Two parts of one object that only come within tolerance of each other, lower index first,
// with the smallest gap between their shells.
struct NearPair {
  std::array<std::int64_t, 2> parts{};
  double gap = 0.0;
  friend bool operator==(const NearPair&, const NearPair&) = default;
};

struct PhysicalObjects {
  std::vector<std::vector<Member>> groups;            // objects in order of their first shell
  std::vector<std::vector<std::int32_t>> face_group;  // per part, per face: object or -1
  std::vector<std::vector<NearPair>> near_by_group;   // per object
};

// Groups the shells of the physical parts by contact. A NEAR pair joins unless its parts are in
// `separate` (either order) or are one part or come from one file part by `origin` (one entry
// per part); touching pieces always join. IndexError when origin does not hold one entry per part.
PhysicalObjects physical_objects(const std::vector<Part>& parts,
                                 const std::vector<std::array<std::int64_t, 2>>& separate = {},
                                 const std::optional<std::vector<std::int64_t>>& origin = std::nullopt);

// Where an output part of split_objects came from: the input part's index and the faces it
// holds, none when it is that part unchanged.
struct Origin {
  std::int64_t part = 0;
  std::optional<std::vector<std::int64_t>> faces;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// Cuts every part whose faces fall into two or more objects into one part per object, numbered
// from 1 in the order of their lowest face ("key#k", "name k"), with its colours and attributes
// cut alike.
std::pair<std::vector<Part>, std::vector<Origin>> split_objects(const std::vector<Part>& parts);

}  // namespace wexbay::model_files
