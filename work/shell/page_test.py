#!/usr/bin/env python3
"""The page end to end in headless Chromium, driven over WebDriver (chromedriver) with the
standard library only: the program runs without a window, the page opens with its token, a model
is opened through the page, a face clicked in the 3D view, converted, undone, redone and saved;
the saved file must read back closed. Screenshots of each step go to the output folder.

Usage: page_test.py PROGRAM TESTDATA OUTPUT_FOLDER
Exit 77 (skipped) when Chromium or chromedriver is missing."""

import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import xml.etree.ElementTree as ET
import zipfile

SKIP = 77


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    def __init__(self, binary, driver):
        self.port = free_port()
        self.process = subprocess.Popen([driver, f"--port={self.port}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        for _ in range(100):
            try:
                self._call("GET", "/status")
                break
            except OSError:
                time.sleep(0.1)
        args = ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1400,900",
                "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"]
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome",
                                                 "goog:chromeOptions": {"binary": binary, "args": args}}}}
        self.session = self._call("POST", "/session", caps)["sessionId"]

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"WebDriver {method} {path}: {e.read()[:500]!r}") from None

    def cmd(self, method, path, body=None):
        return self._call(method, f"/session/{self.session}{path}", body)

    def go(self, url):
        self.cmd("POST", "/url", {"url": url})

    def js(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def element(self, css):
        value = self.cmd("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(value.values()))

    def click(self, css):
        self.cmd("POST", f"/element/{self.element(css)}/click", {})

    def type_file(self, css, path):
        self.cmd("POST", f"/element/{self.element(css)}/value", {"text": path})

    def click_at(self, x, y):
        actions = {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "duration": 0, "x": int(round(x)), "y": int(round(y)), "origin": "viewport"},
            {"type": "pointerDown", "button": 0}, {"type": "pause", "duration": 50}, {"type": "pointerUp", "button": 0}]}]}
        self.cmd("POST", "/actions", actions)

    def shot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.cmd("GET", "/screenshot")))

    def wait(self, script, what, limit=180):
        end = time.time() + limit
        while time.time() < end:
            try:
                value = self.js(script)
            except TimeoutError:  # a renderer slow to answer on a loaded machine: ask again
                continue
            if value:
                return value
            time.sleep(0.25)
        messages = self.js("return [...document.querySelectorAll('.message')].map(m => m.textContent)")
        raise AssertionError(f"timed out waiting for {what}; messages on the page: {messages}")

    def close(self):
        try:
            self.cmd("DELETE", "")
        finally:
            self.process.terminate()
            self.process.wait(10)


# The view's point to click: the centre of an upward face of the wanted kind that the view's own
# ray cast finds at that spot, so a feature standing in front of it is never clicked instead.
FIND_FACE = """
const [kind, near] = arguments;
const { viewer, ui } = window.wexbay;
const b = (s) => { const t = atob(s); const u = new Uint8Array(t.length); for (let i = 0; i < t.length; i++) u[i] = t.charCodeAt(i); return u.buffer; };
const candidates = [];
for (const part of ui.model.parts) {
  if (!part.physical) continue;
  const p = new Float32Array(b(part.positions)), ix = new Uint32Array(b(part.indices));
  let lowest = Infinity;
  const faces = [];
  for (let f = 0; f * 3 < ix.length; f++) {
    const c = [0, 1, 2].map((k) => [p[ix[f*3+k]*3], p[ix[f*3+k]*3+1], p[ix[f*3+k]*3+2]]);
    const u = [0,1,2].map((d) => c[1][d] - c[0][d]), v = [0,1,2].map((d) => c[2][d] - c[0][d]);
    const n = [u[1]*v[2]-u[2]*v[1], u[2]*v[0]-u[0]*v[2], u[0]*v[1]-u[1]*v[0]];
    const area = Math.hypot(...n) / 2;
    if (area === 0) continue;
    const nz = n[2] / (2 * area);
    const centre = [0,1,2].map((d) => (c[0][d] + c[1][d] + c[2][d]) / 3);
    faces.push({ part: part.index, face: f, nz, centre, area });
    if (nz > 0.9999) lowest = Math.min(lowest, centre[2]);
  }
  for (const f of faces) {
    if (kind === 'plate_top' && f.nz > 0.9999 && Math.abs(f.centre[2] - lowest) < 1e-4) candidates.push(f);
    if (kind === 'face' && f.face === near) candidates.push(f);
  }
}
candidates.sort((a, b) => b.area - a.area);
for (const f of candidates.slice(0, 400)) {
  const s = viewer.screen_of(f.centre);
  const hit = viewer.hit_at(s.x, s.y);
  if (hit && hit.part === f.part && hit.face === f.face) return { x: s.x, y: s.y, part: f.part, face: f.face };
}
return null;
"""


def read_stl_closed(path):
    data = open(path, "rb").read()
    count = struct.unpack_from("<I", data, 80)[0]
    assert len(data) == 84 + 50 * count, "binary STL of the wrong length"
    triangles = []
    for i in range(count):
        values = struct.unpack_from("<12f", data, 84 + 50 * i)
        triangles.append([values[3:6], values[6:9], values[9:12]])
    return closed(triangles)


def read_3mf_closed(path):
    with zipfile.ZipFile(path) as package:
        names = [n for n in package.namelist() if n.lower().endswith(".model")]
        meshes = 0
        for name in names:
            root = ET.fromstring(package.read(name))
            for mesh in root.iter():
                if not mesh.tag.endswith("}mesh"):
                    continue
                vertices = [(float(v.get("x")), float(v.get("y")), float(v.get("z")))
                            for v in mesh.iter() if v.tag.endswith("}vertex")]
                triangles = [[vertices[int(t.get(k))] for k in ("v1", "v2", "v3")]
                             for t in mesh.iter() if t.tag.endswith("}triangle")]
                meshes += 1
                if not closed(triangles):
                    return False
        return meshes > 0


def closed(triangles):
    """Every edge used exactly twice, once in each direction, with corners matched by position."""
    ids, edges = {}, {}
    for t in triangles:
        k = [ids.setdefault(c, len(ids)) for c in t]
        if len(set(k)) < 3:
            return False
        for a, b in ((k[0], k[1]), (k[1], k[2]), (k[2], k[0])):
            edges[(a, b)] = edges.get((a, b), 0) + 1
    return all(n == 1 and edges.get((b, a)) == 1 for (a, b), n in edges.items()) and len(triangles) > 0


def run(driver, address, model, out, prefix, pick_kind, near, save_kind, read_back):
    driver.go(address)
    driver.wait("return document.readyState === 'complete' && !!window.wexbay", "the page")
    driver.shot(os.path.join(out, f"{prefix}-1-page.png"))
    driver.js("document.getElementById('file').hidden = false")
    driver.type_file("#file", model)
    driver.wait("return !!(window.wexbay.ui.model)", "the opened model")
    time.sleep(0.5)
    driver.shot(os.path.join(out, f"{prefix}-2-opened.png"))

    target = driver.wait(f"return (function() {{ {FIND_FACE} }})({json.dumps(pick_kind)}, {json.dumps(near)})",
                         "a face to click", 30)
    driver.click_at(target["x"], target["y"])
    pick = driver.wait("const p = window.wexbay.ui.pick; return p ? {part: p.part, face: p.face, method: p.method, "
                       "features: !!p.features} : null", "the pick answer", 120)
    assert pick["features"], f"the pick found no features: {pick}"
    time.sleep(0.3)
    driver.shot(os.path.join(out, f"{prefix}-3-picked.png"))

    driver.click("#convert")
    state = driver.wait("const s = document.getElementById('job-state').textContent; "
                        "return ['done', 'failed', 'cancelled'].includes(s) ? s : null", "the conversion", 600)
    time.sleep(0.5)
    driver.shot(os.path.join(out, f"{prefix}-4-converted.png"))
    assert state == "done", "the conversion ended " + state + ": " + str(driver.js(
        "return document.getElementById('result').textContent"))

    driver.wait("return !!document.querySelector('#conversions button[data-action=undo]')", "the undo button")
    driver.click("#conversions button[data-action=undo]")
    driver.wait("return !!document.querySelector('#conversions button[data-action=redo]')", "the redo button")
    driver.shot(os.path.join(out, f"{prefix}-5-undone.png"))
    driver.click("#conversions button[data-action=redo]")
    driver.wait("return !!document.querySelector('#conversions button[data-action=undo]')", "the redone step")
    driver.shot(os.path.join(out, f"{prefix}-6-redone.png"))

    driver.click(f"#save-{save_kind}")
    saved = driver.wait("const m = [...document.querySelectorAll('#result .message')].map(e => e.textContent)"
                        ".find(t => t.startsWith('Saved ')); return m || null", "the save")
    driver.shot(os.path.join(out, f"{prefix}-7-saved.png"))
    path = saved[len("Saved "):].split("Download")[0].strip()
    assert read_back(path), f"the saved file {path} is not closed"
    print(f"{prefix}: picked {pick}, converted, undone, redone, saved {os.path.basename(path)} closed")


def main():
    program, testdata, out = sys.argv[1:4]
    testdata = os.path.realpath(testdata)  # chromedriver takes only canonical file paths
    binary = shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver")
    if not binary or not driver_path:
        print("skipped: the page test needs Chromium and chromedriver (Debian chromium, chromium-driver)")
        return SKIP
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="wexbay-page-")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
    app = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
    driver = None
    try:
        address = app.stdout.readline().strip()
        assert address.startswith("http://127.0.0.1:"), f"no page address: {address!r}"
        driver = WebDriver(binary, driver_path)
        run(driver, address, os.path.join(testdata, "stl", "flat", "prusaslicer_PRUSA_raised_text_plate.stl"), out,
            "plate", "plate_top", None, "stl", read_stl_closed)
        # Its lettering stands on the flat top of its plate.
        run(driver, address, os.path.join(testdata, "3mf", "openscad_signet_ring_raised_text.3mf"), out,
            "ring", "plate_top", None, "3mf", read_3mf_closed)
        # A curved face: a face of the plain band of the bottle clip's cone. Its conversion takes
        # minutes and gigabytes, so it runs only when asked for (WEXBAY_PAGE_TEST_CURVED=1).
        if os.environ.get("WEXBAY_PAGE_TEST_CURVED") == "1":
            run(driver, address, os.path.join(testdata, "stl", "curved", "rohieb_bottle_clip_cone_name_logo.stl"),
                out, "cone", "face", 601, "stl", read_stl_closed)
    finally:
        if driver:
            driver.close()
        app.terminate()
        app.wait(10)
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
