#pragma once
// Reading a model file into the ordered list of parts the application works on.
#include <filesystem>
#include <vector>

#include "work/model_files/part.hpp"

namespace wexbay::model_files {

// An STL file (suffix ".stl" in any case) gives one part; anything else is read as a 3MF: one
// part per placed mesh object, or per volume of a PrusaSlicer object, in build order. Meshes are
// in world coordinates and the file's own unit. UserError with a sentence for the user on any
// failure ("The file contains no faces", "The 3MF has no printable mesh objects in its build",
// "The 3MF has no printable mesh in its build", and the package's and walk's own); nothing is
// kept between calls, so any thread may call it.
std::vector<Part> read(const std::filesystem::path& path);

}  // namespace wexbay::model_files
