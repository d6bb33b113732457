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
  finished: false, query: null, previewUrl: null, fullUrl: null,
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
  const views = {
    large: `${preview}&size=large`, full: `${preview}&size=full`,
  };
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
// run under a heading that names its image; a new run replaces them all.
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
      (run.image ? ` on ${run.image}` : "");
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
  const views = { large: `${preview}?size=large`, full: `${preview}?size=full` };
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

// The query's preview addresses, for the photograph's pane.
function photoViews() {
  const base = `/api/query/preview?v=${state.query.version}`;
  return { large: `${base}&size=large`, full: `${base}&size=full` };
}

// Fit shows the large previews; a zoom of whole pixels shows both images at
// full size, each pixel drawn as a square of `zoom` screen pixels.
// Results an earlier `contour` run left come without the viewer's query
// image: their view then has no photograph pane.
function setZoom(zoom) {
  state.zoom = zoom;
  const stage = document.querySelector(".viewer-stage");
  const key = zoom === "fit" ? "large" : "full";
  // The photograph enlarged is shown once, not beside itself.
  const beside = Boolean(state.query) && !state.photoAlone;
  $("pane-photo").hidden = !beside;
  const panes = [[$("viewer-image"), state.views]];
  if (beside) panes.push([$("viewer-photo"), photoViews()]);
  stage.classList.toggle("fit", zoom === "fit");
  for (const [image, views] of panes) {
    if (image.getAttribute("src") !== views[key]) image.src = views[key];
    const width = state.query ? state.query.width : image.naturalWidth;
    image.style.width = zoom === "fit" ? "" : `${width * Number(zoom)}px`;
  }
  document.querySelectorAll(".zoom button").forEach((button) => {
    button.setAttribute("aria-pressed", String(button.dataset.zoom === zoom));
  });
}

function openViewer(title, views, download, fileName) {
  state.photoAlone = !download;
  $("viewer-title").textContent = title;
  $("viewer-image").alt = title;
  $("overlay-controls").hidden = true;
  state.views = views;
  const link = $("viewer-download");
  link.hidden = !download;
  if (download) {
    link.href = download;
    link.download = fileName;
  }
  setZoom("fit");
  showViewer();
}

// The enlarged view is a step in the page's history, so that Back (a
// phone's above all) closes it instead of leaving the viewer.
function showViewer() {
  if ($("viewer").open) return;
  history.pushState({ enlarged: true }, "");
  $("viewer").showModal();
}

// The overlay's address for what the controls choose: a vote level, or the
// ticked pairs (numbered from 1 as on the cards).
function overlayViews() {
  const mode = document.querySelector('input[name="overlay-mode"]:checked').value;
  const pairs = [...document.querySelectorAll("#overlay-pairs input:checked")].map((box) => box.value);
  const choice = mode === "pairs" && pairs.length > 0 ? `pairs=${pairs.join(",")}`
                                                      : `level=${$("overlay-level").value}`;
  const base = `/api/overlay?v=${state.query.version}&${choice}`;
  return { large: `${base}&size=large`, full: `${base}&size=full` };
}

function showOverlay() {
  state.views = overlayViews();
  setZoom(state.zoom ?? "fit");
}

function openOverlay() {
  if (!state.query) return;
  state.photoAlone = false;
  $("viewer-title").textContent = "Contours over the photograph (cyan)";
  $("viewer-image").alt = "Contours over the photograph";
  $("overlay-controls").hidden = false;
  $("viewer-download").hidden = true;
  state.views = overlayViews();
  setZoom("fit");
  showViewer();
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
    showOverlay();
  });
}

// Each pair's box tells its two greys.
function describePairs(pairs) {
  (pairs ?? []).forEach(([dark, light], i) => {
    const box = document.querySelector(`#overlay-pairs input[value="${i + 1}"]`);
    if (box) box.parentElement.title = `Pair ${i + 1}: dark ${dark} / light ${light}`;
  });
}

// Scrolling one pane scrolls the other to the same place.
function syncPanes() {
  const panes = [$("pane-photo"), $("pane-result")];
  panes.forEach((pane, i) => {
    const other = panes[1 - i];
    // Setting an equal position fires nothing, so the echo stops there.
    pane.addEventListener("scroll", () => {
      if (other.scrollLeft !== pane.scrollLeft) other.scrollLeft = pane.scrollLeft;
      if (other.scrollTop !== pane.scrollTop) other.scrollTop = pane.scrollTop;
    });
  });
}

// Dragging an image pans both panes.
function wirePanning() {
  for (const pane of [$("pane-photo"), $("pane-result")]) {
    pane.addEventListener("pointerdown", (down) => {
      const start = { x: down.clientX, y: down.clientY, left: pane.scrollLeft, top: pane.scrollTop };
      const move = (event) => {
        pane.scrollLeft = start.left - (event.clientX - start.x);
        pane.scrollTop = start.top - (event.clientY - start.y);
      };
      const up = () => {
        window.removeEventListener("pointermove", move);
        window.removeEventListener("pointerup", up);
      };
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", up);
      down.preventDefault();
    });
  }
}

function wireViewer() {
  document.querySelectorAll(".zoom button").forEach((button) => {
    button.addEventListener("click", () => setZoom(button.dataset.zoom));
  });
  $("viewer-close").addEventListener("click", () => $("viewer").close());
  // Closed by its button, Escape or the backdrop: its history step goes too.
  $("viewer").addEventListener("close", () => {
    if (history.state?.enlarged) history.back();
    keepFocus();
  });
  window.addEventListener("popstate", () => {
    if ($("viewer").open) $("viewer").close();
  });
  $("viewer").addEventListener("click", (event) => {
    if (event.target === $("viewer")) $("viewer").close();  // a click on the backdrop
  });
  // Without the query's size, a zoom waits for the full-size image's own.
  $("viewer-image").addEventListener("load", () => {
    const image = $("viewer-image");
    if (!state.query && state.zoom !== "fit") image.style.width = `${image.naturalWidth * Number(state.zoom)}px`;
  });
  wireOverlayControls();
  syncPanes();
  wirePanning();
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
