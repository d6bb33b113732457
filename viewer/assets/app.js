// The viewer page: uploads the chosen image, starts and stops runs, and
// follows the server's event stream to put each result on the page as soon
// as it is written. Cards show previews the server shrinks to fit them; the
// enlarged view asks for a larger preview, or the image at full size when
// zoomed to whole pixels. The stream replays the latest run on
// (re)connection, so every handler below is idempotent.
"use strict";

const $ = (id) => document.getElementById(id);
const state = {
  running: false, hasQuery: false, run: 0, maxUploadBytes: Infinity, expected: 0,
  finished: false, query: null, viewRequest: 0,
};

// What a card says about its result.
const STATE_WORDS = {
  waiting: "waiting", rendering: "rendering", ready: "ready",
  "not-written": "not written", "not-shown": "could not be shown",
};

function showError(message) {
  $("error").textContent = message;
  $("error").hidden = !message;
}

function setStatus(text) {
  $("status").textContent = text;
}

function updateButtons() {
  // While an upload is checked, the query it will replace is not the one a
  // run would take: runs wait for the check.
  const idle = state.hasQuery && !state.running && !state.storing;
  $("run-levels").disabled = !idle;
  $("run-patterns").disabled = !idle;
  $("query-file").disabled = state.running || state.storing;
  $("choose-image").disabled = state.running || state.storing;
  $("use-sample").disabled = state.running || state.storing;
  $("stop-run").hidden = !state.running;
  $("open-overlay").disabled = !state.hasQuery;
  document.body.classList.toggle("has-query", state.hasQuery);
}

// A control that is disabled or hidden while it works drops the keyboard
// focus to the page's body; it goes back to the control the user last used,
// or to the one that stands in for it meanwhile (Stop during a run).
function keepFocus() {
  const active = document.activeElement;
  if (active && active !== document.body && !active.disabled && active.offsetParent !== null) return;
  if ($("viewer").open) return;
  const wanted = state.running ? $("stop-run") : state.lastControl;
  if (wanted && !wanted.disabled && !wanted.hidden) wanted.focus();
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
  state.storing = true;
  updateButtons();
  try {
    response = await fetch(`/api/query?name=${encodeURIComponent(file.name)}`, {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream" },
      body: file,
    });
  } catch (_) {
    showError(`${file.name} could not be uploaded (the connection to the viewer failed).`);
    return;
  } finally {
    state.storing = false;
    updateButtons();
    keepFocus();
  }
  if (!response.ok) {
    showError(`${file.name}: ${await readError(response)}`);
    setStatus(state.hasQuery ? "The previous image stays chosen." : "Choose an image to start.");
    return;
  }
  const query = await response.json();
  showQuery(query);
  setStatus(`${query.name || file.name}: ${query.width} × ${query.height} pixels. Find its contours.`);
}

async function useSample() {
  showError("");
  try {
    const response = await fetch("/sample.png");
    if (!response.ok) throw new Error(await readError(response));
    const blob = await response.blob();
    await uploadQuery(new File([blob], "sample.png", { type: "image/png" }));
  } catch (error) {
    showError(`The sample image could not be loaded: ${error.message}`);
  }
}

// An image that opens enlarged: a button holding it, named for what it
// opens, so that keyboards and screen readers reach it as one.
function openable(image, name, open) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "open";
  button.setAttribute("aria-label", `Enlarge ${name}`);
  button.addEventListener("click", open);
  button.append(image);
  return button;
}

// An image that tries each of `sources` in turn until one loads.
function makeImage(sources, alt, onShown, onFailed) {
  const image = new Image();
  image.alt = alt;
  image.decoding = "async";
  let next = 0;
  image.addEventListener("load", () => onShown(image));
  image.addEventListener("error", () => {
    if (next < sources.length) image.src = sources[next++];
    else onFailed(image);
  });
  image.src = sources[next++];
  return image;
}

function fillFrame(card, content) {
  card.querySelector(".frame").replaceChildren(content);
}

function placeholder(text) {
  const span = document.createElement("span");
  span.className = "placeholder";
  span.textContent = text;
  return span;
}

function setCardState(card, name) {
  card.dataset.state = name;
  const word = card.querySelector(".state");
  if (word) word.textContent = STATE_WORDS[name];
}

// The results on the page are of one photograph: another one clears them
// (the server no longer serves them either) until its own run starts.
function clearResults() {
  resultCards().forEach((card) => card.remove());
  state.expected = 0;
  state.finished = false;
  state.doneText = "";
  delete document.body.dataset.earlierRun;
  state.earlierImage = undefined;
  showImageName();
  updateProgress();
}

// Which photograph the page shows, and so which the results are of.
function showImageName() {
  const name = state.query?.name || "";
  const title = name ? `Photograph: ${name}` : "Photograph";
  $("query-card").querySelector(".label").textContent =
    state.query ? `${title} · ${state.query.width} × ${state.query.height}` : title;
  const of = $("results-of");
  of.hidden = resultCards().length === 0;
  document.body.classList.toggle("has-results", !of.hidden);
  of.textContent = state.earlierImage !== undefined
    ? "Results of earlier runs in this working directory"
    : `Results of ${name || "the photograph"}`;
}

function showQuery(query) {
  const card = $("query-card");
  if (!query) return;
  if (card.dataset.url === query.url) return;
  card.dataset.url = query.url;
  clearResults();
  card.dataset.state = "rendering";
  state.hasQuery = true;
  state.query = query;
  updateButtons();
  const preview = `/api/query/preview?v=${query.version}`;
  const image = makeImage([`${preview}&size=card`, query.url], "Photograph",
    () => { card.dataset.state = "ready"; },
    () => { card.dataset.state = "not-shown"; });
  const views = photoViews();
  fillFrame(card, openable(image, "the photograph", () => openViewer("Photograph", views, null, null)));
  showImageName();
}

function resultCards() {
  return document.querySelectorAll("#gallery .card.result");
}

function updateProgress() {
  const cards = [...resultCards()].filter((card) => card.dataset.run === String(state.run));
  const written = cards.filter((card) => card.dataset.written === "true").length;
  const ready = cards.filter((card) => card.dataset.state === "ready").length;
  $("progress-row").hidden = cards.length === 0 || document.body.dataset.earlierRun === "true";
  $("progress").max = Math.max(1, state.expected);
  $("progress").value = written;
  $("progress-text").textContent = `${written} of ${state.expected} results written, ${ready} shown`;
  if (!state.finished) return;
  const rendering = cards.filter((card) => card.dataset.state === "rendering").length;
  if (rendering > 0) setStatus(`The program finished; showing the results (${ready} of ${written})…`);
  else if (state.doneText) setStatus(state.doneText);
}

// The results earlier runs left (of both programs) are shown together, each
// run under a heading that names its image, or says it is unknown when the
// server could not prove whose they are; a new run replaces them all.
function startRunView(run) {
  if (state.run === run.run) return;
  const besideEarlier = run.earlier && document.body.dataset.earlierRun === "true";
  state.run = run.run;
  state.running = !run.earlier;
  state.finished = false;
  state.doneText = "";
  state.expected = run.results.length;
  document.body.dataset.earlierRun = String(Boolean(run.earlier));
  state.earlierImage = run.earlier ? (run.image ?? "") : undefined;
  updateButtons();
  keepFocus();
  showError("");
  if (!besideEarlier) {
    resultCards().forEach((card) => card.remove());
    document.querySelectorAll("#gallery .run-heading").forEach((heading) => heading.remove());
  }
  const gallery = $("gallery");
  if (run.earlier) {
    const heading = document.createElement("h3");
    heading.className = "run-heading";
    heading.textContent = `${run.key === "levels" ? "Vote levels" : "Grey-level pairs"} of an earlier run` +
      (run.image ? ` on ${run.image}` : " on an unknown image");
    gallery.append(heading);
  }
  run.results.forEach((result, index) => {
    const card = document.createElement("figure");
    card.className = "card result";
    if (run.earlier) card.classList.add("earlier");
    card.dataset.run = String(run.run);
    card.dataset.index = String(index);
    card.dataset.file = result.file;
    card.innerHTML = '<div class="frame"></div><figcaption><span class="label"></span>' +
      '<span class="state"></span></figcaption>';
    card.querySelector(".frame").append(placeholder("waiting"));
    card.querySelector(".label").textContent = result.label;
    setCardState(card, "waiting");
    gallery.append(card);
  });
  showImageName();
  setStatus(run.earlier ? "Results of an earlier run in this working directory."
                        : run.key === "levels" ? "Finding contours by vote levels…"
                                               : "Finding contours for each grey-level pair…");
  updateProgress();
}

function showResult(result) {
  const card = document.querySelector(
    `#gallery .card.result[data-run="${result.run}"][data-index="${result.index}"]`);
  if (!card || card.dataset.counted === "true") return;
  card.dataset.counted = "true";
  card.dataset.written = String(result.written);
  if (!result.written) {
    setCardState(card, "not-written");
    fillFrame(card, placeholder(`${result.file} was not written`));
    updateProgress();
    return;
  }
  setCardState(card, "rendering");
  const label = card.querySelector(".label").textContent;
  const base = `/api/run/${result.run}`;
  const bmp = `${base}/result/${result.index}`;
  const preview = `${base}/preview/${result.index}`;
  const image = makeImage([preview, bmp], label,
    () => { setCardState(card, "ready"); updateProgress(); },
    () => {
      setCardState(card, "not-shown");
      fillFrame(card, placeholder(`${result.file} could not be shown`));
      updateProgress();
    });
  const views = {
    large: `${preview}?size=large`,
    tile: (z, x, y) => `${base}/tile/${result.index}?z=${z}&x=${x}&y=${y}`,
  };
  const download = `${bmp}?download=1`;
  fillFrame(card, openable(image, label, () => openViewer(label, views, download, result.file)));
  const link = document.createElement("a");
  link.href = download;
  link.download = result.file;
  link.textContent = "BMP";
  link.title = `Download ${result.file}`;
  link.setAttribute("aria-label", `Download ${result.file}`);
  card.querySelector("figcaption").append(link);
  updateProgress();
}

// How a program that did not finish ended, in words.
function endingWords(done) {
  switch (done.ending) {
    case "crashed": return `The program stopped with a crash (signal ${done.signal})`;
    case "failed": return `The program failed (exit status ${done.status})`;
    case "incomplete": return "The program ended without writing every result";
    case "unfinished": return "The results could not be finished";
    default: return `The run ended with status ${done.status}`;
  }
}

function finishRun(done) {
  if (done.run !== state.run) return;
  state.running = false;
  state.finished = true;
  updateButtons();
  keepFocus();
  document.body.dataset.finishedRun = String(done.run);
  const ok = done.status === 0 && !done.message;
  const count = `${done.ready} of ${state.expected} results`;
  state.doneText = done.earlier
    ? `Results of an earlier run in this working directory: ${done.ready} of ${state.expected}.`
    : done.interrupted ? `Stopped: ${count} were written.`
    : ok ? `Finished: ${count}.`
    : `${endingWords(done)}: ${count} were written.`;
  setStatus(state.doneText);
  if (!ok && !done.interrupted) showError(done.message);
  resultCards().forEach((card) => {
    if (card.dataset.run === String(done.run) && card.dataset.counted !== "true") {
      card.dataset.counted = "true";
      setCardState(card, "not-written");
      fillFrame(card, placeholder(done.interrupted ? "not written: the run was stopped" : "not written"));
    }
  });
  updateProgress();
}

async function post(path) {
  showError("");
  let response;
  try {
    response = await fetch(path, { method: "POST" });
  } catch (_) {
    showError("The viewer could not be reached.");
    return;
  }
  if (!response.ok) showError(await readError(response));
}

// ---- enlarged view: the photograph and a result side by side ----
//
// Like a map: each pane shows the large preview (fits 2048 pixels) as its
// base and, when the view is zoomed in further than that preview's detail,
// the server's tiles of the part in sight at the zoom level that matches
// (see viewer/image_tiles.hpp), so that zooming to whole pixels on a
// 24-megapixel image fetches a screenful, not the whole image. Both panes
// show the same part of their image: one view, kept in `view`, in image
// pixels (`left`, `top`: the image point at the panes' top-left corner) and
// `scale` (screen pixels per image pixel).

const TILE_SIDE = 256;
const LARGE_BOX = 2048;
const MAX_SCALE = 32;
const view = { width: 0, height: 0, scale: 1, left: 0, top: 0, fit: true };

// The query's addresses, for the photograph's pane.
function photoViews() {
  const v = state.query.version;
  return {
    large: `/api/query/preview?v=${v}&size=large`,
    tile: (z, x, y) => `/api/query/tile?v=${v}&z=${z}&x=${x}&y=${y}`,
  };
}

function visiblePanes() {
  return [[$("pane-result"), state.views], ...($("pane-photo").hidden ? [] : [[$("pane-photo"), photoViews()]])];
}

function paneSize() {
  const pane = $("pane-result");
  return { w: pane.clientWidth || 1, h: pane.clientHeight || 1 };
}

function fitScale() {
  const { w, h } = paneSize();
  return Math.min(w / view.width, h / view.height);
}

// Keeps the image in sight: centred on an axis where it is smaller than
// the pane, within its edges where it is larger.
function clampView() {
  const { w, h } = paneSize();
  const clampAxis = (start, whole, shown) =>
    whole <= shown ? (whole - shown) / 2 : Math.min(Math.max(start, 0), whole - shown);
  view.left = clampAxis(view.left, view.width, w / view.scale);
  view.top = clampAxis(view.top, view.height, h / view.scale);
}

function fitView() {
  view.fit = true;
  view.scale = fitScale();
  view.left = 0;
  view.top = 0;
  clampView();
  render();
}

// Zooms to `scale`, keeping the image point under the pane point (px, py)
// where it is.
function zoomAt(scale, px, py) {
  if (!view.width) return;
  const x = view.left + px / view.scale;
  const y = view.top + py / view.scale;
  view.fit = false;
  view.scale = Math.min(MAX_SCALE, Math.max(Math.min(fitScale(), 1), scale));
  view.left = x - px / view.scale;
  view.top = y - py / view.scale;
  clampView();
  render();
}

function zoomAtCentre(scale) {
  const { w, h } = paneSize();
  zoomAt(scale, w / 2, h / 2);
}

function panBy(dx, dy) {
  view.left += dx / view.scale;
  view.top += dy / view.scale;
  clampView();
  render();
}

// The tile level for the scale: each level halves the detail, so level z
// is right while a screen pixel covers at least 2^z image pixels. None
// while the large preview has that detail already.
function tileLevel() {
  const level = view.scale >= 1 ? 0 : Math.min(12, Math.floor(Math.log2(1 / view.scale)));
  const previewFactor = Math.ceil(Math.max(view.width, view.height) / LARGE_BOX);
  return 2 ** level >= previewFactor ? null : level;
}

function place(element, x, y, w, h) {
  element.style.left = `${(x - view.left) * view.scale}px`;
  element.style.top = `${(y - view.top) * view.scale}px`;
  element.style.width = `${w * view.scale}px`;
  element.style.height = `${h * view.scale}px`;
}

function renderPane(pane, views, level) {
  const base = pane.querySelector("img.base");
  place(base, 0, 0, view.width, view.height);
  base.style.visibility = "";
  const layer = pane.querySelector(".tiles");
  const wanted = new Set();
  let pending = base.complete ? 0 : 1;
  if (level !== null) {
    const side = TILE_SIDE * 2 ** level;
    const { w, h } = paneSize();
    const right = Math.min(view.width, view.left + w / view.scale);
    const bottom = Math.min(view.height, view.top + h / view.scale);
    for (let ty = Math.floor(Math.max(0, view.top) / side); ty * side < bottom; ty++) {
      for (let tx = Math.floor(Math.max(0, view.left) / side); tx * side < right; tx++) {
        const source = views.tile(level, tx, ty);
        wanted.add(source);
        let tile = layer.querySelector(`img[data-source="${CSS.escape(source)}"]`);
        if (!tile) {
          tile = new Image();
          tile.alt = "";
          tile.dataset.source = source;
          tile.dataset.level = String(level);
          tile.addEventListener("load", () => render());
          tile.addEventListener("error", () => { tile.dataset.failed = "true"; render(); });
          tile.src = source;
          layer.append(tile);
        }
        place(tile, tx * side, ty * side, Math.min(side, view.width - tx * side),
              Math.min(side, view.height - ty * side));
        if (!tile.complete && !tile.dataset.failed) pending++;
      }
    }
  }
  // Tiles out of sight go; those of another level stay under the new ones
  // until these have come.
  for (const tile of [...layer.children]) {
    const current = wanted.has(tile.dataset.source);
    if (!current && (pending === 0 || tile.dataset.level === String(level) || level === null)) tile.remove();
    else if (!current) place(tile, ...tileBox(tile));
  }
  return pending;
}

// A tile's region in image pixels, from its address.
function tileBox(tile) {
  const params = new URL(tile.dataset.source, location.href).searchParams;
  const side = TILE_SIDE * 2 ** Number(params.get("z"));
  const x = Number(params.get("x")) * side;
  const y = Number(params.get("y")) * side;
  return [x, y, Math.min(side, view.width - x), Math.min(side, view.height - y)];
}

function render() {
  if (!$("viewer").open || !view.width) return;
  const level = tileLevel();
  let pending = 0;
  for (const [pane, views] of visiblePanes()) pending += renderPane(pane, views, level);
  const stage = document.querySelector(".viewer-stage");
  stage.dataset.loading = String(pending > 0);
  stage.dataset.level = level === null ? "preview" : String(level);
  stage.dataset.view = JSON.stringify({ scale: view.scale, left: view.left, top: view.top });
  $("viewer-loading").hidden = pending === 0;
  document.querySelectorAll(".zoom button").forEach((button) => {
    const pressed = button.dataset.zoom === "fit" ? view.fit : !view.fit && Number(button.dataset.zoom) === view.scale;
    button.setAttribute("aria-pressed", String(pressed));
  });
}

// Shows `views` in the result pane (and the photograph beside it when it is
// of the same size and not itself the image shown). The large preview comes
// first, fetched so that its answer tells the size of the whole image.
async function showViews(views, keepView) {
  state.views = views;
  const request = ++state.viewRequest;
  if (!state.query || state.photoAlone) $("pane-photo").hidden = true;
  // What the panes showed before is not shown at the new image's place.
  for (const base of document.querySelectorAll(".pane img.base")) base.style.visibility = "hidden";
  for (const layer of document.querySelectorAll(".viewer-stage .tiles")) layer.replaceChildren();
  $("viewer-loading").hidden = false;
  document.querySelector(".viewer-stage").dataset.loading = "true";
  let response;
  try {
    response = await fetch(views.large);
  } catch (_) {
    response = null;
  }
  if (request !== state.viewRequest) return;
  if (!response || !response.ok) {
    $("viewer-loading").hidden = true;
    showError(response ? await readError(response) : "The viewer could not be reached.");
    return;
  }
  const width = Number(response.headers.get("X-Image-Width"));
  const height = Number(response.headers.get("X-Image-Height"));
  const blob = await response.blob();
  if (request !== state.viewRequest) return;
  const image = $("viewer-image");
  if (image.src.startsWith("blob:")) URL.revokeObjectURL(image.src);
  image.dataset.source = views.large;
  image.src = URL.createObjectURL(blob);
  const beside = Boolean(state.query) && !state.photoAlone &&
    state.query.width === width && state.query.height === height;
  $("pane-photo").hidden = !beside;
  if (beside) {
    const photo = $("viewer-photo");
    if (photo.dataset.source !== photoViews().large) {
      photo.dataset.source = photoViews().large;
      photo.src = photoViews().large;
    }
  }
  const sameImage = view.width === width && view.height === height;
  view.width = width;
  view.height = height;
  if (keepView && sameImage && !view.fit) {
    clampView();
    render();
  } else {
    fitView();
  }
}

function openViewer(title, views, download, fileName) {
  state.photoAlone = !download;
  $("viewer-title").textContent = title;
  $("viewer-image").alt = title;
  $("overlay-controls").hidden = true;
  const link = $("viewer-download");
  link.hidden = !download;
  if (download) {
    link.href = download;
    link.download = fileName;
    link.setAttribute("aria-label", `Download ${fileName}`);
  }
  showViewer();
  showViews(views, false);
}

// The enlarged view is a step in the page's history, so that Back (a
// phone's above all) closes it instead of leaving the viewer. Closing it
// steps back with history.back(), which the browser carries out later: a
// view opened before that step is taken gets its own step only after it,
// else the step back would land on the new step and close the new view.
const enlargedStep = { leaving: false };

function showViewer() {
  if ($("viewer").open) return;
  if (!enlargedStep.leaving) history.pushState({ enlarged: true }, "");
  $("viewer").showModal();
}

// The overlay's addresses for what the controls choose: a vote level, or
// the ticked pairs (numbered from 1 as on the cards).
function overlayViews() {
  const mode = document.querySelector('input[name="overlay-mode"]:checked').value;
  const pairs = [...document.querySelectorAll("#overlay-pairs input:checked")].map((box) => box.value);
  const choice = mode === "pairs" && pairs.length > 0 ? `pairs=${pairs.join(",")}`
                                                      : `level=${$("overlay-level").value}`;
  const v = state.query.version;
  return {
    large: `/api/overlay?v=${v}&${choice}&size=large`,
    tile: (z, x, y) => `/api/overlay/tile?v=${v}&${choice}&z=${z}&x=${x}&y=${y}`,
  };
}

function openOverlay() {
  if (!state.query) return;
  state.photoAlone = false;
  $("viewer-title").textContent = "Contours over the photograph (cyan)";
  $("viewer-image").alt = "Contours over the photograph";
  $("overlay-controls").hidden = false;
  $("viewer-download").hidden = true;
  showViewer();
  showViews(overlayViews(), false);
}

function wireOverlayControls() {
  const pairs = $("overlay-pairs");
  for (let pair = 1; pair <= 14; pair++) {
    const label = document.createElement("label");
    label.innerHTML = `<input type="checkbox" value="${pair}"${pair === 4 ? " checked" : ""}> ${pair}`;
    pairs.append(label);
  }
  $("overlay-controls").addEventListener("change", (event) => {
    if (event.target.closest("#overlay-pairs")) {
      document.querySelector('input[name="overlay-mode"][value="pairs"]').checked = true;
    } else if (event.target.id === "overlay-level") {
      document.querySelector('input[name="overlay-mode"][value="level"]').checked = true;
    }
    showViews(overlayViews(), true);
  });
}

// Each pair's box tells its two greys.
function describePairs(pairs) {
  (pairs ?? []).forEach(([dark, light], i) => {
    const box = document.querySelector(`#overlay-pairs input[value="${i + 1}"]`);
    if (box) box.parentElement.title = `Pair ${i + 1}: dark ${dark} / light ${light}`;
  });
}

// The position of an event in the pane's own pixels.
function panePoint(event) {
  const box = $("pane-result").hidden ? $("pane-photo").getBoundingClientRect()
                                       : event.currentTarget.getBoundingClientRect();
  return { x: event.clientX - box.left, y: event.clientY - box.top };
}

// The wheel zooms at the pointer (a touchpad's pinch comes as a wheel with
// Ctrl); one pointer dragged pans; two pinch.
function wireGestures() {
  const pointers = new Map();
  let gesture = null;
  for (const pane of [$("pane-photo"), $("pane-result")]) {
    pane.addEventListener("wheel", (event) => {
      event.preventDefault();
      const point = panePoint(event);
      const speed = event.ctrlKey ? 0.01 : 0.002;
      zoomAt(view.scale * Math.exp(-event.deltaY * speed), point.x, point.y);
    }, { passive: false });
    pane.addEventListener("pointerdown", (event) => {
      // Captured, a drag goes on when the pointer leaves the pane; a pointer
      // the browser does not know as active cannot be.
      try { pane.setPointerCapture(event.pointerId); } catch (_) { /* not capturable */ }
      pointers.set(event.pointerId, panePoint(event));
      gesture = null;
      event.preventDefault();
    });
    pane.addEventListener("pointermove", (event) => {
      if (!pointers.has(event.pointerId)) return;
      const previous = pointers.get(event.pointerId);
      const point = panePoint(event);
      pointers.set(event.pointerId, point);
      if (pointers.size === 1) {
        panBy(previous.x - point.x, previous.y - point.y);
      } else if (pointers.size === 2) {
        const [a, b] = [...pointers.values()];
        const distance = Math.hypot(a.x - b.x, a.y - b.y);
        const middle = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
        if (!gesture) gesture = { distance, scale: view.scale };
        else zoomAt(gesture.scale * distance / Math.max(1, gesture.distance), middle.x, middle.y);
      }
    });
    const end = (event) => {
      pointers.delete(event.pointerId);
      gesture = null;
    };
    pane.addEventListener("pointerup", end);
    pane.addEventListener("pointercancel", end);
  }
}

// Keys: + and - zoom at the centre, 0 fits, 1 shows whole pixels, the
// arrows pan.
function wireKeys() {
  $("viewer").addEventListener("keydown", (event) => {
    if (event.target.closest("select, input, #overlay-controls")) return;
    const { w, h } = paneSize();
    const step = { ArrowLeft: [-w / 8, 0], ArrowRight: [w / 8, 0], ArrowUp: [0, -h / 8], ArrowDown: [0, h / 8] };
    if (event.key === "+" || event.key === "=") zoomAtCentre(view.scale * 2);
    else if (event.key === "-") zoomAtCentre(view.scale / 2);
    else if (event.key === "0") fitView();
    else if (event.key === "1") zoomAtCentre(1);
    else if (step[event.key]) panBy(...step[event.key]);
    else return;
    event.preventDefault();
  });
}

function wireViewer() {
  document.querySelectorAll(".zoom button").forEach((button) => {
    button.addEventListener("click", () => {
      if (button.dataset.zoom === "fit") fitView();
      else zoomAtCentre(Number(button.dataset.zoom));
    });
  });
  $("viewer-close").addEventListener("click", () => $("viewer").close());
  // Closed by its button, Escape or the backdrop: its history step goes too.
  $("viewer").addEventListener("close", () => {
    state.viewRequest++;
    if (history.state?.enlarged && !enlargedStep.leaving) {
      enlargedStep.leaving = true;
      history.back();
    }
    keepFocus();
  });
  window.addEventListener("popstate", () => {
    if (enlargedStep.leaving) {
      // The step back that closing asked for: a view opened meanwhile
      // takes its step now.
      enlargedStep.leaving = false;
      if ($("viewer").open) history.pushState({ enlarged: true }, "");
      return;
    }
    if ($("viewer").open) $("viewer").close();
  });
  $("viewer").addEventListener("click", (event) => {
    if (event.target === $("viewer")) $("viewer").close();  // a click on the backdrop
  });
  for (const image of [$("viewer-image"), $("viewer-photo")]) image.addEventListener("load", () => render());
  window.addEventListener("resize", () => {
    if (view.fit) fitView();
    else { clampView(); render(); }
  });
  wireOverlayControls();
  wireGestures();
  wireKeys();
}

// ---- event stream ----

function parse(event) {
  return JSON.parse(event.data);
}

function followEvents() {
  const events = new EventSource("/api/events");
  events.addEventListener("limits", (e) => {
    const limits = parse(e);
    state.maxUploadBytes = limits.maxUploadBytes;
    describePairs(limits.pairs);
  });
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

// Space and Enter open the chooser, as a button does.
$("choose-image").addEventListener("click", () => $("query-file").click());
for (const id of ["choose-image", "use-sample", "run-levels", "run-patterns"])
  $(id).addEventListener("click", () => { state.lastControl = $(id === "use-sample" ? "choose-image" : id); });
$("query-file").addEventListener("change", (event) => {
  const file = event.target.files[0];
  if (file) uploadQuery(file);
  event.target.value = "";
});
$("use-sample").addEventListener("click", useSample);
$("run-levels").addEventListener("click", () => post("/api/run/levels"));
$("run-patterns").addEventListener("click", () => post("/api/run/patterns"));
$("stop-run").addEventListener("click", () => post("/api/run/stop"));
$("open-overlay").addEventListener("click", openOverlay);
wireViewer();
followEvents();
