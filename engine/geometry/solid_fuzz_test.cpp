// The suite's seeded fuzz run of Solid: a few hundred cases of every family of solid_fuzz.hpp,
// each result checked by the validity check and against a volume computed without Solid.
// bench/solid_fuzz_bench.cpp runs thousands by hand, from seed 1000 on.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/geometry/solid_detail.hpp"
#include "engine/geometry/solid_fuzz.hpp"

namespace wexbay {
namespace {

TEST(SolidFuzz, SeededFamiliesGiveValidSolidsOfTheRightVolume) {
  constexpr int kCasesPerFamily = 40;
  std::vector<solid_fuzz::Case> cases;
  for (const std::string& family : solid_fuzz::families())
    for (int seed = 0; seed < kCasesPerFamily; ++seed) cases.push_back(solid_fuzz::make_case(family, static_cast<std::uint64_t>(seed)));
  std::vector<solid_fuzz::Outcome> outcomes(cases.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < cases.size();) outcomes[i] = solid_fuzz::run_case(cases[i]);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();

  int checks = 0, failures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    checks += outcomes[i].checks;
    for (const std::string& f : outcomes[i].failures) {
      ++failures;
      ADD_FAILURE() << f;
    }
  }
  std::printf("%zu cases, %d checks, %d failures\n", cases.size(), checks, failures);
  const auto counts = solid_detail::kernel_boolean_counts();
  std::printf("kernel booleans: %llu tried, %llu valid, %llu mended, %llu on the CGAL path\n", static_cast<unsigned long long>(counts[0]),
              static_cast<unsigned long long>(counts[1]), static_cast<unsigned long long>(counts[2]),
              static_cast<unsigned long long>(counts[0] - counts[1] - counts[2]));
  EXPECT_GT(checks, 1000);
  EXPECT_EQ(failures, 0);
}

// Cases whose exact result, rounded, folded a sliver away: the mended surface first had an edge
// without its partner (a sliver face left over, or a long edge with points of the folded faces on
// it), or the mending opened it again by splitting only one edge of a face per round.
TEST(SolidFuzz, RoundedSliversCloseAgain) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"ridges-trim", 1433}, {"ridges-trim", 1735}, {"ridges-trim", 1951}, {"transforms", 1311}, {"transforms", 1980}};
  for (const auto& [family, seed] : cases) {
    const solid_fuzz::Outcome o = solid_fuzz::run_case(solid_fuzz::make_case(family, seed));
    for (const std::string& f : o.failures) ADD_FAILURE() << f;
    EXPECT_GT(o.checks, 0) << family << " " << seed;
  }
}

// Exact results with cracks or slivers thinner than the rounding, whose rounded form folds; most
// come from walls that a turn by 30 degrees left nearly, not exactly, in one plane. The faces
// around an edge shared by four faces are paired in their exact order (transforms 1318), and
// where the rounding swapped two of them, as before the rounding (ridges-trim 1456, transforms
// 20792 and 20816). Crease edges the rounding took apart are joined before the sheets of a crack
// cancel (transforms 1583, 20332, 20585), and a crack's plane may hold an edge along which two
// bodies touch (transforms 1611, 20854).
TEST(SolidFuzz, TurnedWallsMeetAgain) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"transforms", 1318},  {"ridges-trim", 1456}, {"transforms", 20792}, {"transforms", 20816}, {"transforms", 1583},
      {"transforms", 20332}, {"transforms", 20585}, {"transforms", 1611},  {"transforms", 20854}};
  for (const auto& [family, seed] : cases) {
    const solid_fuzz::Outcome o = solid_fuzz::run_case(solid_fuzz::make_case(family, seed));
    for (const std::string& f : o.failures) ADD_FAILURE() << f;
    EXPECT_GT(o.checks, 1) << family << " " << seed;
  }
}

}  // namespace
}  // namespace wexbay
