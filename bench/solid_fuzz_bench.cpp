// The by-hand fuzz program of Solid (not a benchmark, built with them): thousands of seeded cases
// of engine/geometry/solid_fuzz.hpp, each in a child process with a time limit, so that a crash
// or a hang is counted as a failure of its case instead of ending the run.
//   solid_fuzz_bench [--cases N] [--first SEED] [--jobs J] [--timeout S] [--family NAME] [--nef 1]
// N cases per family (default 500), seeds from SEED (default 1000, past the suite's seeds). The
// families are those of solid_fuzz.hpp at the origin and at every offset (NAME@OFFSET); NAME picks
// one of them, or with a trailing '*' every one it starts with. The table gives, for the families
// away from the origin, the largest distance of a result from the origin's as a fraction of its
// size, and the seed of the case that has it; then the same beyond the rounding of the input
// itself far out (its points hold a unit in the last place of the offset), which the check
// allows besides 1e-9 of the size. With --nef 1 every result is also compared with the exact one (Nef polyhedra: slow).
// The last column counts the booleans and trims the kernel left undecided, cut by the winding number instead.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/geometry/solid_detail.hpp"
#include "engine/geometry/solid_fuzz.hpp"

namespace {

struct Child {
  pid_t pid;
  int fd;
  std::string family;
  std::uint64_t seed;
  std::string text;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace wexbay;
  int cases = 500, jobs = 16, timeout = 120, nef = 0;
  std::uint64_t first = 1000;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--cases") cases = std::atoi(argv[i + 1]);
    else if (k == "--first") first = std::strtoull(argv[i + 1], nullptr, 10);
    else if (k == "--jobs") jobs = std::atoi(argv[i + 1]);
    else if (k == "--timeout") timeout = std::atoi(argv[i + 1]);
    else if (k == "--family") only = argv[i + 1];
    else if (k == "--nef") nef = std::atoi(argv[i + 1]);
  }
  struct Tally {
    long cases = 0, checks = 0, failed_cases = 0, crashes = 0, timeouts = 0;
    double worst = 0;
    std::uint64_t worst_seed = 0;
    double beyond = 0;  // the same beyond the rounding of the input far out
    std::uint64_t beyond_seed = 0;
    long cgal[4] = {0, 0, 0, 0};  // uses of the CGAL path, as solid_detail::cgal_use_counts
    long nef_checks = 0;
    long wound = 0;  // booleans and trims the kernel left undecided, cut by the winding number
  };
  std::map<std::string, Tally> tally;
  std::vector<std::pair<std::string, std::uint64_t>> queue;
  auto wanted = [&](const std::string& f) {
    if (only.empty()) return true;
    if (only.back() == '*') return f.compare(0, only.size() - 1, only, 0, only.size() - 1) == 0;
    return f == only;
  };
  for (const std::string& f : solid_fuzz::all_families())
    if (wanted(f))
      for (int i = 0; i < cases; ++i) queue.push_back({f, first + static_cast<std::uint64_t>(i)});
  const auto start = std::chrono::steady_clock::now();
  std::vector<Child> running;
  std::size_t next = 0;
  while (next < queue.size() || !running.empty()) {
    while (next < queue.size() && static_cast<int>(running.size()) < jobs) {
      int fds[2];
      if (pipe(fds) != 0) return 2;
      const auto [family, seed] = queue[next++];
      const pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        alarm(static_cast<unsigned>(timeout));
        solid_fuzz::Case one = solid_fuzz::make_case(family, seed);
        one.nef = nef != 0;
        const solid_fuzz::Outcome o = solid_fuzz::run_case(one);
        const auto cgal = solid_detail::cgal_use_counts();
        char head[240];
        std::snprintf(head, sizeof head, "%d %.3e %.3e %d %llu %llu %llu %llu %llu\n", o.checks, o.worst_offset, o.worst_beyond_rounding, o.nef_checks, static_cast<unsigned long long>(cgal[0]),
                      static_cast<unsigned long long>(cgal[1]), static_cast<unsigned long long>(cgal[2]), static_cast<unsigned long long>(cgal[3]),
                      static_cast<unsigned long long>(solid_detail::winding_boolean_count()));
        std::string text = head;
        for (const std::string& f : o.failures) text += f + "\n";
        std::size_t done = 0;
        while (done < text.size()) {
          const ssize_t w = write(fds[1], text.data() + done, text.size() - done);
          if (w <= 0) break;
          done += static_cast<std::size_t>(w);
        }
        _exit(0);
      }
      close(fds[1]);
      running.push_back({pid, fds[0], family, seed, ""});
    }
    std::vector<pollfd> polls;
    for (const Child& c : running) polls.push_back({c.fd, POLLIN, 0});
    poll(polls.data(), polls.size(), 1000);
    for (std::size_t i = running.size(); i-- > 0;) {
      Child& c = running[i];
      if (!(polls[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t r = read(c.fd, buf, sizeof buf);
      if (r > 0) {
        c.text.append(buf, static_cast<std::size_t>(r));
        continue;
      }
      close(c.fd);
      int status = 0;
      waitpid(c.pid, &status, 0);
      Tally& t = tally[c.family];
      ++t.cases;
      if (WIFSIGNALED(status)) {
        ++t.failed_cases;
        if (WTERMSIG(status) == SIGALRM) {
          ++t.timeouts;
          std::printf("%s seed %llu: still running after %d s\n", c.family.c_str(), static_cast<unsigned long long>(c.seed), timeout);
        } else {
          ++t.crashes;
          std::printf("%s seed %llu: died of signal %d (%s)\n", c.family.c_str(), static_cast<unsigned long long>(c.seed), WTERMSIG(status), strsignal(WTERMSIG(status)));
        }
      } else {
        const std::size_t eol = c.text.find('\n');
        const std::string head = c.text.substr(0, eol);
        t.checks += std::atol(head.c_str());
        long checks = 0, nef_checks = 0, uses[4] = {0, 0, 0, 0}, wound = 0;
        double worst = 0, beyond = 0;
        if (std::sscanf(head.c_str(), "%ld %lf %lf %ld %ld %ld %ld %ld %ld", &checks, &worst, &beyond, &nef_checks, &uses[0], &uses[1], &uses[2], &uses[3],
                        &wound) == 9) {
          t.wound += wound;
          if (worst > t.worst) t.worst = worst, t.worst_seed = c.seed;
          if (beyond > t.beyond) t.beyond = beyond, t.beyond_seed = c.seed;
          t.nef_checks += nef_checks;
          for (int k = 0; k < 4; ++k) t.cgal[k] += uses[k];
        }
        if (eol != std::string::npos && eol + 1 < c.text.size()) {
          ++t.failed_cases;
          std::fputs(c.text.c_str() + eol + 1, stdout);
        }
      }
      std::fflush(stdout);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long all_cases = 0, all_checks = 0, all_failed = 0;
  // CGAL path: booleans the kernel refused / with an operand not known valid / trims / exact path.
  std::printf("\n%-20s %8s %8s %8s %8s %8s %12s %8s %12s %8s  %s  %s\n", "family", "cases", "checks", "failed", "crashes", "timeouts", "offset dev",
              "at seed", "beyond input", "at seed", "CGAL refused/unclean/trim/exact", "wound");
  long cgal_all[4] = {0, 0, 0, 0}, nef_all = 0, wound_all = 0;
  for (const auto& [f, t] : tally) {
    std::printf("%-20s %8ld %8ld %8ld %8ld %8ld %12.2e %8llu %12.2e %8llu  %ld/%ld/%ld/%ld  %ld\n", f.c_str(), t.cases, t.checks, t.failed_cases, t.crashes,
                t.timeouts, t.worst, static_cast<unsigned long long>(t.worst_seed), t.beyond, static_cast<unsigned long long>(t.beyond_seed), t.cgal[0],
                t.cgal[1], t.cgal[2], t.cgal[3], t.wound);
    for (int k = 0; k < 4; ++k) cgal_all[k] += t.cgal[k];
    nef_all += t.nef_checks;
    wound_all += t.wound;
    all_cases += t.cases, all_checks += t.checks, all_failed += t.failed_cases;
  }
  if (nef) std::printf("%ld results compared with the exact one\n", nef_all);
  std::printf("CGAL path in all: %ld booleans the kernel refused, %ld with an operand not known valid, %ld trims, %ld exact\n", cgal_all[0],
              cgal_all[1], cgal_all[2], cgal_all[3]);
  std::printf("Booleans and trims the kernel left undecided, cut by the winding number: %ld\n", wound_all);
  std::printf("%-20s %8ld %8ld %8ld   (%.0f s)\n", "all", all_cases, all_checks, all_failed, secs);
  return all_failed == 0 ? 0 : 1;
}
