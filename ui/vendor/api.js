// Requests to the application's own server. Every failure becomes an ApiError whose message is a
// sentence for the user: the server's "error" text when it sent one, else a plain description.

export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

const LOST = "Tolvane Wexbay isn't answering. If you closed it, start it again and open the model once more.";

async function answer(response) {
  let body = null;
  try {
    body = await response.json();
  } catch (_) {
    body = null;
  }
  if (response.ok) return body;
  const sentence = body && typeof body.error === "string" && body.error ? body.error : `The request failed (status ${response.status}).`;
  throw new ApiError(sentence, response.status);
}

async function send(path, init) {
  let response;
  try {
    response = await fetch(path, { credentials: "same-origin", cache: "no-store", ...init });
  } catch (_) {
    throw new ApiError(LOST, 0);
  }
  return answer(response);
}

export function get(path) {
  return send(path, { method: "GET" });
}

export function post(path, body) {
  return send(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body ?? {}),
  });
}

// A model file sent as the raw body; the server opens it as a session.
export function upload(file) {
  return send(`/api/upload?name=${encodeURIComponent(file.name)}`, { method: "POST", body: file });
}

// The native dialogs of the desktop window, when the page runs inside it.
export function bridge() {
  return window.pywebview && window.pywebview.api ? window.pywebview.api : null;
}

// Resolves once the window's bridge is there, or after a short wait without it (a plain browser).
export function bridge_ready(wait_ms = 400) {
  if (bridge()) return Promise.resolve(bridge());
  return new Promise((resolve) => {
    const done = () => resolve(bridge());
    window.addEventListener("pywebviewready", done, { once: true });
    setTimeout(done, wait_ms);
  });
}

// Little-endian packed buffers of the model and pick answers.
export function bytes_of(b64) {
  const text = atob(b64 || "");
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
}
export const floats_of = (b64) => new Float32Array(bytes_of(b64).buffer);
export const uints_of = (b64) => new Uint32Array(bytes_of(b64).buffer);
export const ints_of = (b64) => new Int32Array(bytes_of(b64).buffer);
