/*
 * The arguments go to worker_job first, and a job found there supplies the exit code through
 * worker. Only without one is a lone --help or -h answered with the usage on standard output and
 * code 0.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "work/picking_jobs/worker.hpp"

namespace {

void print_usage(std::FILE* out) {
  std::fputs(
      "usage:\n"
      "  wexbay [model.stl|model.3mf]   open the application window\n"
      "  wexbay --convert JOB           run one conversion job\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto job = wexbay::worker::worker_job(argc, argv)) return wexbay::worker::worker(*job);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    print_usage(stdout);
    return 0;
  }
  print_usage(stderr);
  std::fputs("wexbay: the application window is not built yet\n", stderr);
  return 2;
}
