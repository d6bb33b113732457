// The viewer page: uploads the chosen image, starts runs, and follows the
// server's event stream to put each result on the page as soon as its marker
// appears. The stream replays the latest run on (re)connection, so every
// handler below is idempotent.
"use strict";

const $ = (id) => document.getElementById(id);
const state = { running: false, hasQuery: false, run: 0, maxUploadBytes: Infinity, expected: 0 };

function showError(message) {
  $("error").textContent = message;
  $("error").hidden = !message;
}

function setStatus(text) {
  $("status").textContent = text;
}

function updateButtons() {
  const idle = state.hasQuery && !state.running;
  $("run-levels").disabled = !idle;
  $("run-patterns").disabled = !idle;
  $("query-file").disabled = state.running;
}

async function readError(response) {
  try {
    const body = await response.json();
    if (body && body.error) return body.error;
  } catch (_) { /* not JSON: fall back to the status */ }
  return `The viewer answered HTTP ${response.status}.`;
}

function formatBytes(bytes) {
  return bytes >= 1048576 ? `${Math.round(bytes / 1048576)} MB` : `${Math.round(bytes / 1024)} KB`;
}

async function uploadQuery(file) {
  showError("");
  if (file.size > state.maxUploadBytes) {
    showError(`${file.name} is too large to upload (at most ${formatBytes(state.maxUploadBytes)}).`);
    return;
  }
  setStatus(`Checking ${file.name}…`);
  let response;
  try {
    response = await fetch("/api/query", {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream" },
      body: file,
    });
  } catch (_) {
    showError(`${file.name} could not be uploaded (the connection to the viewer failed).`);
    return;
  }
  if (!response.ok) {
    showError(`${file.name}: ${await readError(response)}`);
    setStatus(state.hasQuery ? "The previous image stays chosen." : "Choose an image to start.");
    return;
  }
  const query = await response.json();
  showQuery(query);
  setStatus(`${file.name}: ${query.width} × ${query.height} pixels. Run a program.`);
}

// Images open enlarged on a click, or on Enter or Space when focused.
function makeOpenable(image, open) {
  image.tabIndex = 0;
  image.addEventListener("click", open);
  image.addEventListener("keydown", (event) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      open();
    }
  });
}

function makeImage(src, alt, onShown, onFailed) {
  const image = new Image();
  image.alt = alt;
  image.decoding = "async";
  image.addEventListener("load", () => onShown(image));
  image.addEventListener("error", () => onFailed(image));
  image.src = src;
  return image;
}

function fillFrame(card, content) {
  const frame = card.querySelector(".frame");
  frame.replaceChildren(content);
}

function placeholder(text) {
  const span = document.createElement("span");
  span.className = "placeholder";
  span.textContent = text;
  return span;
}

function showQuery(query) {
  const card = $("query-card");
  if (!query) return;
  if (card.dataset.url === query.url) return;
  card.dataset.url = query.url;
  card.dataset.state = "pending";
  state.hasQuery = true;
  updateButtons();
  const image = makeImage(query.url, "Query image",
    () => { card.dataset.state = "shown"; },
    () => { card.dataset.state = "failed"; });
  makeOpenable(image, () => openViewer("Query image", image.src, null, null));
  fillFrame(card, image);
  card.querySelector(".label").textContent = `Query image · ${query.width} × ${query.height}`;
}

function resultCards() {
  return document.querySelectorAll("#gallery .card.result");
}

function startRunView(run) {
  if (state.run === run.run) return;
  state.run = run.run;
  state.running = true;
  state.expected = run.results.length;
  updateButtons();
  showError("");
  resultCards().forEach((card) => card.remove());
  const gallery = $("gallery");
  run.results.forEach((result, index) => {
    const card = document.createElement("figure");
    card.className = "card result pending";
    card.dataset.index = String(index);
    card.dataset.state = "pending";
    card.dataset.file = result.file;
    card.innerHTML = '<div class="frame"></div><figcaption><span class="label"></span></figcaption>';
    card.querySelector(".frame").append(placeholder("waiting"));
    card.querySelector(".label").textContent = result.label;
    gallery.append(card);
  });
  setStatus(`Running ${run.program}…`);
}

function showResult(result) {
  if (result.run !== state.run) return;
  const card = document.querySelector(`#gallery .card.result[data-index="${result.index}"]`);
  if (!card || card.dataset.state !== "pending") return;
  card.classList.remove("pending");
  const label = card.querySelector(".label").textContent;
  if (!result.written) {
    card.dataset.state = "failed";
    card.classList.add("failed");
    fillFrame(card, placeholder(`${result.file} was not written`));
    return;
  }
  card.dataset.state = "loading";
  const src = `/api/run/${result.run}/result/${result.index}`;
  const download = `${src}?download=1`;
  const image = makeImage(src, label,
    () => { card.dataset.state = "shown"; },
    () => {
      card.dataset.state = "failed";
      card.classList.add("failed");
      fillFrame(card, placeholder(`${result.file} could not be shown`));
    });
  makeOpenable(image, () => openViewer(label, image.src, download, result.file));
  fillFrame(card, image);
  const link = document.createElement("a");
  link.href = download;
  link.download = result.file;
  link.textContent = "BMP";
  link.title = `Download ${result.file}`;
  card.querySelector("figcaption").append(link);
  const shown = document.querySelectorAll('#gallery .card.result:not([data-state="pending"])').length;
  setStatus(`Running… ${shown} of ${state.expected} results`);
}

function finishRun(done) {
  if (done.run !== state.run) return;
  state.running = false;
  updateButtons();
  document.body.dataset.finishedRun = String(done.run);
  const ok = done.status === 0 && !done.message;
  setStatus(ok ? `Finished: ${done.ready} of ${state.expected} results.`
               : `The run ended with status ${done.status}: ${done.ready} of ${state.expected} results.`);
  if (!ok) showError(done.message);
  resultCards().forEach((card) => {
    if (card.dataset.state === "pending") {
      card.dataset.state = "failed";
      card.classList.remove("pending");
      card.classList.add("failed");
      fillFrame(card, placeholder("not produced"));
    }
  });
}

async function runProgram(key) {
  showError("");
  let response;
  try {
    response = await fetch(`/api/run/${key}`, { method: "POST" });
  } catch (_) {
    showError("The viewer could not be reached.");
    return;
  }
  if (!response.ok) showError(await readError(response));
}

// ---- enlarged view ----

function setZoom(zoom) {
  const stage = document.querySelector(".viewer-stage");
  const image = $("viewer-image");
  stage.classList.toggle("fit", zoom === "fit");
  image.style.width = zoom === "fit" ? "" : `${image.naturalWidth * Number(zoom)}px`;
  document.querySelectorAll(".zoom button").forEach((button) => {
    button.setAttribute("aria-pressed", String(button.dataset.zoom === zoom));
  });
}

function openViewer(title, src, download, fileName) {
  $("viewer-title").textContent = title;
  const image = $("viewer-image");
  image.alt = title;
  image.src = src;
  const link = $("viewer-download");
  link.hidden = !download;
  if (download) {
    link.href = download;
    link.download = fileName;
  }
  setZoom("fit");
  $("viewer").showModal();
}

function wireViewer() {
  document.querySelectorAll(".zoom button").forEach((button) => {
    button.addEventListener("click", () => setZoom(button.dataset.zoom));
  });
  $("viewer-close").addEventListener("click", () => $("viewer").close());
  $("viewer").addEventListener("click", (event) => {
    if (event.target === $("viewer")) $("viewer").close();  // a click on the backdrop
  });
}

// ---- event stream ----

function parse(event) {
  return JSON.parse(event.data);
}

function followEvents() {
  const events = new EventSource("/api/events");
  events.addEventListener("limits", (e) => { state.maxUploadBytes = parse(e).maxUploadBytes; });
  events.addEventListener("query", (e) => showQuery(parse(e)));
  events.addEventListener("run", (e) => startRunView(parse(e)));
  events.addEventListener("result", (e) => showResult(parse(e)));
  events.addEventListener("done", (e) => finishRun(parse(e)));
  events.addEventListener("open", () => {
    if (document.body.dataset.connected === "false") {
      setStatus(state.running ? "Reconnected; the run goes on…" : "Reconnected.");
    }
    document.body.dataset.connected = "true";
  });
  events.addEventListener("error", () => {
    document.body.dataset.connected = "false";
    setStatus("The connection to the viewer was lost; reconnecting…");
  });
}

$("query-file").addEventListener("change", (event) => {
  const file = event.target.files[0];
  if (file) uploadQuery(file);
  event.target.value = "";
});
$("run-levels").addEventListener("click", () => runProgram("levels"));
$("run-patterns").addEventListener("click", () => runProgram("patterns"));
wireViewer();
followEvents();
