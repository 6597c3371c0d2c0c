/*
 * Builds the bytes of a new 3MF from the source package plus a list of changed meshes. write_3mf
 * checks each change, then either rewrites the object's mesh at once or, for a part that is one
 * volume of a PrusaSlicer object, groups it with the other changes to that mesh. A group is
 * rewritten in one go, because its volumes share one triangle list and a change to one moves the
 * ranges after it. Edits gather in the XML trees in memory and are serialised after the last one.
 * build_archive then writes every entry, taking a replaced member from that list and the rest from
 * the source.
 */
#include "work/model_files/write_3mf.hpp"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <new>
#include <optional>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "work/model_files/build.hpp"
#include "work/model_files/numbers.hpp"
#include "work/model_files/package.hpp"

namespace wexbay::model_files {
namespace {

const char* const MODULE = "model_files";
constexpr zip_uint32_t DEFLATE_LEVEL = 6;

const xmlChar* xml_text(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Empties an element as the writer needs it: children, attributes and the whitespace after it
// go, the text before its first child stays.
void clear_keeping_text(XmlElement element) {
  // The leading text is gathered first, since the loop below frees the nodes that hold it. With a
  // line break and four spaces before the first child, the first new child keeps that indentation.
  std::string text;
  for (xmlNode* n = element->children; n && (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE); n = n->next) {
    if (n->content) text += reinterpret_cast<const char*>(n->content);
  }
  while (xmlNode* child = element->children) {
    xmlUnlinkNode(child);
    xmlFreeNode(child);
  }
  while (element->properties) xmlRemoveProp(element->properties);
  while (element->next && element->next->type == XML_TEXT_NODE) {
    xmlNode* tail = element->next;
    xmlUnlinkNode(tail);
    xmlFreeNode(tail);
  }
  if (!text.empty()) xmlAddChild(element, xmlNewDocText(element->doc, xml_text(text.c_str())));
}

// New vertices and triangles reuse the mesh element's own namespace declaration, so they are
// written with its prefix. The search through the ancestors is needed only when the element itself
// is not in CORE.
xmlNs* core_namespace(XmlElement element) {
  if (element->ns && element->ns->href && xmlStrEqual(element->ns->href, xml_text(CORE))) return element->ns;
  return xmlSearchNsByHref(element->doc, element, xml_text(CORE));
}

XmlElement new_child(XmlElement parent, xmlNs* ns, const char* name) {
  xmlNode* node = xmlNewDocNode(parent->doc, ns, xml_text(name), nullptr);
  if (!node || !xmlAddChild(parent, node)) throw std::bad_alloc();
  return node;
}

// A key of the form {uri}name needs a prefix found or declared, which set_attribute does. A plain
// key is appended without a search for an earlier attribute of that name, so the record must hold
// each key once.
void add_attribute(XmlElement element, const std::string& key, const std::string& value) {
  if (!key.empty() && key.front() == '{') {
    set_attribute(element, key, value);
  } else if (!xmlNewProp(element, xml_text(key.c_str()), xml_text(value.c_str()))) {
    throw std::bad_alloc();
  }
}

// The element returned still belongs to the tree inside pkg, so edits made through it are what
// write_3mf later serialises. An object without a mesh child is refused like an unknown id.
XmlElement object_mesh(Package& pkg, const std::string& file, const std::optional<std::string>& object_id) {
  const ObjectIndex& index = pkg.objects(file);
  const auto found = index.find(object_id);
  XmlElement mesh = found == index.end() ? nullptr : first_child(found->second, CORE, "mesh");
  if (!mesh) {
    throw UserError(MODULE, "This 3MF no longer holds the mesh of object " + object_id.value_or("None") + " in " +
                                file + "; open the file again");
  }
  return mesh;
}

std::int64_t volume_index(XmlElement volume, const char* name) {
  const std::optional<std::int64_t> value = parse_int(attribute(volume, name).value_or(""));
  if (!value) {
    throw UserError(MODULE, std::string("This 3MF's PrusaSlicer settings have a volume whose ") + name +
                                " is not a whole number; re-export it from your slicer");
  }
  return *value;
}

// Borrowed pointers into the arguments of write_3mf, which outlive the groups. attrs is null when
// the caller gave no list for the part.
struct VolumeChange {
  const Part* part;
  const Mesh* mesh;
  const AttributeList* attrs;
};

// All changes to the mesh of one PrusaSlicer object, identified by member file and object id. The
// key in volumes is the position of the volume element within its object, counted from 0.
struct PrusaGroup {
  std::string file;
  std::optional<std::string> object_id;
  std::map<std::int64_t, VolumeChange> volumes;
};

void check_changed(const std::vector<Part>& parts, std::size_t i, const Mesh& mesh, const ChangedAttributes& attrs) {
  if (i >= parts.size()) throw Error(MODULE, "A changed part's index lies outside the list of parts.");
  const Part& p = parts[i];
  if (!p.file) throw UserError(MODULE, "Not a 3MF part");
  // All placements show the same mesh element, so writing one copy's new mesh would change the
  // others as well.
  if (p.instances > 1) {
    throw UserError(MODULE, p.name + " is placed " + std::to_string(p.instances) +
                                " times from one mesh; make it a separate object in the slicer to convert one copy");
  }
  for (const Vec3& v : mesh.vertices) {
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
      throw UserError(MODULE, "The changed mesh of " + p.name + " has a coordinate that is not a finite number, "
                              "so it cannot be saved");
    }
  }
  const auto n = static_cast<std::int64_t>(mesh.vertices.size());
  for (const Face& f : mesh.faces) {
    for (std::int64_t v : f) {
      if (v < 0 || v >= n) {
        throw UserError(MODULE, "The changed mesh of " + p.name + " has a triangle that uses a missing vertex, "
                                "so it cannot be saved");
      }
    }
  }
  // A part without an entry gets bare triangles. An entry must match exactly, so an empty list
  // passes only for a mesh without faces.
  if (const auto found = attrs.find(i); found != attrs.end() && found->second.size() != mesh.faces.size()) {
    throw Error(MODULE, "A changed part's triangle attributes do not match its faces in number.");
  }
}

// Rebuilds the shared mesh from the object's volumes in settings order: a changed volume supplies
// its new mesh, the others are cut out of the old one. V, T and A grow together, and each volume's
// range is set to where its triangles land. Only triangles inside some volume's range are carried
// over.
void rewrite_prusa_group(Package& pkg, XmlElement config_root, const PrusaGroup& group) {
  XmlElement mesh = object_mesh(pkg, group.file, group.object_id);
  // The old arrays and records are taken before set_mesh, at the end, frees the elements they are
  // read from.
  const MeshArrays old = mesh_arrays(mesh);
  AttributeList old_records;
  if (XmlElement triangles = first_child(mesh, CORE, "triangles")) {
    for (XmlElement t : child_elements(triangles, CORE, "triangle")) {
      TriangleAttributes record;
      for (const xmlAttr* attr = t->properties; attr; attr = attr->next) {
        std::string key = attribute_key(attr);
        if (key == "v1" || key == "v2" || key == "v3") continue;
        record.entries.emplace_back(std::move(key), attribute_value(attr));
      }
      old_records.push_back(std::move(record));
    }
  }
  XmlElement object = nullptr;
  for (XmlElement candidate : child_elements(config_root, "", "object")) {
    if (attribute(candidate, "id") == group.object_id) {
      object = candidate;
      break;
    }
  }
  if (!object) {
    throw UserError(MODULE, "This 3MF's PrusaSlicer settings have no object " + group.object_id.value_or("None") +
                                ", so its volumes cannot be saved; re-export it from your slicer");
  }
  std::vector<Vec3> V;
  std::vector<Face> T;
  AttributeList A;
  std::int64_t offset = 0;
  const std::vector<XmlElement> volumes = child_elements(object, "", "volume");
  for (std::size_t k = 0; k < volumes.size(); ++k) {
    const std::int64_t first = volume_index(volumes[k], "firstid");
    const std::int64_t last = volume_index(volumes[k], "lastid");
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
    AttributeList records;
    if (const auto change = group.volumes.find(static_cast<std::int64_t>(k)); change != group.volumes.end()) {
      vertices = to_local(change->second.mesh->vertices, change->second.part->transform);
      faces = change->second.mesh->faces;
      // records must end up as long as faces, or the attributes of all later volumes would slide
      // onto the wrong triangles.
      if (change->second.attrs && !change->second.attrs->empty()) records = *change->second.attrs;
      else records.resize(faces.size());
    } else {
      const auto [start, stop] = slice_range(first, last, old.triangles.size());
      // Collects the distinct old vertices this volume needs, in ascending order. A vertex shared
      // with another volume is copied into both, so neither depends on the other's numbering.
      std::vector<std::int64_t> used;
      for (std::size_t t = start; t < stop; ++t) used.insert(used.end(), old.triangles[t].begin(), old.triangles[t].end());
      std::sort(used.begin(), used.end());
      used.erase(std::unique(used.begin(), used.end()), used.end());
      // Because used is sorted, testing its two ends covers every index before one is used to read
      // old.vertices.
      if (!used.empty() && (used.front() < 0 || used.back() >= static_cast<std::int64_t>(old.vertices.size()))) {
        throw UserError(MODULE, "This 3MF has a malformed mesh: a triangle of object " + group.object_id.value_or("None") +
                                    " uses a vertex the object does not have; re-export it from your slicer");
      }
      for (std::int64_t v : used) vertices.push_back(old.vertices[static_cast<std::size_t>(v)]);
      for (std::size_t t = start; t < stop; ++t) {
        Face face;
        for (int c = 0; c < 3; ++c) {
          // The position in the sorted list is the new index: with used = {0, 25, 26, ...} old
          // vertex 25 becomes 1.
          face[c] = std::lower_bound(used.begin(), used.end(), old.triangles[t][c]) - used.begin();
        }
        faces.push_back(face);
        records.push_back(t < old_records.size() ? old_records[t] : TriangleAttributes{});
      }
    }
    // The triangle count before the append is firstid, and the count after it minus one is lastid.
    // Volumes of 12, 10 and 20 triangles get 0 to 11, 12 to 21 and 22 to 41.
    xmlSetNsProp(volumes[k], nullptr, xml_text("firstid"), xml_text(std::to_string(T.size()).c_str()));
    for (Face f : faces) {
      // Each volume's corners count from 0, so they move up by the vertices already in V: after a
      // first volume of 14 vertices, corner 0 of the second becomes 14.
      for (std::int64_t& v : f) v += offset;
      T.push_back(f);
    }
    A.insert(A.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    // The count is made signed before the subtraction, so with no triangle so far lastid is -1 and
    // not a huge unsigned number. A volume without faces gets a lastid one below its firstid.
    xmlSetNsProp(volumes[k], nullptr, xml_text("lastid"),
                 xml_text(std::to_string(static_cast<std::int64_t>(T.size()) - 1).c_str()));
    offset += static_cast<std::int64_t>(vertices.size());
    V.insert(V.end(), vertices.begin(), vertices.end());
  }
  set_mesh(mesh, V, T, &A);
}

// Face counts of the Bambu model settings; true when one was updated.
bool update_bambu_counts(XmlElement root, const std::vector<Part>& parts, const ChangedMeshes& changed) {
  bool hit = false;
  for (const auto& [i, mesh] : changed) {
    // check_changed has already passed every index by the time write_3mf calls this, so parts[i]
    // is in range.
    const Part& p = parts[i];
    for (XmlElement object : child_elements(root, "", "object")) {
      if (attribute(object, "id") != p.root_id) continue;
      for (XmlElement part : child_elements(object, "", "part")) {
        if (attribute(part, "id") != p.object_id) continue;
        XmlElement stat = first_child(part, "", "mesh_stat");
        // A part without a recorded count gets none added. If no count was updated, hit stays
        // false and the caller leaves the member as it was.
        if (!stat || !attribute(stat, "face_count")) continue;
        xmlSetNsProp(stat, nullptr, xml_text("face_count"), xml_text(std::to_string(mesh.faces.size()).c_str()));
        hit = true;
      }
    }
  }
  return hit;
}

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

[[noreturn]] void zip_failure(const std::string& what) {
  throw Error(MODULE, "The new 3MF could not be built: " + what + ".");
}

std::string build_archive(Package& pkg, const std::vector<std::pair<std::string, std::string>>& replaced) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) throw std::bad_alloc();
  // Opening the archive hands one reference to libzip, which zip_close drops. This second one
  // keeps the buffer alive so that the finished bytes can be read back.
  zip_source_keep(buffer);
  std::unique_ptr<zip_t, ZipDiscard> out(zip_open_from_source(buffer, ZIP_TRUNCATE, &error));
  zip_error_fini(&error);
  if (!out) {
    // A failed open leaves libzip's reference with the caller, so two are released here.
    zip_source_free(buffer);
    zip_source_free(buffer);
    zip_failure("libzip refused an archive in memory");
  }
  // A deque leaves its elements in place as it grows; a vector would move short strings on
  // reallocation and leave libzip with stale pointers.
  std::deque<std::string> contents;  // libzip reads them at close
  for (const ZipEntry& entry : pkg.entries()) {
    zip_int64_t index;
    if (entry.directory) {
      index = zip_dir_add(out.get(), entry.name.c_str(), ZIP_FL_ENC_GUESS);
    } else {
      const auto found = std::find_if(replaced.begin(), replaced.end(), [&](const auto& r) { return r.first == entry.name; });
      contents.push_back(found != replaced.end() ? found->second : pkg.read_entry(entry));
      zip_source_t* data = zip_source_buffer(out.get(), contents.back().data(), contents.back().size(), 0);
      if (!data) zip_failure("no memory for member " + entry.name);
      index = zip_file_add(out.get(), entry.name.c_str(), data, ZIP_FL_ENC_GUESS);
      // Without the overwrite flag libzip refuses a name the archive already has. It takes over
      // the data source only on success, so here the source is freed by hand.
      if (index < 0) {
        zip_source_free(data);
        throw UserError(MODULE, "This 3MF holds the member " + entry.name + " twice; re-export it from your slicer");
      }
      // zlib's default level: libzip's own default (level 9) takes twice as long for a few percent.
      if (zip_set_file_compression(out.get(), static_cast<zip_uint64_t>(index), entry.compression, DEFLATE_LEVEL) != 0) {
        // A method this libzip cannot write falls back to Deflate, so the entry is kept, only
        // compressed differently.
        zip_set_file_compression(out.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, DEFLATE_LEVEL);
      }
    }
    if (index < 0) throw UserError(MODULE, "This 3MF holds the folder " + entry.name + " twice; re-export it from your slicer");
    const auto at = static_cast<zip_uint64_t>(index);
    zip_file_set_mtime(out.get(), at, static_cast<time_t>(entry.mtime), 0);
    zip_file_set_external_attributes(out.get(), at, 0, entry.opsys, entry.external_attributes);
  }
  // The member data is read and compressed here, not when it is added. On failure the archive
  // still exists, so its message is copied out before the deleter discards it.
  if (zip_close(out.get()) != 0) {
    const std::string message = zip_strerror(out.get());
    zip_source_free(buffer);
    zip_failure(message);
  }
  // A successful zip_close has already freed the archive, so the deleter must not run on it.
  out.release();
  std::string bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_open(buffer) != 0) {
    zip_source_free(buffer);
    zip_failure("the archive in memory cannot be read");
  }
  if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) bytes.reserve(st.size);
  char chunk[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_source_read(buffer, chunk, sizeof chunk);
    if (n < 0) {
      zip_source_close(buffer);
      zip_source_free(buffer);
      zip_failure("the archive in memory cannot be read");
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

}  // namespace

std::string fmt(double x) { return float_repr(x); }

void set_mesh(XmlElement mesh_element, const std::vector<Vec3>& vertices, const std::vector<Face>& triangles,
              const AttributeList* triangle_elements) {
  xmlNs* ns = core_namespace(mesh_element);
  XmlElement vertex_list = first_child(mesh_element, CORE, "vertices");
  XmlElement triangle_list = first_child(mesh_element, CORE, "triangles");
  if (!triangle_list) triangle_list = new_child(mesh_element, ns, "triangles");
  if (vertex_list) {
    clear_keeping_text(vertex_list);
    for (const Vec3& v : vertices) {
      XmlElement node = new_child(vertex_list, ns, "vertex");
      xmlNewProp(node, xml_text("x"), xml_text(fmt(v[0]).c_str()));
      xmlNewProp(node, xml_text("y"), xml_text(fmt(v[1]).c_str()));
      xmlNewProp(node, xml_text("z"), xml_text(fmt(v[2]).c_str()));
    }
  }
  clear_keeping_text(triangle_list);
  for (std::size_t k = 0; k < triangles.size(); ++k) {
    TriangleAttributes record;
    // A copy, so setting the corners does not alter the caller's list. A corner key already
    // present keeps its place: a record with v2 and pid is written as v2, pid, v1, v3.
    if (triangle_elements && k < triangle_elements->size()) record = (*triangle_elements)[k];
    record.set("v1", std::to_string(triangles[k][0]));
    record.set("v2", std::to_string(triangles[k][1]));
    record.set("v3", std::to_string(triangles[k][2]));
    XmlElement node = new_child(triangle_list, ns, "triangle");
    for (const auto& [key, value] : record.entries) add_attribute(node, key, value);
  }
}

std::string write_3mf(const std::filesystem::path& source, const std::vector<Part>& parts, const ChangedMeshes& changed,
                      const ChangedAttributes& attrs) {
  Package pkg(source);
  std::vector<std::string> touched;
  std::vector<PrusaGroup> prusa;
  for (const auto& [i, mesh] : changed) {
    check_changed(parts, i, mesh, attrs);
    const Part& p = parts[i];
    const auto given = attrs.find(i);
    const AttributeList* list = given == attrs.end() ? nullptr : &given->second;
    if (p.volume) {
      auto group = std::find_if(prusa.begin(), prusa.end(),
                                [&](const PrusaGroup& g) { return g.file == *p.file && g.object_id == p.object_id; });
      // Inserting may move the vector's storage, so the iterator is taken from the result.
      if (group == prusa.end()) group = prusa.insert(prusa.end(), PrusaGroup{*p.file, p.object_id, {}});
      group->volumes.insert_or_assign(*p.volume, VolumeChange{&p, &mesh, list});
      continue;
    }
    set_mesh(object_mesh(pkg, *p.file, p.object_id), to_local(mesh.vertices, p.transform), mesh.faces, list);
    // Several changed objects can sit in one member; it is listed once and serialised once, with
    // all their edits in it.
    if (std::find(touched.begin(), touched.end(), *p.file) == touched.end()) touched.push_back(*p.file);
  }
  XmlDocument config;
  if (!prusa.empty()) {
    const std::optional<std::string> bytes = pkg.read(PRUSA_SETTINGS);
    if (!bytes) {
      throw UserError(MODULE, std::string("This 3MF has no ") + PRUSA_SETTINGS +
                                  ", so its PrusaSlicer volumes cannot be saved; re-export it from your slicer");
    }
    config = parse_xml(*bytes, PRUSA_SETTINGS);
    for (const PrusaGroup& group : prusa) {
      rewrite_prusa_group(pkg, xmlDocGetRootElement(config.get()), group);
      if (std::find(touched.begin(), touched.end(), group.file) == touched.end()) touched.push_back(group.file);
    }
  }
  XmlDocument bambu;
  if (const std::optional<std::string> bytes = pkg.read(BAMBU_SETTINGS); bytes && !bytes->empty()) {
    XmlDocument doc = parse_xml(*bytes, BAMBU_SETTINGS);
    // The parsed settings are kept only if a count changed. Otherwise bambu stays null and
    // build_archive copies the member byte for byte.
    if (update_bambu_counts(xmlDocGetRootElement(doc.get()), parts, changed)) bambu = std::move(doc);
  }
  std::vector<std::pair<std::string, std::string>> replaced;
  for (const std::string& name : touched) replaced.emplace_back(name, serialize_xml(pkg.tree(name)));
  if (config) replaced.emplace_back(PRUSA_SETTINGS, serialize_xml(xmlDocGetRootElement(config.get())));
  if (bambu) replaced.emplace_back(BAMBU_SETTINGS, serialize_xml(xmlDocGetRootElement(bambu.get())));
  return build_archive(pkg, replaced);
}

}  // namespace wexbay::model_files
