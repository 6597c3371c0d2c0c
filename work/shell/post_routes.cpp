// POST: the access check, the body limits, uploads (a raw body, never JSON), then one JSON object
// per request read by the route table, every handler inside the guard.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "work/orientation/formats.hpp"
#include "work/sessions/current.hpp"
#include "work/sessions/ids.hpp"
#include "work/sessions/open.hpp"
#include "work/shell/page_state.hpp"
#include "work/shell/request_target.hpp"
#include "work/shell/reveal.hpp"
#include "work/shell/routes.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;

constexpr const char* MODULE = "server";

// The blanks are listed by hand, so the answer does not depend on the locale and a negative char
// needs no cast.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text and must not outlive it; a text of blanks only gives
// an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The members of the request's JSON object.
class Body {
public:
  // Keeps a reference, not a copy: the parsed value must outlive the Body, and the references
  // handed out by required point into it.
  explicit Body(const ordered_json& value) : value_(value) {}

  // A key holding null counts as present, and a body that is not an object simply has no keys.
  bool has(const char* key) const { return value_.is_object() && value_.contains(key); }

  // A key the route reads with a plain lookup: missing is a missing-key error.
  const ordered_json& required(const char* key) const {
    // Without this check a list or a number sent as the body would be reported as a missing key.
    if (!value_.is_object()) throw UserError(MODULE, "The request must be a JSON object");
    const auto found = value_.find(key);
    if (found == value_.end()) throw MissingKeyError(MODULE, key);
    return *found;
  }
  // The value, or none when the key is absent or null.
  std::optional<ordered_json> optional(const char* key) const {
    if (!has(key) || value_.at(key).is_null()) return std::nullopt;
    return value_.at(key);
  }

private:
  const ordered_json& value_;
};

// A text as it came; any other value as its JSON text, which the handler then refuses.
std::string text_of(const ordered_json& value) { return value.is_string() ? value.get<std::string>() : dumps(value); }

std::optional<std::string> optional_text(const Body& body, const char* key) {
  const std::optional<ordered_json> value = body.optional(key);
  if (!value) return std::nullopt;
  return text_of(*value);
}

// A JSON number cut toward zero, or a text holding a whole decimal number.
std::int64_t as_integer(const ordered_json& value, const char* key) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
  } else if (value.is_number_float()) {
    // Cutting goes toward zero: 2.9 gives 2 and -2.9 gives -2.
    const double cut = std::trunc(value.get<double>());
    // The bounds lie just inside the 64-bit range of about 9.22e18, because casting a double
    // beyond that range is undefined.
    if (std::isfinite(cut) && cut >= -9.2e18 && cut <= 9.2e18) return static_cast<std::int64_t>(cut);
  } else if (value.is_string()) {
    return whole_number(value.get<std::string>(), key);
  }
  throw UserError(MODULE, std::string("The ") + key + " must be a whole number");
}

// A finite JSON number, or a text holding one.
double as_number(const ordered_json& value, const char* key) {
  // NaN marks "no number yet", so a wrong type, a bad text and an infinite value all end at the
  // one check below.
  double x = std::numeric_limits<double>::quiet_NaN();
  if (value.is_number()) {
    x = value.get<double>();
  } else if (value.is_string()) {
    // The view from trimmed points into a temporary string, so it is copied before that temporary
    // is gone.
    const std::string text(trimmed(value.get<std::string>()));
    std::string_view digits = text;
    // from_chars does not accept a leading plus sign.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), x);
    // For "12mm" from_chars stores 12 and stops at the "m"; the end test notices the rest and sets
    // x back to NaN.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) x = std::nan("");
  }
  if (!std::isfinite(x)) throw UserError(MODULE, std::string("The ") + key + " must be a number");
  return x;
}

// Three finite numbers; none for null.
std::optional<Vec3> as_vector(const ordered_json& value, const char* key) {
  if (value.is_null()) return std::nullopt;
  if (value.is_array() && value.size() == 3) {
    Vec3 out{};
    bool good = true;
    for (std::size_t i = 0; i < 3; ++i) {
      // Once one element fails, good stays false and the later ones are not converted. Numbers
      // written as text are refused here, unlike in as_number.
      good = good && value[i].is_number() && std::isfinite(value[i].get<double>());
      if (good) out[i] = value[i].get<double>();
    }
    if (good) return out;
  }
  throw UserError(MODULE, std::string("The ") + key + " must be a list of three numbers");
}

// The value, or `empty` when the key is absent or the value false, zero or empty.
ordered_json or_empty(const Body& body, const char* key, const ordered_json& empty) {
  const std::optional<ordered_json> value = body.optional(key);
  // A value of the wrong type that is not empty passes through unchanged; its shape is not checked
  // here.
  return value && truthy(*value) ? *value : empty;
}

// The user's home folder for "~" or "~name".
std::optional<std::string> home_of(const std::string& user) {
  if (user.empty()) {
    // HOME is consulted only for a bare "~"; when it is unset or empty, the account entry of the
    // current user decides.
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  }
  passwd entry{};
  passwd* found = nullptr;
  // The lookup places its strings in this buffer and pw_dir points into it, hence the copy on
  // return. An entry too big for the buffer makes the call fail and counts as no home.
  std::string buffer(16384, '\0');
  const int failed = user.empty() ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                                  : getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (failed != 0 || found == nullptr || entry.pw_dir == nullptr) return std::nullopt;
  return std::string(entry.pw_dir);
}

// For "~guest/a.stl" the slash is at 6, so the user is "guest" and "/a.stl" is appended to that
// home. When no home is found the path stays as typed.
std::string expand_home(const std::string& path) {
  if (path.empty() || path.front() != '~') return path;
  const std::size_t slash = path.find('/');
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::optional<std::string> home = home_of(user);
  if (!home) return path;
  return *home + (slash == std::string::npos ? "" : path.substr(slash));
}

// A unit is used only when it divides the size exactly: 1073741824 gives "1 GiB", while 1572864,
// one and a half MiB, is printed in bytes.
std::string human_size(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0)
    return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The declared Content-Length when it is a whole number; anything else is left to `body`.
std::optional<std::uint64_t> declared_length(const Handler& handler) {
  const std::optional<std::string> header = handler.header("Content-Length");
  if (!header) return std::nullopt;
  const std::string_view digits = trimmed(*header);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (digits.empty() || end != digits.data() + digits.size()) return std::nullopt;
  // A row of digits too long for 64 bits is still a whole number, so it becomes the largest value
  // and fails the limit check instead of being ignored.
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (error != std::errc()) return std::nullopt;
  return length;
}

// Writes the whole body to a new file; an existing file (or link) of that name is never opened.
void write_new_file(const fs::path& path, const std::string& bytes) {
  // O_EXCL together with O_CREAT makes the open fail when the name is taken, even by a dangling
  // link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw FileError(MODULE, "The upload could not be stored: " + std::string(std::strerror(errno)), path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A single write may take only part of the bytes, so the loop goes on from the count already
    // written.
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // close may overwrite errno, so the reason is saved first.
      const int code = errno;
      ::close(fd);
      throw FileError(MODULE, "The upload could not be stored: " + std::string(std::strerror(code)), path.string());
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) throw FileError(MODULE, "The upload could not be stored", path.string());
}

ordered_json upload(Handler& handler, const Target& target, const RouteServices& services) {
  std::string name = query_value(target.query, "name").value_or("model.stl");
  // Keeps what follows the last slash, so "a/b.stl" becomes "b.stl" and the name brings no folders
  // into the staging path.
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  const std::string kind = orientation::file_format(fs::path(name));
  const std::string bytes = handler.body();
  const std::string stem = clean_stem(name);
  const fs::path folder = handler.settings().SESSIONS_DIR / "_uploads";
  fs::create_directories(folder);
  // The random prefix of eight characters keeps two uploads with the same name apart.
  const fs::path staging = folder / (random_uuid_hex().substr(0, 8) + "-" + stem + "." + kind);
  // Removes the staged file when upload ends, whether by return or by exception. Its path member
  // is a reference, so staging has to be declared before it. The error code keeps the destructor
  // from throwing.
  struct RemoveStaging {
    const fs::path& path;
    bool armed = false;
    ~RemoveStaging() {
      if (!armed) return;
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } cleanup{staging};
  write_new_file(staging, bytes);
  // Armed only after the file was created here: if the name was already taken, the other file is
  // not deleted.
  cleanup.armed = true;
  // The session is opened before cleanup is destroyed, so the staged file is there for the whole
  // call and gone afterwards.
  return services.open_session(staging, name, true);
}

ordered_json open_path(const Body& body, const RouteServices& services) {
  const ordered_json& given = body.required("path");
  if (!given.is_string()) throw UserError(MODULE, "The path must be text");
  const std::string& whole = given.get_ref<const std::string&>();
  // Blanks go first and double quotes second, so a path pasted in quotes works; blanks inside the
  // quotes stay part of the path.
  std::string_view text = trimmed(whole);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  const std::string path = expand_home(std::string(text));
  std::error_code error;
  // System calls stop at a zero byte, so without the search for one "a.stl" followed by a zero and
  // more text would be tested as "a.stl".
  if (path.empty() || path.find('\0') != std::string::npos || !fs::is_regular_file(path, error)) {
    throw UserError(MODULE, "No such file: " + path);
  }
  // The returned format is not used; the call matters only for an exception it raises, which would
  // come before any session is opened.
  orientation::file_format(fs::path(path));
  // Links are resolved for the path that is opened, while the name passed along is taken from the
  // path as given.
  const fs::path absolute = fs::canonical(path);
  return services.open_session(absolute, fs::path(path).filename().string(), false);
}

// A pick is either by face or by plane. When "face" is present, "normal", "offset" and "point" are
// not looked at.
ordered_json pick_route(const Body& body, const RouteServices& services) {
  const std::string sid = text_of(body.required("session"));
  PickRequest request;
  if (body.has("face")) {
    // A missing part means 0, but a part sent as null is refused by as_integer.
    request.part = body.has("part") ? as_integer(body.required("part"), "part") : 0;
    request.face = as_integer(body.required("face"), "face");
  } else {
    // The key has to be there, yet null is accepted and leaves the normal unset.
    request.normal = as_vector(body.required("normal"), "normal");
    // A null offset stands for none, so that a pick by point can be asked for.
    const ordered_json& offset = body.required("offset");
    if (!offset.is_null()) request.offset = as_number(offset, "offset");
    if (const std::optional<ordered_json> point = body.optional("point")) request.point = as_vector(*point, "point");
  }
  return services.pick(sid, request);
}

using Route = std::function<ordered_json(const Body&, const RouteServices&)>;

// One row of the table: run gets the body and the services, and action is passed on to the
// handler's guard, with nullopt for none.
struct PostRoute {
  const char* path;
  Route run;
  std::optional<std::string> action;
};

// The table is built once, on the first call, even if several threads arrive together, and is not
// changed afterwards.
const std::vector<PostRoute>& post_routes() {
  static const std::vector<PostRoute> routes = {
      {"/api/open", open_path, "open"},
      {"/api/pick", pick_route, std::nullopt},
      {"/api/walls",
       [](const Body& body, const RouteServices& services) {
         // The keys are read in separate statements because C++ does not fix the order in which
         // call arguments are evaluated. With several keys missing, the error thus names the first
         // one read.
         const std::string sid = text_of(body.required("session"));
         const std::int64_t part = body.has("part") ? as_integer(body.required("part"), "part") : 0;
         const std::int64_t face = as_integer(body.required("face"), "face");
         return services.set_walls(sid, part, face, or_empty(body, "walls", ordered_json::array()));
       },
       std::nullopt},
      {"/api/convert",
       [](const Body& body, const RouteServices& services) {
         const std::string sid = text_of(body.required("session"));
         const std::int64_t part = body.has("part") ? as_integer(body.required("part"), "part") : 0;
         const std::int64_t face = as_integer(body.required("face"), "face");
         // A missing, null or empty profile or selection reaches the service as an empty object,
         // so it need not tell these cases apart.
         const ordered_json profile = or_empty(body, "profile", ordered_json::object());
         const ordered_json selection = or_empty(body, "selection", ordered_json::object());
         return services.start_job(sid, part, face, profile, selection);
       },
       "convert"},
      {"/api/cancel",
       [](const Body& body, const RouteServices& services) {
         return services.cancel_job(text_of(body.required("job")));
       },
       std::nullopt},
      {"/api/rebuild",
       [](const Body& body, const RouteServices& services) {
         const std::string sid = text_of(body.required("session"));
         return services.accept_rebuild(sid, text_of(body.required("job")));
       },
       std::nullopt},
      {"/api/repair",
       [](const Body& body, const RouteServices& services) {
         const std::string sid = text_of(body.required("session"));
         return services.repair_model(sid, as_integer(body.required("object"), "object"));
       },
       std::nullopt},
      {"/api/gap",
       [](const Body& body, const RouteServices& services) {
         const std::string sid = text_of(body.required("session"));
         const std::int64_t object = as_integer(body.required("object"), "object");
         return services.set_gap(sid, object, optional_text(body, "choice"));
       },
       std::nullopt},
      {"/api/flatten",
       [](const Body& body, const RouteServices& services) {
         const std::string sid = text_of(body.required("session"));
         const std::int64_t object = as_integer(body.required("object"), "object");
         // These three are only required to be present; they go to the service as raw JSON, null
         // included, without the number checks of pick_route.
         const ordered_json& normal = body.required("normal");
         const ordered_json& offset = body.required("offset");
         const ordered_json& distance = body.required("distance");
         return services.set_flat(sid, object, normal, offset, distance, optional_text(body, "choice"));
       },
       std::nullopt},
      {"/api/history",
       [](const Body& body, const RouteServices& services) {
         const std::string sid = text_of(body.required("session"));
         return services.move(sid, as_integer(body.required("to"), "to"));
       },
       std::nullopt},
      {"/api/conversion",
       [](const Body& body, const RouteServices& services) {
         const std::string sid = text_of(body.required("session"));
         // The step is passed on as raw JSON, whatever its type.
         const ordered_json& step = body.required("step");
         return services.conversion_action(sid, step, optional_text(body, "action"));
       },
       std::nullopt},
      {"/api/save",
       [](const Body& body, const RouteServices& services) {
         const std::string sid = text_of(body.required("session"));
         // Only a missing format means "stl"; null would be passed on as the text "null".
         const std::string format = body.has("format") ? text_of(body.required("format")) : "stl";
         std::optional<std::string> target;
         // A null target is the same as no target, whereas an empty text is passed on as given.
         if (const std::optional<ordered_json> given = body.optional("target")) {
           if (!given->is_string()) throw UserError(MODULE, "The target must be a file path");
           target = given->get<std::string>();
         }
         return services.save(sid, format, target);
       },
       "save"},
      {"/api/reveal",
       [](const Body& body, const RouteServices& services) {
         std::optional<std::string> url;
         // An empty link counts as none, so reveal is then called without one.
         if (const std::optional<ordered_json> given = body.optional("url"); given && truthy(*given)) {
           // Not text: a bad value, answered with the general sentence.
           if (!given->is_string()) throw Error(MODULE, "The link to open is not text");
           url = given->get<std::string>();
         }
         return reveal(url, services.opener);
       },
       std::nullopt},
  };
  return routes;
}

}  // namespace

// The order matters: access is checked before anything is read, the declared size before the body
// is fetched, and uploads branch off before JSON parsing. The body of an upload is read inside the
// guard, that of the other requests before it.
void do_POST(Handler& handler, const RouteServices& services) {
  if (!handler.allowed()) return handler.send(403, ordered_json{{"error", "Forbidden"}});
  const Target target = split_target(handler.path());
  const bool uploading = target.path == "/api/upload";
  const Settings& settings = handler.settings();
  const std::uint64_t limit = uploading ? settings.UPLOAD_LIMIT : settings.JSON_LIMIT;
  if (const std::optional<std::uint64_t> length = declared_length(handler); length && *length > limit) {
    const std::string what = uploading ? "That file is too large to upload" : "That request is too large";
    return handler.send(413, ordered_json{{"error", what + " (the limit is " + human_size(limit) + ")."}});
  }
  if (uploading) return handler.guard([&] { return upload(handler, target, services); }, "open");

  std::string text;
  try {
    text = handler.body();
  } catch (const UserError& error) {
    return handler.send(400, ordered_json{{"error", error.what()}});
  }
  // An empty body becomes an empty object, so a route reports the key it misses instead of
  // "Invalid JSON".
  if (text.empty()) text = "{}";
  const ordered_json parsed = ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return handler.send(400, ordered_json{{"error", "Invalid JSON"}});
  const Body body(parsed);

  // The functions in the table are not given the settings, so this path is answered apart from
  // them.
  if (target.path == "/api/state") {
    return handler.guard([&] {
      std::optional<std::string> key;
      // A key that is not text stays unset, and set_ui_state then refuses it as an unknown
      // setting.
      if (body.has("key") && parsed.at("key").is_string()) key = parsed.at("key").get<std::string>();
      // A missing value and a null one both store null.
      const ordered_json value = body.optional("value").value_or(ordered_json());
      return set_ui_state(settings, key, value);
    });
  }
  for (const PostRoute& route : post_routes()) {
    if (target.path == route.path) return handler.guard([&] { return route.run(body, services); }, route.action);
  }
  // Parsing came first, so an unknown path with broken JSON gets 400 and not this 404.
  handler.send(404, ordered_json{{"error", "Not found"}});
}

}  // namespace wexbay::server
