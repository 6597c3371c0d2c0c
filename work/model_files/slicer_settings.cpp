#include "work/model_files/slicer_settings.hpp"

#include "engine/base/errors.hpp"
#include "work/model_files/numbers.hpp"
#include "work/model_files/part.hpp"
#include "work/model_files/xml.hpp"

namespace wexbay::model_files {
namespace {

using Metadata = std::map<std::string, OptionalText>;

// Key to value of the `metadata` children; a later key replaces an earlier one. `type`, when
// given, keeps only the entries whose `type` attribute is exactly that.
Metadata metadata(XmlElement element, const char* type = nullptr) {
  Metadata out;
  for (XmlElement entry : child_elements(element, "", "metadata")) {
    if (type && attribute(entry, "type") != std::optional<std::string>(type)) continue;
    const OptionalText key = attribute(entry, "key");
    // An entry without a key can never be asked for.
    if (key) out.insert_or_assign(*key, attribute(entry, "value"));
  }
  return out;
}

OptionalText lookup(const Metadata& map, const char* key) {
  const auto found = map.find(key);
  return found == map.end() ? std::nullopt : found->second;
}

std::int64_t volume_index(XmlElement volume, const char* name) {
  const std::optional<std::int64_t> value = parse_int(attribute(volume, name).value_or(""));
  if (!value) {
    std::string where = member_of(volume);
    if (const long line = line_of(volume); line > 0) where += ", line " + std::to_string(line);
    throw UserError("model_files", std::string("This 3MF's PrusaSlicer settings have a volume whose ") + name +
                                       " is not a whole number (" + where + "); re-export it from your slicer");
  }
  return *value;
}

}  // namespace

BambuSettings bambu_settings(Package& pkg) {
  BambuSettings out;
  const std::optional<std::string> bytes = pkg.read(BAMBU_SETTINGS);
  if (!bytes || bytes->empty()) return out;
  const XmlDocument doc = parse_xml(*bytes, BAMBU_SETTINGS);
  for (XmlElement object : child_elements(xmlDocGetRootElement(doc.get()), "", "object")) {
    const OptionalText object_id = attribute(object, "id");
    const Metadata meta = metadata(object);
    out.objects.insert_or_assign(object_id, BambuObjectSettings{lookup(meta, "name"), lookup(meta, "extruder")});
    for (XmlElement part : child_elements(object, "", "part")) {
      const Metadata part_meta = metadata(part);
      BambuPartSettings settings{lookup(part_meta, "name"), attribute(part, "subtype").value_or("normal_part"),
                                 lookup(part_meta, "extruder")};
      out.parts.insert_or_assign(std::make_pair(object_id, attribute(part, "id")), std::move(settings));
    }
  }
  return out;
}

PrusaSettings prusa_volumes(Package& pkg) {
  PrusaSettings out;
  const std::optional<std::string> bytes = pkg.read(PRUSA_SETTINGS);
  if (!bytes || bytes->empty()) return out;
  const XmlDocument doc = parse_xml(*bytes, PRUSA_SETTINGS);
  for (XmlElement object : child_elements(xmlDocGetRootElement(doc.get()), "", "object")) {
    const OptionalText object_id = attribute(object, "id");
    out.objects.insert_or_assign(object_id, lookup(metadata(object, "object"), "extruder"));
    std::vector<PrusaVolume> volumes;
    for (XmlElement volume : child_elements(object, "", "volume")) {
      const Metadata meta = metadata(volume);
      PrusaVolume record;
      const OptionalText volume_type = lookup(meta, "volume_type");
      if (volume_type && !volume_type->empty()) {
        record.type = *volume_type;
      } else {
        record.type = lookup(meta, "modifier") == OptionalText("1") ? "ParameterModifier" : "ModelPart";
      }
      record.name = lookup(meta, "name");
      record.extruder = lookup(meta, "extruder");
      record.first = volume_index(volume, "firstid");
      record.last = volume_index(volume, "lastid");
      volumes.push_back(std::move(record));
    }
    out.volumes.insert_or_assign(object_id, std::move(volumes));
  }
  return out;
}

}  // namespace wexbay::model_files
