// The wexbay executable: worker mode for "--convert JOB", otherwise the application window.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "work/picking_jobs/worker.hpp"
#include "work/shell/error_report.hpp"
#include "work/shell/gui.hpp"
#include "work/shell/log_setup.hpp"
#include "work/shell/startup.hpp"

int main(int argc, char** argv) {
  using namespace wexbay::shell;
  const ModeChoice mode = choose_mode(std::vector<std::string>(argv, argv + argc));
  // The worker writes to the output its parent gave it: no log, no fault handler, no logger.
  if (mode.worker) return wexbay::worker::worker(mode.job);
  try {
    log_to_file();
    gui(mode.items);
  } catch (const std::exception& error) {
    // Into the log when standard error was sent there, else on the console.
    std::fputs(error_trace(error).c_str(), stderr);
    end_process(1);
  }
  end_process(0);
}
