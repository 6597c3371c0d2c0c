#pragma once
// For tests only: the shared sample models, kept beside the checkout in ../shared/testdata (the
// build passes the path as WEXBAY_TESTDATA). A clone of the project alone has no such folder: a
// test that reads it is then skipped with one line naming the folder, except where the environment
// sets CI, where it fails, so that CI never passes without the samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace wexbay::testdata {

inline std::string folder() { return std::filesystem::path(WEXBAY_TESTDATA).lexically_normal().string(); }
inline bool present() { return std::filesystem::is_directory(folder()); }
inline bool required() { return std::getenv("CI") != nullptr; }

}  // namespace wexbay::testdata

// First statement of a test that reads the shared test data.
#define WEXBAY_NEED_TESTDATA()                                                              \
  do {                                                                                      \
    if (!::wexbay::testdata::present()) {                                                   \
      if (::wexbay::testdata::required())                                                   \
        FAIL() << "Shared test data missing (CI is set): " << ::wexbay::testdata::folder(); \
      GTEST_SKIP() << "Shared test data missing: " << ::wexbay::testdata::folder();         \
    }                                                                                       \
  } while (false)
