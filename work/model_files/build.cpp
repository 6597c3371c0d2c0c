/*
 * Reads the build of a 3MF package into a flat list of placed meshes, and turns a mesh element
 * into arrays of vertices and triangles. Build items are followed depth first through nested
 * components, multiplying transforms on the way down, and one shared state collects the leaves and
 * counts visits against the limits. Each leaf keeps a handle to its object's XML element, so
 * coordinates are parsed separately, by mesh_arrays. Malformed input ends in a UserError worded
 * for the person opening the file.
 */
#include "work/model_files/build.hpp"

#include <cmath>
#include <cstring>

#include "engine/base/errors.hpp"
#include "work/model_files/numbers.hpp"

namespace wexbay::model_files {
namespace {

const char* const MODULE = "model_files";

std::string shown_id(const std::optional<std::string>& id) { return id ? *id : "None"; }

// The text of an attribute without a copy when it is one text node, else copied into scratch.
std::string_view attr_text(const xmlAttr* attr, std::string& scratch) {
  const xmlNode* child = attr->children;
  // An entity reference or several child nodes fail this test and take the copying path. The
  // returned view points into the XML tree or into scratch, so use it before scratch is filled
  // again.
  if (child && !child->next && child->type == XML_TEXT_NODE && child->content) {
    return reinterpret_cast<const char*>(child->content);
  }
  scratch = attribute_value(attr);
  return scratch;
}

// Being noreturn, it lets callers dereference an optional right after the check that calls it.
[[noreturn]] void bad_mesh(XmlElement element, const std::string& what) {
  std::string where = member_of(element);
  if (const long line = line_of(element); line > 0) where += ", line " + std::to_string(line);
  throw UserError(MODULE, "This 3MF has a malformed mesh: " + what + " (" + where + "); re-export it from your slicer");
}

// An attribute with a namespace prefix never matches, so a prefixed v1 is not taken for a corner.
bool plain(const xmlAttr* attr, const char* name) {
  return attr->ns == nullptr && std::strcmp(reinterpret_cast<const char*>(attr->name), name) == 0;
}

}  // namespace

// The product inner * outer applies inner first to row vectors, which 3MF uses: a shift of 1
// inside a scaling by 2 ends as a shift of 2. Swapping the arguments would leave it at 1.
Placement compose(const Placement& inner, const Placement& outer) {
  Placement out{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += inner[i][k] * outer[k][j];
      out[i][j] = sum;
    }
  }
  return out;
}

void walk(BuildWalk& state, const std::string& name, const std::optional<std::string>& oid, const Placement& M,
          const std::optional<std::string>& root_id, int depth) {
  // Objects that refer to each other in a circle would recurse without end; the depth limit stops
  // them.
  if (depth > MAX_NESTING) {
    throw UserError(MODULE, "This 3MF's objects are nested in a loop; re-export it from your slicer");
  }
  // Depth alone doesn't bound the work: ten levels that each name the next one twice already make
  // 1024 visits at the bottom. The count runs over the whole build and includes objects that hold
  // only components.
  if (++state.placements > MAX_BUILD_PLACEMENTS) {
    throw UserError(MODULE, "This 3MF places too many objects to open (more than " +
                                std::to_string(MAX_BUILD_PLACEMENTS) + " placements in its build)");
  }
  const ObjectIndex& index = state.pkg.objects(name);
  const auto found = index.find(oid);
  if (found == index.end()) {
    throw UserError(MODULE, "This 3MF refers to an object (" + shown_id(oid) +
                                ") it doesn't contain; re-export it from your slicer");
  }
  XmlElement object = found->second;
  // There is no return after the leaf is added, so an object with both a mesh and components
  // yields both.
  if (first_child(object, CORE, "mesh")) {
    if (state.leaves.size() >= MAX_BUILD_LEAVES) {
      throw UserError(MODULE, "This 3MF places too many objects to open (more than " +
                                  std::to_string(MAX_BUILD_LEAVES) + " meshes in its build)");
    }
    state.leaves.push_back(BuildLeaf{name, oid, M, root_id, object});
  }
  XmlElement components = first_child(object, CORE, "components");
  if (!components) return;
  for (XmlElement component : child_elements(components, CORE, "component")) {
    std::string member(strip_slashes(attribute(component, PROD, "path").value_or("")));
    // A component without a path refers to an object in the same member as its parent.
    if (member.empty()) member = name;
    const Placement placement = compose(matrix(attribute(component, "transform")), M);
    // root_id passes down unchanged, so every leaf under a build item carries that item's
    // objectid.
    walk(state, member, attribute(component, "objectid"), placement, root_id, depth + 1);
  }
}

std::vector<BuildLeaf> leaves(Package& pkg) {
  XmlElement build = first_child(pkg.tree(pkg.root()), CORE, "build");
  if (!build) return {};
  BuildWalk state{pkg, {}, 0};
  for (XmlElement item : child_elements(build, CORE, "item")) {
    std::string member(strip_slashes(attribute(item, PROD, "path").value_or("")));
    if (member.empty()) member = pkg.root();
    const std::optional<std::string> oid = attribute(item, "objectid");
    walk(state, member, oid, matrix(attribute(item, "transform")), oid, 0);
  }
  // A member of a local isn't moved implicitly on return; without std::move the list would be
  // copied.
  return std::move(state.leaves);
}

MeshArrays mesh_arrays(XmlElement mesh_element, bool with_attrs) {
  MeshArrays out;
  XmlElement vertices = first_child(mesh_element, CORE, "vertices");
  if (!vertices) bad_mesh(mesh_element, "a mesh has no vertices");
  std::string scratch;
  for (xmlNode* v = vertices->children; v; v = v->next) {
    if (!has_name(v, CORE, "vertex")) continue;
    // Stays empty for a missing coordinate and for one that doesn't parse, so both get the same
    // message below.
    std::optional<double> xyz[3];
    for (const xmlAttr* attr = v->properties; attr; attr = attr->next) {
      for (int axis = 0; axis < 3; ++axis) {
        static const char* const names[3] = {"x", "y", "z"};
        if (plain(attr, names[axis])) xyz[axis] = parse_float(attr_text(attr, scratch));
      }
    }
    Vec3 p;
    for (int axis = 0; axis < 3; ++axis) {
      static const char* const names[3] = {"x", "y", "z"};
      if (!xyz[axis]) bad_mesh(v, std::string("a vertex has no valid ") + names[axis] + " coordinate");
      if (!std::isfinite(*xyz[axis])) bad_mesh(v, std::string("a vertex's ") + names[axis] + " is not a finite number");
      p[axis] = *xyz[axis];
    }
    out.vertices.push_back(p);
  }
  XmlElement triangles = first_child(mesh_element, CORE, "triangles");
  AttributeList attrs;
  bool any = false;
  if (triangles) {
    for (xmlNode* t = triangles->children; t; t = t->next) {
      if (!has_name(t, CORE, "triangle")) continue;
      std::optional<std::int64_t> corner[3];
      // Tells a missing corner from one that is present but not a whole number.
      bool seen[3] = {false, false, false};
      TriangleAttributes extra;
      for (const xmlAttr* attr = t->properties; attr; attr = attr->next) {
        int which = -1;
        if (plain(attr, "v1")) which = 0;
        else if (plain(attr, "v2")) which = 1;
        else if (plain(attr, "v3")) which = 2;
        if (which >= 0) {
          seen[which] = true;
          corner[which] = parse_int(attr_text(attr, scratch));
        } else if (with_attrs) {
          extra.entries.emplace_back(attribute_key(attr), attribute_value(attr));
        }
      }
      Face face;
      for (int k = 0; k < 3; ++k) {
        const char label[3] = {'v', static_cast<char>('1' + k), '\0'};
        if (!seen[k]) bad_mesh(t, std::string("a triangle has no ").append(label));
        if (!corner[k]) bad_mesh(t, std::string("a triangle's ").append(label).append(" is not a whole number"));
        face[k] = *corner[k];
      }
      out.triangles.push_back(face);
      if (with_attrs) {
        any = any || !extra.empty();
        // Pushed even when empty, so entry i always belongs to triangle i.
        attrs.push_back(std::move(extra));
      }
    }
  }
  // When no triangle has an extra attribute, the list of empty entries is dropped.
  if (with_attrs && any) out.attrs = std::move(attrs);
  return out;
}

}  // namespace wexbay::model_files
