#pragma once
// Writing a 3MF by rewriting the package a model was opened from: changed meshes go back into
// their objects (in object coordinates), PrusaSlicer volume ranges and Bambu face counts follow,
// and every other member passes through unchanged.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "work/model_files/part.hpp"
#include "work/model_files/triangle_attributes.hpp"
#include "work/model_files/xml.hpp"

namespace wexbay::model_files {

// Index into the parts list to the new mesh (world coordinates, the file's unit), in the order
// of processing.
using ChangedMeshes = std::vector<std::pair<std::size_t, Mesh>>;
// Index to one attribute map per face of that changed mesh (an empty map for a bare triangle).
using ChangedAttributes = std::map<std::size_t, AttributeList>;

// The bytes of the new package: the source's entries in central-directory order, each under its
// own name, time, attributes and compression method (a compressed entry compressed anew at
// zlib's default level, 6), edited members serialised, the rest copied byte for byte, the
// archive comment dropped. UserError "Not a 3MF part" for a part read from STL, "<name> is
// placed N times from one mesh; ..." for a mesh placed more than once, and for a changed mesh
// with a non-finite coordinate or a face index outside its vertices; Error for an index outside
// `parts` or an attribute list whose length differs from the mesh's faces.
std::string write_3mf(const std::filesystem::path& source, const std::vector<Part>& parts,
                      const ChangedMeshes& changed, const ChangedAttributes& attrs = {});

// Replaces the vertex and triangle lists of a `mesh` element in place (a missing `triangles` is
// appended). Each triangle is written with its record's attributes first, in order, then v1, v2,
// v3 (a record holding one of those keeps its position). `triangle_elements`, when given, is
// parallel to `triangles`.
void set_mesh(XmlElement mesh_element, const std::vector<Vec3>& vertices, const std::vector<Face>& triangles,
              const AttributeList* triangle_elements = nullptr);

// Python's float repr: the shortest text that reads back as the same double ("1.0", "2.5",
// "-0.0", "1e-05", "1e+16", "nan", "inf").
std::string fmt(double x);

}  // namespace wexbay::model_files
