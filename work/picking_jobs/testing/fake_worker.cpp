// A stand-in for the conversion worker in the job thread's tests:
//   fake_worker LINES STATUS REPORT WAIT_MS FOLDER
// writes LINES numbered lines ("line 1", ...), or with LINES "env" the library search path it
// was given; copies the file REPORT (unless "none") into FOLDER as the conversion report; waits
// WAIT_MS milliseconds; exits with STATUS.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::string lines = argv[1];
  if (lines == "env") {
    const char* path = std::getenv("LD_LIBRARY_PATH");
    std::printf("search path %s\n", path != nullptr ? path : "unset");
  } else {
    const long count = std::strtol(argv[1], nullptr, 10);
    for (long i = 1; i <= count; ++i) std::printf("line %ld   \n", i);
  }
  std::fflush(stdout);
  const std::string report = argv[3];
  if (report != "none")
    std::filesystem::copy_file(report, std::filesystem::path(argv[5]) / "joined_converted.json",
                               std::filesystem::copy_options::overwrite_existing);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(argv[4], nullptr, 10)));
  return static_cast<int>(std::strtol(argv[2], nullptr, 10));
}
