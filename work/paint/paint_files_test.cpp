// Paint on real slicer files, read through the model files library.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>

#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/model_files/read.hpp"
#include "work/paint/paint_string.hpp"
#include "work/paint/sub_triangles.hpp"
#include "work/paint/transfer.hpp"

namespace wexbay::paint {
namespace {

std::string sample(const char* name) { return testdata::folder() + "/3mf/" + name; }

// The tolerance the conversion worker would use, without its float32 term.
double tolerance_of(const Mesh& mesh) {
  // The length scale is the diagonal of the bounding box. A diagonal of 100 gives 4 * 1e-4 = 4e-4,
  // and the 1e-8 floor takes over below a diagonal of 0.01, so a tiny mesh still gets a tolerance
  // above zero.
  const auto [low, high] = mesh_bounds(mesh);
  const double diagonal = std::hypot(high[0] - low[0], high[1] - low[1], high[2] - low[2]);
  return 4 * std::max(1e-6 * diagonal, 1e-8);
}

// Every face split in two at the midpoint of its second side: (a, b, m) and (a, m, c).
Mesh split_in_two(const Mesh& mesh) {
  // The old vertices stay in front, so the old corner indices remain valid in the copy.
  Mesh out{mesh.vertices, {}};
  for (const Face& f : mesh.faces) {
    const Vec3 &b = mesh.vertices[f[1]], &c = mesh.vertices[f[2]];
    // Each face appends its own midpoint, so two faces that share a side get two vertices at the
    // same place.
    const auto m = static_cast<std::int64_t>(out.vertices.size());
    out.vertices.push_back({(b[0] + c[0]) / 2, (b[1] + c[1]) / 2, (b[2] + c[2]) / 2});
    // Both halves keep the winding of the old face, and halves 2f and 2f + 1 come from face f. The
    // split copy test relies on that order.
    out.faces.push_back({f[0], f[1], m});
    out.faces.push_back({f[0], m, f[2]});
  }
  return out;
}

// The result refers into `parts`, so the caller has to keep that vector alive.
const model_files::Part& painted_part(const std::vector<model_files::Part>& parts) {
  for (const auto& part : parts)
    if (part.attrs)
      for (const auto& record : *part.attrs)
        if (paint_key(record)) return part;
  throw std::runtime_error("no painted part");
}

TEST(PaintFiles, TreasureChest) {
  WEXBAY_NEED_TESTDATA();
  const auto parts = model_files::read(sample("bambu_painted_treasure_chest_paint_color.3mf"));
  const model_files::Part& part = painted_part(parts);
  std::map<std::string, int> texts;
  std::size_t painted = 0;
  for (const auto& record : *part.attrs) {
    const auto key = paint_key(record);
    if (!key) continue;
    ++painted;
    const std::string& text = *find_value(record, *key);
    ++texts[text];
    // One leaf per text means one shown triangle per painted face, which the size check on `shown`
    // below relies on.
    EXPECT_EQ(decode(text).size(), 1u);
  }
  EXPECT_EQ(painted, 12511u);
  EXPECT_EQ(texts, (std::map<std::string, int>{{"4", 6}, {"8", 12505}}));

  ASSERT_TRUE(part.palette);
  const auto shown = sub_triangles(part.mesh, part.attrs, *part.palette, part.color);
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->faces.size(), painted);
  for (std::size_t i = 0; i < shown->faces.size(); ++i) {
    const std::string& text = *find_value((*part.attrs)[shown->faces[i]], "paint_color");
    // "4" is state 1 and "8" is state 2, and state k takes palette entry k - 1.
    const Rgb expected = rgb(*(*part.palette)[text == "4" ? 0 : 1]);
    ASSERT_EQ((Rgb{shown->colors[3 * i], shown->colors[3 * i + 1], shown->colors[3 * i + 2]}), expected) << i;
  }

  // A mesh transferred onto itself must keep every face, with its corner order and its record
  // unchanged.
  const PaintTransfer same = transfer(part.mesh, part.attrs, part.mesh, Vec3{0, 0, 1}, tolerance_of(part.mesh));
  EXPECT_EQ(same.report.kept_faces, static_cast<std::int64_t>(part.mesh.faces.size()));
  EXPECT_EQ(same.report.new_faces, 0);
  EXPECT_EQ(same.faces, part.mesh.faces);
  EXPECT_EQ(*same.attrs, *part.attrs);
}

TEST(PaintFiles, ColourReferencesReachASplitCopy) {
  WEXBAY_NEED_TESTDATA();
  const auto parts = model_files::read(sample("3mfc_material_dodeca_chain_loop_color.3mf"));
  std::size_t checked = 0;
  for (const auto& part : parts) {
    if (!part.attrs) continue;
    const Mesh copy = split_in_two(part.mesh);
    const PaintTransfer t = transfer(part.mesh, part.attrs, copy, Vec3{0, 0, 1}, tolerance_of(part.mesh));
    const std::int64_t n = static_cast<std::int64_t>(copy.faces.size());
    // Half a face matches no old face, so nothing is kept, yet every half still lies on the old
    // surface.
    EXPECT_EQ(t.report.kept_faces, 0);
    EXPECT_EQ(t.report.on_surface, n);
    for (std::size_t f = 0; f < copy.faces.size(); ++f) {
      // Halves 2f and 2f + 1 both map back to face f, for example 6 and 7 to 3.
      const auto& old = (*part.attrs)[f / 2];
      const std::string* p1 = find_value(old, "p1");
      const std::string* pid = find_value(old, "pid");
      ASSERT_TRUE(p1 && pid);
      Attributes expected;
      // Only the two colour references are expected on a new face, in this order.
      entries(expected) = {{"p1", *p1}, {"pid", *pid}};
      ASSERT_EQ((*t.attrs)[f], expected) << f;
    }
    checked += copy.faces.size();
  }
  // Without this the test would pass even if no part carried attributes.
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace wexbay::paint
