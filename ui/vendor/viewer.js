// The 3D view: the model's parts as triangle meshes in their colours and paint, feature labels
// shown as face colours, a faint copy of an earlier version for comparison, orbit, pan and zoom.
import * as THREE from "./three/build/three.module.js";
import { OrbitControls } from "./three/examples/jsm/controls/OrbitControls.js";
import { floats_of, uints_of, bytes_of } from "./api.js";

const PLAIN = new THREE.Color("#b9c1c9");
const COLOURS = {
  region: new THREE.Color("#6fa8dc"),
  nearly: new THREE.Color("#f6d26b"),
  chosen: new THREE.Color("#f08a24"),
  unchosen: new THREE.Color("#f5c9a0"),
  border: new THREE.Color("#9b7fd1"),
  locked: new THREE.Color("#7a7f86"),
  other: new THREE.Color("#d9dde1"),
};
const LABEL_BORDER = -2;
const LABEL_LOCKED = -3;

export class Viewer {
  constructor(canvas) {
    this.canvas = canvas;
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(window.devicePixelRatio || 1);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color("#f3f4f6");
    this.camera = new THREE.PerspectiveCamera(35, 1, 0.01, 100000);
    this.camera.up.set(0, 0, 1);
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x8890a0, 0.75));
    this.light = new THREE.DirectionalLight(0xffffff, 0.55);
    this.camera.add(this.light);
    this.light.position.set(0.3, 0.6, 1);
    this.scene.add(this.camera);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.enableDamping = false;
    this.controls.addEventListener("change", () => this.render());
    this.group = new THREE.Group();
    this.scene.add(this.group);
    this.ghost = null;
    this.parts = [];  // {index, mesh, paint, faces, base}
    this.bounds = null;
    this.on_pick = null;
    this._watch_clicks();
    new ResizeObserver(() => this.resize()).observe(canvas.parentElement);
    this.resize();
  }

  resize() {
    const box = this.canvas.parentElement.getBoundingClientRect();
    const w = Math.max(1, Math.floor(box.width));
    const h = Math.max(1, Math.floor(box.height));
    this.renderer.setSize(w, h, false);
    this.canvas.style.width = `${w}px`;
    this.canvas.style.height = `${h}px`;
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    this.render();
  }

  render() {
    this.renderer.render(this.scene, this.camera);
  }

  // A click that did not move the view picks the face under the pointer.
  _watch_clicks() {
    let down = null;
    this.canvas.addEventListener("pointerdown", (e) => {
      down = { x: e.clientX, y: e.clientY };
    });
    this.canvas.addEventListener("pointerup", (e) => {
      if (!down || Math.hypot(e.clientX - down.x, e.clientY - down.y) > 4) return;
      down = null;
      const hit = this.hit_at(e.clientX, e.clientY);
      if (hit && this.on_pick) this.on_pick(hit);
    });
  }

  hit_at(client_x, client_y) {
    const rect = this.canvas.getBoundingClientRect();
    const ndc = new THREE.Vector2(((client_x - rect.left) / rect.width) * 2 - 1, -((client_y - rect.top) / rect.height) * 2 + 1);
    const ray = new THREE.Raycaster();
    ray.setFromCamera(ndc, this.camera);
    const meshes = this.parts.filter((p) => p.mesh.visible).map((p) => p.mesh);
    const hits = ray.intersectObjects(meshes, false);
    if (!hits.length) return null;
    const part = this.parts.find((p) => p.mesh === hits[0].object);
    return { part: part.index, face: hits[0].faceIndex, point: hits[0].point.toArray() };
  }

  // Where a model point lies on the canvas, in the page's pixels.
  screen_of(point) {
    const v = new THREE.Vector3(...point).project(this.camera);
    const rect = this.canvas.getBoundingClientRect();
    return { x: rect.left + ((v.x + 1) / 2) * rect.width, y: rect.top + ((1 - v.y) / 2) * rect.height };
  }

  _clear(group) {
    for (const child of [...group.children]) {
      group.remove(child);
      child.geometry && child.geometry.dispose();
      child.material && child.material.dispose();
    }
  }

  // Each part's faces unshared, so that every face can carry a colour of its own.
  static _mesh_geometry(positions, indices) {
    const corners = new Float32Array(indices.length * 3);
    for (let i = 0; i < indices.length; i++) {
      const v = indices[i] * 3;
      corners[i * 3] = positions[v];
      corners[i * 3 + 1] = positions[v + 1];
      corners[i * 3 + 2] = positions[v + 2];
    }
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(corners, 3));
    geometry.setAttribute("color", new THREE.BufferAttribute(new Float32Array(corners.length), 3));
    geometry.computeVertexNormals();
    geometry.computeBoundingSphere();
    return geometry;
  }

  set_model(model) {
    this._clear(this.group);
    this.parts = [];
    for (const part of model.parts || []) {
      const geometry = Viewer._mesh_geometry(floats_of(part.positions), uints_of(part.indices));
      const base = part.color ? new THREE.Color(part.color) : PLAIN.clone();
      const material = new THREE.MeshLambertMaterial({
        vertexColors: true,
        side: THREE.DoubleSide,
        transparent: !part.physical,
        opacity: part.physical ? 1 : 0.25,
        polygonOffset: true,
        polygonOffsetFactor: 1,
        polygonOffsetUnits: 1,
      });
      const mesh = new THREE.Mesh(geometry, material);
      this.group.add(mesh);
      const entry = { index: part.index, mesh, faces: geometry.attributes.position.count / 3, base, paint: null };
      if (part.paint && part.paint.triangles > 0) entry.paint = this._paint_mesh(part.paint);
      this.parts.push(entry);
    }
    this.bounds = model.bounds || null;
    this.set_labels(null);
  }

  _paint_mesh(paint) {
    const positions = floats_of(paint.positions);
    const colours = bytes_of(paint.colors);
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(positions, 3));
    const per_corner = new Float32Array(positions.length);
    for (let leaf = 0; leaf * 9 < positions.length; leaf++) {
      for (let k = 0; k < 3; k++) {
        for (let c = 0; c < 3; c++) per_corner[leaf * 9 + k * 3 + c] = colours[leaf * 3 + c] / 255;
      }
    }
    geometry.setAttribute("color", new THREE.BufferAttribute(per_corner, 3));
    geometry.computeVertexNormals();
    const mesh = new THREE.Mesh(geometry, new THREE.MeshLambertMaterial({ vertexColors: true, side: THREE.DoubleSide }));
    this.group.add(mesh);
    return mesh;
  }

  // labels: part -> Int32Array (piece, -1, -2, -3); chosen: set of pieces; region and nearly:
  // part -> Uint32Array of faces. Without labels every face shows its part's colour and paint.
  set_labels(view) {
    for (const p of this.parts) {
      const colour = p.mesh.geometry.attributes.color;
      const shade = new Array(p.faces).fill(p.base);
      const labels = view && view.labels ? view.labels[p.index] : null;
      if (view) {
        for (const [key, tint] of [["region", COLOURS.region], ["nearly", COLOURS.nearly]]) {
          const faces = view[key] && view[key][p.index];
          if (faces) for (const f of faces) if (f < p.faces) shade[f] = tint;
        }
      }
      if (labels) {
        for (let f = 0; f < Math.min(labels.length, p.faces); f++) {
          const label = labels[f];
          if (label >= 0) shade[f] = view.chosen(label) ? COLOURS.chosen : COLOURS.unchosen;
          else if (label === LABEL_BORDER) shade[f] = COLOURS.border;
          else if (label === LABEL_LOCKED) shade[f] = COLOURS.locked;
        }
      }
      for (let f = 0; f < p.faces; f++) {
        const c = shade[f];
        for (let k = 0; k < 3; k++) colour.setXYZ(f * 3 + k, c.r, c.g, c.b);
      }
      colour.needsUpdate = true;
      if (p.paint) p.paint.visible = !view;
    }
    this.render();
  }

  // A faint copy of another version's parts, drawn over the current ones.
  set_ghost(model) {
    if (this.ghost) {
      this._clear(this.ghost);
      this.scene.remove(this.ghost);
      this.ghost = null;
    }
    if (model) {
      this.ghost = new THREE.Group();
      for (const part of model.parts || []) {
        const geometry = Viewer._mesh_geometry(floats_of(part.positions), uints_of(part.indices));
        const material = new THREE.MeshBasicMaterial({ color: "#d0342c", wireframe: true, transparent: true, opacity: 0.35 });
        this.ghost.add(new THREE.Mesh(geometry, material));
      }
      this.scene.add(this.ghost);
    }
    this.render();
  }

  // The whole model in view, seen from the front and above.
  fit() {
    if (!this.bounds) return this.render();
    const [lo, hi] = this.bounds;
    const centre = new THREE.Vector3((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
    const radius = Math.max(1e-3, new THREE.Vector3(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]).length() / 2);
    const fov = (this.camera.fov * Math.PI) / 180;
    const distance = radius / Math.sin(Math.min(fov, fov * this.camera.aspect) / 2);
    const direction = new THREE.Vector3(0.25, -0.6, 1).normalize();
    this.camera.near = distance / 1000;
    this.camera.far = distance * 20;
    this.camera.position.copy(centre).addScaledVector(direction, distance);
    this.camera.updateProjectionMatrix();
    this.controls.target.copy(centre);
    this.controls.update();
    this.render();
  }
}
