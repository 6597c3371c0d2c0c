// The page: opens a model, picks the face features stand on, converts, follows the job, moves
// through versions and conversions, and saves. Every text from the model or the server is put
// into the page as text, never as markup.
import { ApiError, get, post, upload, bridge, bridge_ready, ints_of, uints_of } from "./api.js";
import { Viewer } from "./viewer.js";

const $ = (id) => document.getElementById(id);
const page_state = window.WEXBAY_STATE && typeof window.WEXBAY_STATE === "object" ? window.WEXBAY_STATE : {};

const ui = {
  session: null,
  model: null,     // the latest model answer (parts, bounds, history)
  pick: null,      // the latest pick answer
  chosen: new Set(),
  job: null,       // {id, timer}
  busy: false,
};

const viewer = new Viewer($("canvas"));
// For checks from outside the page (tests, the developer console).
window.wexbay = { viewer, ui };

function el(tag, text, cls) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (cls) node.className = cls;
  return node;
}

function show_message(text, kind = "error") {
  const box = el("div", text, `message ${kind}`);
  const close = el("button", "×");
  close.style.float = "right";
  close.onclick = () => box.remove();
  box.prepend(close);
  $("messages").append(box);
  if (kind !== "error") setTimeout(() => box.remove(), 8000);
}

function clear_messages() {
  $("messages").replaceChildren();
}

// Runs one user action: errors become sentences on the page, never a stuck page.
async function act(fn) {
  try {
    return await fn();
  } catch (e) {
    show_message(e instanceof ApiError ? e.message : "Something went wrong on this page; try again.");
    if (!(e instanceof ApiError)) console.error(e);
    return undefined;
  }
}

// ---- settings kept between runs ----

function profile() {
  const number = (id, fallback) => {
    const v = parseFloat($(id).value);
    return Number.isFinite(v) ? v : fallback;
  };
  const out = {
    slope_degrees: number("slope", 45),
    cap_from: $("cap-from").value,
    cap_distance: number("cap-distance", 0),
    outline: $("outline").value,
    chamfer: $("chamfer").value,
    emboss: $("emboss").checked,
    pedestal: number("pedestal", 0),
    fdm: null,
  };
  if ($("fdm").checked) out.fdm = { line_width: number("fdm-line", 0), layer_height: number("fdm-layer", 0) };
  return out;
}

function apply_settings(settings) {
  if (!settings || typeof settings !== "object") return;
  const put = (id, v) => {
    if (v !== undefined && v !== null) $(id).value = v;
  };
  put("slope", settings.slope_degrees);
  put("cap-from", settings.cap_from);
  put("cap-distance", settings.cap_distance);
  put("outline", settings.outline);
  put("chamfer", settings.chamfer);
  put("pedestal", settings.pedestal);
  $("emboss").checked = !!settings.emboss;
  $("fdm").checked = !!settings.fdm;
  if (settings.fdm) {
    put("fdm-line", settings.fdm.line_width);
    put("fdm-layer", settings.fdm.layer_height);
  }
}

function store(key, value) {
  post("/api/state", { key, value }).catch(() => {});
}

for (const id of ["slope", "cap-from", "cap-distance", "outline", "chamfer", "pedestal", "emboss", "fdm", "fdm-line", "fdm-layer"]) {
  $(id).addEventListener("change", () => store("settings", profile()));
}
$("mode").addEventListener("change", () => {
  store("preferences", { mode: $("mode").value });
  ui.chosen.clear();
  show_features();
});
$("select-all").addEventListener("change", () => show_features());

// ---- the model ----

function set_model(answer, { refit = false } = {}) {
  ui.model = answer;
  viewer.set_model(answer);
  if (refit) viewer.fit();
  $("drop").hidden = true;
  for (const id of ["save-stl", "save-3mf", "fit", "compare"]) $(id).disabled = false;
  $("history").hidden = false;
  show_versions();
  refresh_conversions();
  refresh_ghost();
}

async function opened(answer) {
  ui.session = answer.session;
  $("model-name").textContent = answer.name || "";
  clear_pick();
  clear_messages();
  set_model(answer, { refit: true });
  $("hint").textContent = "Click the face the raised features stand on.";
  $("hint").hidden = false;
}

async function open_model() {
  const api = bridge();
  if (api) {
    const path = await api.open_file();
    if (!path) return;  // cancelled
    await act(async () => opened(await post("/api/open", { path })));
  } else {
    $("file").click();
  }
}
$("open").onclick = () => open_model();
$("file").addEventListener("change", async () => {
  const file = $("file").files[0];
  $("file").value = "";
  if (!file) return;
  $("drop").textContent = "Opening…";
  $("drop").hidden = false;
  const answer = await act(() => upload(file));
  $("drop").textContent = "Open an STL or 3MF model to begin.";
  $("drop").hidden = !!ui.model;
  if (answer) await opened(answer);
});
$("fit").onclick = () => viewer.fit();

async function reload_model() {
  if (!ui.session) return;
  set_model(await get(`/api/model/${ui.session}`));
}

// ---- versions, conversions, compare ----

function show_versions() {
  const history = ui.model && ui.model.history;
  const list = $("versions");
  list.replaceChildren();
  if (!history) return;
  for (const step of history.steps) {
    const item = el("li");
    if (step.index === history.current) item.classList.add("current");
    item.append(el("span", step.label, "label"));
    if (step.index !== history.current) {
      const go = el("button", "Show");
      go.onclick = () => act(async () => {
        clear_pick();
        set_model(await post("/api/history", { session: ui.session, to: step.index }));
      });
      go.disabled = ui.busy;
      item.append(go);
    } else {
      item.append(el("span", "current", "state"));
    }
    list.append(item);
  }
}

async function refresh_conversions() {
  if (!ui.session) return;
  const answer = await get(`/api/conversions/${ui.session}`).catch(() => null);
  const list = $("conversions");
  list.replaceChildren();
  const entries = answer && Array.isArray(answer.conversions) ? answer.conversions : [];
  if (!entries.length) list.append(el("li", "No conversions yet.", "state"));
  for (const entry of entries) {
    const item = el("li");
    item.dataset.step = entry.step;
    item.append(el("span", entry.label, "label"), el("span", entry.state, "state"));
    const button = (text, action) => {
      const b = el("button", text);
      b.dataset.action = action;
      b.disabled = ui.busy;
      b.onclick = () => act(async () => {
        clear_pick();
        set_model(await post("/api/conversion", { session: ui.session, step: entry.step, action }));
      });
      item.append(b);
    };
    if (entry.state === "active") button("Undo", "undo");
    if (entry.state === "undone" && entry.redo_ready) button("Redo", "redo");
    list.append(item);
  }
}

async function refresh_ghost() {
  const history = ui.model && ui.model.history;
  if (!$("compare").checked || !history || history.current === 0) {
    viewer.set_ghost(null);
    return;
  }
  const before = await get(`/api/model/${ui.session}?version=${history.current - 1}`).catch(() => null);
  viewer.set_ghost(before);
}
$("compare").addEventListener("change", () => act(refresh_ghost));

// ---- picking ----

function clear_pick() {
  ui.pick = null;
  ui.chosen.clear();
  $("face").hidden = true;
  $("features").hidden = true;
  $("questions").hidden = true;
  $("convert").disabled = true;
  viewer.set_labels(null);
}

function decode(map, as) {
  const out = {};
  for (const [part, b64] of Object.entries(map || {})) out[part] = as(b64);
  return out;
}

function mode_view() {
  const features = ui.pick && ui.pick.features;
  return features && features[$("mode").value] ? features[$("mode").value] : null;
}

function show_features() {
  if (!ui.pick) return;
  const view = mode_view();
  const select_all = $("select-all").checked;
  viewer.set_labels({
    labels: view ? decode(view.labels, ints_of) : null,
    region: decode(ui.pick.regions, uints_of),
    nearly: ui.pick.flattened === null ? decode(ui.pick.nearly, uints_of) : null,
    chosen: (piece) => select_all || ui.chosen.has(piece),
  });
  const pieces = view ? view.pieces.length : 0;
  $("chosen-count").textContent = select_all ? `${pieces} feature${pieces === 1 ? "" : "s"}` : `${ui.chosen.size} of ${pieces} chosen`;
}

function question(text, buttons) {
  const box = el("div", null, "message info");
  box.append(el("div", text));
  const row = el("div", null, "row");
  for (const [label, fn] of buttons) {
    const b = el("button", label);
    b.onclick = () => act(async () => {
      box.remove();
      await fn();
    });
    row.append(b);
  }
  box.append(row);
  $("question-list").append(box);
  $("questions").hidden = false;
}

function show_pick(answer) {
  ui.pick = answer;
  ui.chosen.clear();
  $("question-list").replaceChildren();
  $("questions").hidden = true;
  const text = $("face-text");
  text.replaceChildren();
  const curved = answer.method === "curved" && answer.curved;
  text.append(el("div", curved ? `Curved face: ${answer.curved.label}` : `Flat face, tilted ${Math.round(answer.tilt_degrees)}°`));
  text.append(el("div", `Object “${answer.name}”, ${answer.region_faces} faces in the picked region`, "state"));
  const warnings = $("face-warnings");
  warnings.replaceChildren();
  for (const w of answer.warnings || []) warnings.append(el("div", w, "message warning"));
  for (const n of answer.notes || []) warnings.append(el("div", n, "message info"));
  if (answer.fault) {
    question(answer.fault.message, [["Repair model", async () => {
      set_model(await post("/api/repair", { session: ui.session, object: answer.fault.object }));
      await pick_face(answer.part, answer.face);
    }]]);
  }
  if (answer.nearly_faces > 0 && answer.flattened === null) {
    const d = answer.nearly_distance;
    const flatten = (choice) => async () => {
      const offset = answer.normal.reduce((s, n, i) => s + n * answer.center[i], 0);
      await post("/api/flatten", { session: ui.session, object: answer.object, normal: answer.normal, offset, distance: d, choice });
      await pick_face(answer.part, answer.face);
    };
    question(`${answer.nearly_faces} faces (in yellow) lie nearly level with this one, up to ${d.toPrecision(2)} off it. Take them as part of the face?`,
      [["Include them", flatten("include")], ["Leave them", flatten("leave")]]);
  }
  $("face").hidden = false;
  $("features").hidden = !answer.features;
  $("convert").disabled = ui.busy || !answer.features;
  show_features();
}

function show_gap(answer) {
  clear_pick();
  const names = answer.gap.map((g) => `“${g.names[0]}” and “${g.names[1]}” (${Number(g.distance).toPrecision(2)} apart)`).join(", ");
  const choose = (choice) => async () => {
    set_model(await post("/api/gap", { session: ui.session, object: answer.object, choice }));
    await pick_face(answer.part, answer.face);
  };
  question(`Some parts of “${answer.name}” nearly touch: ${names}. Close the gap so they convert as one, or keep them separate?`,
    [["Close the gap", choose("close")], ["Keep separate", choose("separate")]]);
}

async function pick_face(part, face) {
  $("hint").textContent = "Looking at that face…";
  const answer = await act(() => post("/api/pick", { session: ui.session, part, face }));
  $("hint").textContent = "Click another face to pick it instead.";
  if (!answer) return;
  if (Array.isArray(answer.gap)) return show_gap(answer);
  show_pick(answer);
}

viewer.on_pick = (hit) => {
  if (!ui.session || ui.busy) return;
  // With Select all off, a click on a feature of the current pick chooses or drops it.
  if (ui.pick && !$("select-all").checked) {
    const view = mode_view();
    const labels = view && view.labels[String(hit.part)] ? ints_of(view.labels[String(hit.part)]) : null;
    const piece = labels ? labels[hit.face] : -1;
    if (piece >= 0) {
      if (ui.chosen.has(piece)) ui.chosen.delete(piece);
      else ui.chosen.add(piece);
      show_features();
      return;
    }
  }
  pick_face(hit.part, hit.face);
};

// ---- converting ----

function selection() {
  const mode = $("mode").value;
  const out = { exclude_border: mode !== "all", include_attached: mode === "attached", select_all: $("select-all").checked };
  if (!out.select_all) {
    const view = mode_view();
    out.points = [...ui.chosen].sort((a, b) => a - b).map((piece) => view.pieces[piece].point);
  }
  return out;
}

function set_busy(busy) {
  ui.busy = busy;
  $("convert").disabled = busy || !(ui.pick && ui.pick.features);
  $("cancel").hidden = !busy;
  $("progress").hidden = !busy;
  $("open").disabled = busy;
  show_versions();
  for (const b of document.querySelectorAll("#conversions button")) b.disabled = busy;
}

$("convert").onclick = () => act(async () => {
  if (!ui.pick) return;
  $("result").replaceChildren();
  const started = await post("/api/convert", {
    session: ui.session, part: ui.pick.part, face: ui.pick.face, profile: profile(), selection: selection(),
  });
  ui.job = { id: started.job };
  $("job-state").textContent = "running";
  $("log-box").hidden = false;
  set_busy(true);
  poll();
});

$("cancel").onclick = () => act(async () => {
  if (!ui.job) return;
  const answer = await post("/api/cancel", { job: ui.job.id });
  $("job-state").textContent = answer.state;
});

async function poll() {
  if (!ui.job) return;
  let status;
  try {
    status = await get(`/api/job/${ui.job.id}`);
  } catch (e) {
    set_busy(false);
    ui.job = null;
    $("job-state").textContent = "";
    show_message(e.message);
    return;
  }
  const log = status.log || [];
  $("log").textContent = log.join("\n");
  $("log").scrollTop = $("log").scrollHeight;
  const elapsed = typeof status.elapsed === "number" ? `${status.elapsed.toFixed(1)} s` : "";
  $("job-line").textContent = `${elapsed}${log.length ? " · " + log[log.length - 1] : ""}`;
  $("job-state").textContent = status.state;
  if (status.state === "running" || status.state === "cancelling") {
    ui.job.timer = setTimeout(poll, 400);
    return;
  }
  const job = ui.job;
  ui.job = null;
  set_busy(false);
  await finished(job, status);
}

async function finished(job, status) {
  const result = $("result");
  result.replaceChildren();
  if (status.state === "done") {
    clear_pick();
    await act(reload_model);
    result.append(summary_of(status.summary, status.history));
    if (status.json_url) result.append(report_link(status.json_url));
    $("hint").textContent = "Converted. Pick a face to convert more, or save.";
  } else if (status.state === "cancelled") {
    result.append(el("div", "The conversion was cancelled; the model is as it was.", "message info"));
  } else {
    const problem = [...(status.log || [])].reverse().find((line) => line.startsWith("Problem: "));
    result.append(el("div", problem ? problem.slice("Problem: ".length) : "The conversion failed; the model is as it was.", "message error"));
    if (status.rebuild && status.rebuild.message) {
      const offer = el("div", null, "message info");
      offer.append(el("div", status.rebuild.message));
      const accept = el("button", "Rebuild");
      accept.onclick = () => act(async () => {
        set_model(await post("/api/rebuild", { session: ui.session, job: job.id }));
        offer.remove();
      });
      offer.append(accept);
      result.append(offer);
    }
  }
}

function summary_of(summary, history) {
  const box = el("div");
  const steps = history && history.steps ? history.steps : [];
  const last = steps.length ? steps[steps.length - 1] : null;
  if (last) box.append(el("div", last.label, "message info"));
  if (!summary) return box;
  const list = el("dl", null, "summary");
  const add = (k, v) => list.append(el("dt", k), el("dd", v));
  add("Closed solid", summary.watertight && summary.winding_consistent ? "yes" : "no");
  add("Bodies", summary.body_count);
  add("Triangles", summary.faces);
  add("Roof surface", summary.surface);
  if (summary.parts && Array.isArray(summary.parts.changed)) add("Parts changed", summary.parts.changed.join(", "));
  box.append(list);
  for (const note of summary.notes || []) box.append(el("div", note, "message info"));
  return box;
}

function report_link(url) {
  const link = el("a", "Conversion report");
  link.href = url;
  if (bridge()) {
    link.onclick = (e) => {
      e.preventDefault();
      act(() => post("/api/reveal", { url }));
    };
  } else {
    link.download = "";
  }
  return link;
}

// ---- saving ----

async function save(kind) {
  if (!ui.session) return;
  const api = bridge();
  let target = null;
  if (api) {
    const stem = ($("model-name").textContent || "model").replace(/\.[^.]*$/, "");
    target = await api.save_file(`${stem}_jeweled.${kind}`, kind);
    if (!target) return;  // cancelled
  }
  const body = { session: ui.session, format: kind };
  if (target) body.target = target;
  const saved = await act(() => post("/api/save", body));
  if (!saved) return;
  const box = el("div", null, "message info");
  box.append(el("div", `Saved ${saved.path}`));
  if (!api && saved.url) {
    const link = el("a", "Download the saved file");
    link.href = saved.url;
    link.download = "";
    box.append(link);
  }
  $("result").append(box);
}
$("save-stl").onclick = () => save("stl");
$("save-3mf").onclick = () => save("3mf");

// ---- start ----

function guide() {
  if (page_state.returning || page_state.guides) return;
  $("guide").hidden = false;
  $("guide-done").onclick = () => {
    $("guide").hidden = true;
    store("guides", { seen: true });
  };
}

async function start() {
  // The cookie carries the token from here on; keep it out of the address bar and the history.
  if (new URLSearchParams(location.search).has("t")) history.replaceState(null, "", location.pathname);
  apply_settings(page_state.settings);
  if (page_state.preferences && page_state.preferences.mode) $("mode").value = page_state.preferences.mode;
  guide();
  const env = await act(() => get("/api/env"));
  await bridge_ready();
  if (env && env.open) await act(async () => opened(await post("/api/open", { path: env.open })));
}

start();
