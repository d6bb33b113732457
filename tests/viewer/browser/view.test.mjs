// Drives the viewer page in headless Chromium the way a person would: take
// the sample image the empty page offers, run both programs, wait for every
// preview to be shown with its label and state, enlarge one, draw the
// overlay of a vote level and of chosen pairs, zoom and pan, see a failed run
// and a refused upload reported, follow a run from a second tab; then, on a
// viewer of its own, run a 24-megapixel photograph (printing the time from
// the run's end to the last preview and the bytes received), stop a run, and
// find the earlier results at the next start.
//
// The server is started by scripts/browser-test.sh, which passes its address
// (VIEW_URL), its working directory (VIEW_WORKDIR) and where screenshots go
// (VIEW_SCREENSHOTS).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const url = process.env.VIEW_URL;
const workdir = process.env.VIEW_WORKDIR;
const screenshots = process.env.VIEW_SCREENSHOTS ?? tmpdir();
assert.ok(url && workdir, "VIEW_URL and VIEW_WORKDIR must be set");

// Runs of the sample take seconds, but the machine may be busy.
const RUN_TIMEOUT = 120_000;
// A 24-megapixel photograph takes a minute or more on a busy machine.
const BIG_RUN_TIMEOUT = 400_000;
const ROOT = fileURLToPath(new URL("../../../", import.meta.url));

// The repository's sample photograph; its size comes from its own PNG
// header, not from anything the viewer says.
const SAMPLE = fileURLToPath(new URL("../../../samples/sample.png", import.meta.url));
const sampleBytes = readFileSync(SAMPLE);
assert.equal(sampleBytes.subarray(12, 16).toString("latin1"), "IHDR");
const WIDTH = sampleBytes.readUInt32BE(16);
const HEIGHT = sampleBytes.readUInt32BE(20);

// The grey-level pairs (dark, light) of the fourteen patterns, HRB1 first.
const PATTERN_LEVELS = [
  [0, 32], [0, 64], [0, 96], [0, 128], [0, 160], [0, 192], [0, 224],
  [64, 192], [64, 224], [96, 224], [128, 224], [160, 224], [192, 224], [208, 240],
];

const RUNS = [
  {
    program: "contour_levels",
    button: "#run-levels",
    files: ["ContoursL4.bmp", "ContoursL3.bmp", "ContoursL2.bmp", "ContoursL1.bmp"],
    labels: [4, 3, 2, 1].map((level) => `Level ${level}: contours found by at least ${level} of 14 grey-level pairs` +
      (level === 1 ? " (violet: by exactly one)" : "")),
  },
  {
    program: "contour_patterns",
    button: "#run-patterns",
    files: PATTERN_LEVELS.map((_, p) => `HRB${p + 1}.bmp`),
    labels: PATTERN_LEVELS.map(([dark, light], p) => `Pair ${p + 1}: dark ${dark} / light ${light}`),
  },
];

// Cards show previews that fit 440 pixels (twice a 220-pixel card) and keep
// the image's proportions.
const CARD_BOX = 440;
function assertPreviewOf(size, width, height) {
  assert.ok(size.complete && size.w > 0 && size.h > 0, JSON.stringify(size));
  assert.ok(Math.max(size.w, size.h) <= CARD_BOX, JSON.stringify(size));
  assert.ok(Math.abs(size.w / size.h - width / height) < 0.02, JSON.stringify(size));
}

let context;
let page;
let profile;
// Every answer of 400 or above the first tab received while loading.
const failedOnLoad = [];

before(async () => {
  profile = mkdtempSync(path.join(tmpdir(), "contour-view-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
    viewport: { width: 1280, height: 900 },
    acceptDownloads: true,
  });
  page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(30_000);
  const failed = (response) => { if (response.status() >= 400) failedOnLoad.push(response.url()); };
  page.on("response", failed);
  await page.goto(url);
  await page.waitForLoadState("load");
  page.off("response", failed);
  await page.waitForSelector('body[data-connected="true"]');
});

after(async () => {
  await context?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

async function naturalSizes(selector) {
  return page.$$eval(selector, (images) =>
    images.map((image) => ({ w: image.naturalWidth, h: image.naturalHeight, complete: image.complete })));
}

async function waitUntilRunFinished(previousRun) {
  await page.waitForFunction(
    (previous) => Number(document.body.dataset.finishedRun ?? 0) > previous,
    previousRun, { timeout: RUN_TIMEOUT });
}

function finishedRun() {
  return page.evaluate(() => Number(document.body.dataset.finishedRun ?? 0));
}

test("the empty page says what the tool does and offers the sample image", async () => {
  assert.match(await page.textContent("#intro"), /Draws the contours of a photograph/);
  assert.equal(await page.isEnabled("#run-levels"), false);
  // Nothing to show yet: no empty progress bar, no result heading.
  assert.equal(await page.isHidden("#progress-row"), true);
  assert.equal(await page.isHidden("#results-of"), true);
  assert.deepEqual(failedOnLoad, []);
  const icon = await page.request.get(new URL(await page.getAttribute('link[rel="icon"]', "href"), url).href);
  assert.equal(icon.status(), 200);
  assert.match(icon.headers()["content-type"], /^image\//);
  await page.click("#use-sample");
  await page.waitForSelector('#query-card[data-state="ready"]');
  assert.equal(await page.isHidden("#intro"), true);
  assertPreviewOf((await naturalSizes("#query-card img"))[0], WIDTH, HEIGHT);
  assert.match(await page.textContent("#query-card .label"), new RegExp(`sample\\.png · ${WIDTH} × ${HEIGHT}`));
});

test("the chosen image is shown as the query", async () => {
  await page.setInputFiles("#query-file", SAMPLE);
  await page.waitForFunction(() => document.querySelector("#query-card").dataset.url !== "/api/query?v=1");
  await page.waitForSelector('#query-card[data-state="ready"]');
  assertPreviewOf((await naturalSizes("#query-card img"))[0], WIDTH, HEIGHT);
  assert.equal(await page.isEnabled("#run-levels"), true);
  assert.equal(await page.isEnabled("#run-patterns"), true);
});

for (const run of RUNS) {
  test(`${run.program}: every result is shown beside the query, labelled by meaning, with progress`, async () => {
    const previous = await finishedRun();
    await page.click(run.button);
    await page.waitForFunction(
      (count) => document.querySelectorAll('.card.result[data-state="ready"]').length === count,
      run.files.length, { timeout: RUN_TIMEOUT });
    await waitUntilRunFinished(previous);

    assert.equal(await page.isHidden("#error"), true, await page.textContent("#error"));
    assert.equal(await page.isVisible('#query-card[data-state="ready"]'), true);
    for (const size of await naturalSizes(".card.result img")) assertPreviewOf(size, WIDTH, HEIGHT);
    assert.equal(await page.$eval("#progress", (bar) => bar.value), run.files.length);
    assert.equal(await page.$eval("#progress", (bar) => bar.max), run.files.length);
    assert.match(await page.textContent("#status"), new RegExp(`Finished: ${run.files.length} of ${run.files.length}`));
    assert.equal(await page.textContent("#results-of"), "Results of sample.png");

    const cards = await page.$$eval(".card.result", (all) => all.map((card) => ({
      label: card.querySelector(".label").textContent,
      state: card.querySelector(".state").textContent,
      download: card.querySelector("figcaption a")?.getAttribute("download"),
    })));
    assert.deepEqual(cards, run.files.map((file, i) => ({ label: run.labels[i], state: "ready", download: file })));

    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.click(".card.result[data-index=\"0\"] figcaption a"),
    ]);
    assert.equal(download.suggestedFilename(), run.files[0]);
    const bytes = await (await download.createReadStream()).toArray();
    assert.equal(Buffer.concat(bytes).subarray(0, 2).toString("latin1"), "BM");

    mkdirSync(screenshots, { recursive: true });
    await page.screenshot({ path: path.join(screenshots, `contour-view-${run.program}.png`), fullPage: true });
  });
}

test("the legend explains grey-level pairs and votes", async () => {
  await page.click("#legend summary");
  const legend = await page.textContent("#legend");
  assert.match(legend, /grey-level pair/);
  assert.match(legend, /vote/);
});

test("every control has a name of its own: downloads, enlarging buttons, the progress bar", async () => {
  for (const file of RUNS[1].files)
    assert.equal(await page.getByRole("link", { name: `Download ${file}`, exact: true }).count(), 1, file);
  for (const label of RUNS[1].labels)
    assert.equal(await page.getByRole("button", { name: `Enlarge ${label}`, exact: true }).count(), 1, label);
  assert.equal(await page.getByRole("img", { name: RUNS[1].labels[0], exact: true }).count(), 1);
  assert.equal(await page.getByRole("progressbar", { name: "Results written" }).count(), 1);
  // The photograph enlarged is shown once, not beside itself.
  await page.getByRole("button", { name: "Enlarge the photograph" }).click();
  await page.waitForSelector("#viewer[open]");
  await viewLoaded(page);
  assert.equal(await page.isHidden("#pane-photo"), true);
  assert.equal(await page.isVisible("#pane-result"), true);
  await page.click("#viewer-close");
  await page.waitForSelector("#viewer", { state: "hidden" });
});

// The view of the enlarged image: its scale (screen pixels per image pixel)
// and the image point at the panes' top-left corner.
function viewOf(tab) {
  return tab.$eval(".viewer-stage", (stage) => JSON.parse(stage.dataset.view));
}

function viewLoaded(tab) {
  return tab.waitForFunction(() => {
    const stage = document.querySelector(".viewer-stage");
    return stage.dataset.loading === "false" && stage.dataset.view;
  }, null, { timeout: BIG_RUN_TIMEOUT });
}

// The image point under the pane point (x, y).
function imagePointAt(view, x, y) {
  return [view.left + x / view.scale, view.top + y / view.scale];
}

function assertSamePoint(a, b) {
  assert.ok(Math.abs(a[0] - b[0]) < 0.01 && Math.abs(a[1] - b[1]) < 0.01, `${a} / ${b}`);
}

test("a result opens enlarged and zooms at the pointer, from the buttons and from the keys", async () => {
  await page.click(".card.result[data-index=\"0\"] img");
  await page.waitForSelector("#viewer[open]");
  // A result's view has no overlay controls: they would change its picture.
  assert.equal(await page.isHidden("#overlay-controls"), true);
  await viewLoaded(page);
  const pane = await page.locator("#pane-result").boundingBox();

  // The wheel zooms at the pointer: the point under it stays there.
  // A whole screen pixel: the events' coordinates are whole.
  const [sx, sy] = [Math.round(pane.x + pane.width * 0.3), Math.round(pane.y + pane.height * 0.6)];
  const [px, py] = [sx - pane.x, sy - pane.y];
  await page.mouse.move(sx, sy);
  const before = await viewOf(page);
  await page.mouse.wheel(0, -500);
  await page.waitForFunction((scale) => JSON.parse(document.querySelector(".viewer-stage").dataset.view).scale > scale,
    before.scale);
  const after = await viewOf(page);
  assertSamePoint(imagePointAt(after, px, py), imagePointAt(before, px, py));

  // A button zooms about the centre, not to the top-left corner.
  const [cx, cy] = await page.$eval("#pane-result", (p) => [p.clientWidth / 2, p.clientHeight / 2]);
  const centre = imagePointAt(await viewOf(page), cx, cy);
  await page.click('.zoom button[data-zoom="8"]');
  await viewLoaded(page);
  const zoomed = await viewOf(page);
  assert.equal(zoomed.scale, 8);
  assertSamePoint(imagePointAt(zoomed, cx, cy), centre);
  assert.equal(await page.getAttribute('.zoom button[data-zoom="8"]', "aria-pressed"), "true");
  // Whole pixels: the image (here the preview is the whole image) drawn 8 × 8 per pixel, not smoothed.
  const shown = await page.$eval("#viewer-image", (image) => ({
    natural: image.naturalWidth, width: image.getBoundingClientRect().width,
    rendering: getComputedStyle(image).imageRendering,
  }));
  assert.deepEqual(shown, { natural: WIDTH, width: WIDTH * 8, rendering: "pixelated" });

  // Two pointers moving apart (a pinch) zoom about their middle.
  const pinchBefore = await viewOf(page);
  const [mx, my] = [Math.round(cx * 0.8), Math.round(cy * 1.1)];
  await page.$eval("#pane-result", (target, [x, y]) => {
    const box = target.getBoundingClientRect();
    const send = (type, id, dx) => target.dispatchEvent(new PointerEvent(type, {
      pointerId: id, pointerType: "touch", isPrimary: id === 1, bubbles: true, cancelable: true,
      clientX: box.left + x + dx, clientY: box.top + y }));
    send("pointerdown", 1, -20);
    send("pointerdown", 2, 20);
    // Fingers move one after the other, a pixel at a time.
    for (let d = 20; d <= 40; d++) {
      send("pointermove", 1, -d);
      send("pointermove", 2, d);
    }
    send("pointerup", 1, -40);
    send("pointerup", 2, 40);
  }, [mx, my]);
  const pinched = await viewOf(page);
  assert.ok(Math.abs(pinched.scale / pinchBefore.scale - 2) < 0.01, JSON.stringify([pinchBefore, pinched]));
  const [a, b] = [imagePointAt(pinched, mx, my), imagePointAt(pinchBefore, mx, my)];
  assert.ok(Math.hypot(a[0] - b[0], a[1] - b[1]) < 0.5, `${a} / ${b}`);
  await page.click('.zoom button[data-zoom="8"]');

  // Keys: - halves the scale, + doubles it, 0 fits.
  await page.keyboard.press("-");
  assert.equal((await viewOf(page)).scale, 4);
  await page.keyboard.press("+");
  assert.equal((await viewOf(page)).scale, 8);
  await page.keyboard.press("0");
  assert.equal(await page.getAttribute('.zoom button[data-zoom="fit"]', "aria-pressed"), "true");
  await page.click("#viewer-close");
  await page.waitForSelector("#viewer", { state: "hidden" });
});

// The number of overlay-coloured (cyan) pixels of the enlarged result image.
function cyanPixels(tab) {
  return tab.$eval("#viewer-image", (image) => {
    const canvas = document.createElement("canvas");
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    let count = 0;
    for (let i = 0; i < data.length; i += 4)
      if (data[i] === 0 && data[i + 1] === 255 && data[i + 2] === 255) count++;
    return count;
  });
}

async function overlayShowing(part) {
  await page.waitForFunction((text) => {
    const image = document.getElementById("viewer-image");
    return (image.dataset.source ?? "").includes(text) && image.complete && image.naturalWidth > 0;
  }, part);
}

test("the overlay draws a vote level's or the chosen pairs' contours over the photograph", async () => {
  await page.click("#open-overlay");
  await page.waitForSelector("#viewer[open]");
  await overlayShowing("level=2");
  const level2 = await cyanPixels(page);
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, "contour-view-overlay.png") });
  await page.selectOption("#overlay-level", "4");
  await overlayShowing("level=4");
  const level4 = await cyanPixels(page);
  assert.ok(level4 > 0 && level4 < level2, `level 4: ${level4}, level 2: ${level2}`);

  const [dark, light] = PATTERN_LEVELS[8];
  assert.equal(await page.getAttribute('#overlay-pairs label:nth-child(9)', "title"),
    `Pair 9: dark ${dark} / light ${light}`);
  await page.check('#overlay-pairs input[value="9"]');
  await overlayShowing("pairs=4,9");
  const pairs = await cyanPixels(page);
  assert.ok(pairs > 0, `pairs 4 and 9: ${pairs}`);
  await page.uncheck('#overlay-pairs input[value="4"]');
  await overlayShowing("pairs=9&");
  assert.ok(await cyanPixels(page) <= pairs);

  // Zoomed to whole pixels, the photograph and the overlay are the same size
  // and move together when dragged.
  await page.click('.zoom button[data-zoom="4"]');
  await viewLoaded(page);
  const placed = () => page.$$eval(".pane img.base", (images) => images.map((image) => {
    const box = image.getBoundingClientRect();
    const pane = image.parentElement.getBoundingClientRect();
    return { width: box.width, left: box.left - pane.left, top: box.top - pane.top };
  }));
  const [photo, overlay] = await placed();
  assert.equal(photo.width, WIDTH * 4);
  assert.deepEqual(overlay, photo);
  const pane = await page.locator("#pane-result").boundingBox();
  await page.mouse.move(pane.x + 200, pane.y + 200);
  await page.mouse.down();
  await page.mouse.move(pane.x + 120, pane.y + 150, { steps: 4 });
  await page.mouse.up();
  const [movedPhoto, movedOverlay] = await placed();
  assert.deepEqual(movedOverlay, movedPhoto);
  assert.ok(Math.abs(movedOverlay.left - overlay.left + 80) < 0.5 && Math.abs(movedOverlay.top - overlay.top + 50) < 0.5,
    JSON.stringify([overlay, movedOverlay]));
  await page.click("#viewer-close");
  await page.waitForSelector("#viewer", { state: "hidden" });
});

test("a result that cannot be saved is reported on the page", async () => {
  // A directory where contour_levels wants to write ContoursL2.bmp makes that
  // save fail; the viewer must leave the directory alone and say so.
  const blocker = path.join(workdir, "Result Contour detection 4 Levels Without Masque", "ContoursL2.bmp");
  rmSync(blocker, { force: true });  // the result of the earlier run
  mkdirSync(blocker);
  try {
    const previous = await finishedRun();
    await page.click("#run-levels");
    await waitUntilRunFinished(previous);
    await page.waitForSelector("#error:not([hidden])");
    assert.match(await page.textContent("#error"), /cannot write result image/);
    await page.waitForFunction(() => document.querySelectorAll('.card.result[data-state="ready"]').length === 3);
    const states = await page.$$eval(".card.result", (all) => all.map((card) => card.querySelector(".state").textContent));
    assert.deepEqual(states, ["ready", "ready", "not written", "ready"]);
  } finally {
    rmSync(blocker, { recursive: true, force: true });
  }
});

test("a file that is not an image is refused and the query stays", async () => {
  await page.setInputFiles("#query-file", {
    name: "notes.png", mimeType: "image/png", buffer: Buffer.from("these are not pixels\n"),
  });
  await page.waitForFunction(() => {
    const error = document.getElementById("error");
    return !error.hidden && /not an image/.test(error.textContent);
  });
  assertPreviewOf((await naturalSizes("#query-card img"))[0], WIDTH, HEIGHT);
  assert.equal(await page.getAttribute("#query-card", "data-state"), "ready");
});

test("a second tab shows the same query and results, and follows the next run", async () => {
  const second = await context.newPage();
  try {
    await second.goto(url);
    await second.waitForSelector('body[data-connected="true"]');
    await second.waitForSelector('#query-card[data-state="ready"]');
    const statesOf = (tab) => tab.$$eval(".card.result", (all) => all.map((card) => card.querySelector(".state").textContent));
    await second.waitForFunction(() => document.querySelectorAll('.card.result[data-state="ready"]').length === 3);
    assert.deepEqual(await statesOf(second), await statesOf(page));

    const previous = await finishedRun();
    await page.click("#run-levels");
    await second.waitForFunction(
      (run) => Number(document.body.dataset.finishedRun ?? 0) > run, previous, { timeout: RUN_TIMEOUT });
    await second.waitForFunction(() => document.querySelectorAll('.card.result[data-state="ready"]').length === 4);
    assert.deepEqual(await statesOf(second), ["ready", "ready", "ready", "ready"]);
  } finally {
    await second.close();
  }
});

// The sample under another name, as a user's own photograph.
function harbourPhoto() {
  const dir = mkdtempSync(path.join(tmpdir(), "contour-view-harbour-"));
  const file = path.join(dir, "harbour.png");
  writeFileSync(file, sampleBytes);
  return file;
}

test("another photograph clears the results, says which image the page shows, and runs wait for its check", async () => {
  await page.waitForFunction(() => document.querySelectorAll(".card.result").length > 0);
  // The check of a large photograph takes seconds; here it is held back.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route("**/api/query?*", async (route) => { await held; await route.continue(); });
  try {
    await page.setInputFiles("#query-file", harbourPhoto());
    await page.waitForFunction(() => /Checking harbour\.png/.test(document.getElementById("status").textContent));
    assert.equal(await page.isEnabled("#run-levels"), false);
    assert.equal(await page.isEnabled("#run-patterns"), false);
    assert.equal(await page.isEnabled("#choose-image"), false);
  } finally {
    release();
  }
  await page.waitForFunction(() => /harbour\.png/.test(document.querySelector("#query-card .label").textContent));
  await page.unroute("**/api/query?*");
  await page.waitForSelector('#query-card[data-state="ready"]');
  assert.equal(await page.locator(".card.result").count(), 0);
  assert.equal(await page.isHidden("#results-of"), true);
  assert.equal(await page.isHidden("#progress-row"), true);
  assert.equal(await page.isEnabled("#run-levels"), true);
  // A page opened now shows the same: the photograph, and no results of another.
  const second = await context.newPage();
  try {
    await second.goto(url);
    await second.waitForSelector('#query-card[data-state="ready"]');
    assert.match(await second.textContent("#query-card .label"), /Photograph: harbour\.png/);
    assert.equal(await second.locator(".card.result").count(), 0);
  } finally {
    await second.close();
  }
});

test("the keyboard: focus is seen, Space and Enter open the chooser, focus stays on the control used", async () => {
  // Chromium opens a file chooser only for the tab in front; the previous
  // case opened and closed a second tab. And the chooser opens only while no
  // upload is being stored and no run is under way.
  await page.bringToFront();
  // Playwright intercepts file choosers once a listener is there, which takes
  // a round trip to the browser: a chooser opened before that is the
  // browser's own, and blocks every later one.
  const keepIntercepting = () => {};
  page.on("filechooser", keepIntercepting);
  await page.evaluate(() => 0);
  await page.waitForFunction(() =>
    !document.getElementById("choose-image").disabled && !document.getElementById("query-file").disabled);
  await page.mouse.click(5, 5);
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate(() => document.activeElement.id) === "choose-image") break;
  }
  assert.equal(await page.evaluate(() => document.activeElement.id), "choose-image");
  const ring = await page.$eval("#choose-image", (button) => {
    const style = getComputedStyle(button);
    return { style: style.outlineStyle, width: parseFloat(style.outlineWidth) };
  });
  assert.notEqual(ring.style, "none");
  assert.ok(ring.width >= 2, JSON.stringify(ring));

  const [byEnter] = await Promise.all([page.waitForEvent("filechooser"), page.keyboard.press("Enter")]);
  assert.equal(byEnter.isMultiple(), false);
  await byEnter.setFiles([]);  // cancelled: one chooser at a time
  const [bySpace] = await Promise.all([page.waitForEvent("filechooser"), page.keyboard.press("Space")]);
  await bySpace.setFiles(harbourPhoto());
  await page.waitForFunction(() => /harbour\.png: /.test(document.getElementById("status").textContent));
  assert.equal(await page.evaluate(() => document.activeElement.id), "choose-image");

  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "run-levels");
  const previous = await finishedRun();
  await page.keyboard.press("Enter");
  await waitUntilRunFinished(previous);
  await page.waitForFunction(() => document.querySelectorAll('.card.result[data-state="ready"]').length === 4);
  assert.equal(await page.evaluate(() => document.activeElement.id), "run-levels");
  assert.equal(await page.textContent("#results-of"), "Results of harbour.png");
  assert.match(await page.textContent("#progress-text"), /^4 of 4 results written, 4 shown/);
  page.off("filechooser", keepIntercepting);
});

test("on a phone: the page fits, an enlarged result can be closed, and Back closes it", async () => {
  const phone = await context.newPage();
  try {
    await phone.setViewportSize({ width: 390, height: 844 });
    await phone.goto(url);
    await phone.waitForFunction(() => document.querySelectorAll('.card.result[data-state="ready"]').length === 4);
    const header = await phone.$eval("header", (h) => ({
      position: getComputedStyle(h).position, height: h.getBoundingClientRect().height }));
    assert.ok(header.position !== "sticky" || header.height < 200, JSON.stringify(header));
    assert.equal(await phone.evaluate(() => document.documentElement.scrollWidth), 390);
    mkdirSync(screenshots, { recursive: true });
    await phone.screenshot({ path: path.join(screenshots, "contour-view-phone.png") });

    await phone.click('.card.result[data-index="0"] button.open');
    await phone.waitForSelector("#viewer[open]");
    for (const control of ["#viewer-close", "#viewer-download", '.zoom button[data-zoom="16"]']) {
      const box = await phone.locator(control).boundingBox();
      assert.ok(box && box.x >= 0 && box.x + box.width <= 390 && box.y >= 0 && box.y + box.height <= 844,
        `${control}: ${JSON.stringify(box)}`);
    }
    const title = await phone.$eval("#viewer-title", (t) => ({
      width: t.getBoundingClientRect().width, height: t.getBoundingClientRect().height,
      line: parseFloat(getComputedStyle(t).lineHeight) || 21 }));
    assert.ok(title.height <= 3 * title.line, JSON.stringify(title));
    await viewLoaded(phone);
    await phone.screenshot({ path: path.join(screenshots, "contour-view-phone-enlarged.png") });

    await phone.goBack();
    await phone.waitForSelector("#viewer", { state: "hidden" });
    assert.equal(phone.url(), url);
    // Closed by its button, the view leaves no step behind for Back.
    await phone.click('.card.result[data-index="1"] button.open');
    await phone.waitForSelector("#viewer[open]");
    await phone.click("#viewer-close");
    await phone.waitForSelector("#viewer", { state: "hidden" });
    // The page steps back through history.back(), which the browser carries
    // out after the view has already closed.
    await phone.waitForFunction(() => !(history.state?.enlarged ?? false), null, { timeout: 5000 });
    assert.equal(await phone.evaluate(() => history.state?.enlarged ?? false), false);
    // Another result opened at once after closing one, before the browser
    // has stepped back: it stays open, with a step of its own for Back.
    await phone.click('.card.result[data-index="2"] button.open');
    await phone.waitForSelector("#viewer[open]");
    await phone.evaluate(() => {
      document.getElementById("viewer-close").click();
      document.querySelector('.card.result[data-index="3"] button.open').click();
    });
    await phone.waitForFunction(() => history.state?.enlarged === true, null, { timeout: 5000 });
    await phone.waitForTimeout(500);
    assert.equal(await phone.evaluate(() => document.getElementById("viewer").open), true);
    await phone.goBack();
    await phone.waitForSelector("#viewer", { state: "hidden" });
    assert.equal(phone.url(), url);
  } finally {
    await phone.close();
  }
});

// ---- a viewer of the test's own, on a 24-megapixel photograph ----

async function startViewer(dir) {
  const child = spawn(path.join(ROOT, "build/bin/contour"), ["view", "--port", "0", "--workdir", dir],
    { stdio: ["ignore", "pipe", "pipe"] });
  const address = await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (data) => {
      text += data;
      const found = text.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (found) resolve(found[0]);
    });
    child.on("exit", (code) => reject(new Error(`the viewer ended (${code}): ${text}`)));
  });
  return { child, address };
}

async function stopViewer(viewer) {
  const ended = once(viewer.child, "exit");
  viewer.child.kill("SIGINT");
  await ended;
}

// A level map as contour_levels writes it (24-bit BMP, rows bottom-up):
// white, with black contour pixels scattered as in a busy photograph.
function levelMapBmp(width, height) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const bmp = Buffer.alloc(54 + stride * height, 255);
  bmp.write("BM", 0, "latin1");
  bmp.writeUInt32LE(bmp.length, 2);
  bmp.writeUInt32LE(0, 6);
  bmp.writeUInt32LE(54, 10);
  bmp.writeUInt32LE(40, 14);
  bmp.writeInt32LE(width, 18);
  bmp.writeInt32LE(height, 22);
  bmp.writeUInt16LE(1, 26);
  bmp.writeUInt16LE(24, 28);
  bmp.writeUInt32LE(0, 30);
  bmp.writeUInt32LE(stride * height, 34);
  bmp.writeUInt32LE(2835, 38);
  bmp.writeUInt32LE(2835, 42);
  bmp.writeUInt32LE(0, 46);
  bmp.writeUInt32LE(0, 50);
  let seed = 7;
  for (let y = 0; y < height; y++) {
    const row = 54 + y * stride;
    for (let x = 0; x < width; x++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      if ((seed >>> 24) < 20) bmp.fill(0, row + x * 3, row + x * 3 + 3);
    }
  }
  return bmp;
}

// Opens the result `file` enlarged in `tab`, zooms it to whole pixels and
// checks that only tiles in sight came: at most `limit` bytes of the
// result's. Prints the bytes and the time until every tile in sight was
// shown, and returns the bytes of the photograph's tiles.
async function zoomToWholePixels(tab, file, limit, where) {
  await tab.click(`.card.result[data-file="${file}"] img`);
  await tab.waitForSelector("#viewer[open]");
  await viewLoaded(tab);
  let result = 0;
  let photo = 0;
  const sizes = [];
  const count = (request) => {
    const url = request.url();
    if (url.includes("/tile")) sizes.push(request.sizes().then((s) => {
      if (url.includes("/api/query/tile")) photo += s.responseBodySize;
      else result += s.responseBodySize;
    }));
  };
  tab.on("requestfinished", count);
  const start = Date.now();
  await tab.click('.zoom button[data-zoom="1"]');
  await tab.waitForFunction(() => document.querySelector(".viewer-stage").dataset.level === "0");
  await viewLoaded(tab);
  const seconds = (Date.now() - start) / 1000;
  await Promise.all(sizes);
  tab.off("requestfinished", count);
  console.log(`24 Mpx ${file} zoomed to whole pixels in a 1280x800 window, ${where}: ` +
    `${(result / 1e6).toFixed(2)} MB of its tiles` + (photo ? `, ${(photo / 1e6).toFixed(2)} MB of the photograph's` : "") +
    `, shown after ${seconds.toFixed(2)} s`);
  assert.ok(result > 0 && result <= limit, `${result} bytes`);
  const tiles = await tab.$$eval("#pane-result .tiles img", (all) => all.map((tile) => ({
    natural: tile.naturalWidth, width: tile.getBoundingClientRect().width })));
  assert.ok(tiles.length > 0 && tiles.every((tile) => tile.natural === 256 && tile.width === 256),
    JSON.stringify(tiles));
  await tab.click("#viewer-close");
  await tab.waitForSelector("#viewer", { state: "hidden" });
  return photo;
}

// The process id of `program` running in `dir`, as soon as it runs.
async function programIn(dir, program) {
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline) {
    for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
      try {
        if (readFileSync(`/proc/${pid}/comm`, "utf8").trim() === program &&
            readlinkSync(`/proc/${pid}/cwd`) === dir) return Number(pid);
      } catch { /* gone meanwhile */ }
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`${program} did not start in ${dir}`);
}

// The progress line counts what the status says was written.
async function expectProgressAgreesWithStatus(tab) {
  const status = await tab.textContent("#status");
  const progress = await tab.textContent("#progress-text");
  const written = /: (\d+) of (\d+) results/.exec(status);
  assert.ok(written, status);
  assert.match(progress, new RegExp(`^${written[1]} of ${written[2]} results written`), `${progress} / ${status}`);
  assert.equal(await tab.$eval("#progress", (bar) => bar.value), Number(written[1]));
}

// Records, in the page, when the run's end event arrives and when each result
// card's image has loaded.
function recordTimings() {
  window.__timings = { done: 0, lastLoad: 0 };
  const Original = window.EventSource;
  window.EventSource = class extends Original {
    constructor(...args) {
      super(...args);
      this.addEventListener("done", () => { window.__timings.done = performance.now(); });
    }
  };
  document.addEventListener("load", (event) => {
    if (event.target instanceof HTMLImageElement && event.target.closest(".card.result"))
      window.__timings.lastLoad = performance.now();
  }, true);
}

test("a 24-megapixel photograph: previews soon after the run, a stop, and the results at the next start", { timeout: 3 * BIG_RUN_TIMEOUT }, async () => {
  const dir = mkdtempSync(path.join(tmpdir(), "contour-view-big-"));
  const photo = path.join(dir, "photo.png");
  execFileSync(path.join(ROOT, "build/bench/make_photo"), [photo, "6000", "4000"]);
  const workdir = path.join(dir, "work");
  let levelsFolder;
  let viewer = await startViewer(workdir);
  const tab = await context.newPage();
  try {
    await tab.addInitScript(recordTimings);
    await tab.goto(viewer.address);
    await tab.waitForSelector('body[data-connected="true"]');
    await tab.setInputFiles("#query-file", photo);
    await tab.waitForSelector('#query-card[data-state="ready"]', { timeout: BIG_RUN_TIMEOUT });

    // Every byte the page receives from the click on to the last preview.
    let bytes = 0;
    const sizes = [];
    tab.on("requestfinished", (request) => sizes.push(request.sizes().then((s) => {
      bytes += s.responseBodySize + s.responseHeadersSize;
    })));
    await tab.click("#run-patterns");
    await tab.waitForFunction(() => document.querySelectorAll('.card.result[data-state="ready"]').length === 14,
      null, { timeout: BIG_RUN_TIMEOUT, polling: 100 });
    await Promise.all(sizes);
    const timings = await tab.evaluate(() => window.__timings);
    const afterEnd = (timings.lastLoad - timings.done) / 1000;
    console.log(`24 Mpx patterns run: last preview ${afterEnd.toFixed(2)} s after the run's end event; ` +
      `${(bytes / 1e6).toFixed(2)} MB received for the run`);
    assert.ok(timings.done > 0 && timings.lastLoad > 0, JSON.stringify(timings));
    assert.ok(afterEnd < 10, `${afterEnd} s`);  // generous: the aim is 2 s
    assert.ok(bytes < 8e6, `${bytes} bytes`);
    for (const size of await tab.$$eval(".card.result img", (images) =>
      images.map((image) => ({ w: image.naturalWidth, h: image.naturalHeight, complete: image.complete }))))
      assertPreviewOf(size, 6000, 4000);

    // A run stopped from the page ends as interrupted and leaves no files of its own.
    const previous = await tab.evaluate(() => Number(document.body.dataset.finishedRun ?? 0));
    await tab.click("#run-levels");
    await tab.click("#stop-run");
    await tab.waitForFunction((run) => Number(document.body.dataset.finishedRun ?? 0) > run, previous,
      { timeout: BIG_RUN_TIMEOUT });
    assert.match(await tab.textContent("#status"), /^Stopped/);
    await expectProgressAgreesWithStatus(tab);
    assert.equal(await tab.isHidden("#error"), true, await tab.textContent("#error"));
    assert.equal(await tab.isEnabled("#run-levels"), true);
    // A stop that comes before the program has made its result folder leaves none.
    levelsFolder = path.join(workdir, "Result Contour detection 4 Levels Without Masque");
    const left = existsSync(levelsFolder) ? readdirSync(levelsFolder) : [];
    for (const name of left) assert.match(name, /^ContoursL[1-4]\.bmp$/);
    assert.equal(readdirSync(workdir).includes("src"), false);

    // A program killed from outside is told as a crash, with its signal.
    const beforeCrash = await tab.evaluate(() => Number(document.body.dataset.finishedRun ?? 0));
    await tab.click("#run-levels");
    process.kill(await programIn(workdir, "contour_levels"), "SIGKILL");
    await tab.waitForFunction((run) => Number(document.body.dataset.finishedRun ?? 0) > run, beforeCrash,
      { timeout: BIG_RUN_TIMEOUT });
    assert.match(await tab.textContent("#status"), /^The program stopped with a crash \(signal 9\): \d+ of 4 results were written\.$/);
    await expectProgressAgreesWithStatus(tab);
    await tab.close();

    // The next viewer on the directory shows that earlier run's results.
    await stopViewer(viewer);
    viewer = await startViewer(workdir);
    const again = await context.newPage();
    await again.goto(viewer.address);
    await again.waitForSelector('#query-card[data-state="ready"]');
    await again.waitForFunction(() => document.querySelectorAll('.card.result.earlier[data-state="ready"]').length === 14,
      null, { timeout: BIG_RUN_TIMEOUT });
    assert.match(await again.textContent("#status"), /earlier run/);
    // Beside the photograph, zoomed to whole pixels, each pane fetches its
    // tiles in sight (the photograph's cut from the image decoded once).
    await again.setViewportSize({ width: 1280, height: 800 });
    assert.ok(await zoomToWholePixels(again, "HRB1.bmp", 4e6, "beside the photograph") > 0);
    // Each earlier run is named by its image: the photograph uploaded as photo.png.
    assert.deepEqual(await again.$$eval(".run-heading", (all) => all.map((h) => h.textContent)),
      ["Grey-level pairs of an earlier run on photo.png"]);
    assert.equal(await again.isEnabled("#run-levels"), true);
    await again.close();

    // Results left without the viewer's query (as a `contour` run leaves
    // them) are shown and open on their own, without a photograph pane; a
    // level map is among them.
    await stopViewer(viewer);
    rmSync(path.join(workdir, "contour-view-query.png"));
    mkdirSync(levelsFolder, { recursive: true });
    writeFileSync(path.join(levelsFolder, "ContoursL4.bmp"), levelMapBmp(6000, 4000));
    viewer = await startViewer(workdir);
    const bare = await context.newPage();
    await bare.setViewportSize({ width: 1280, height: 800 });
    await bare.goto(viewer.address);
    await bare.waitForFunction(() => document.querySelectorAll('.card.result.earlier[data-state="ready"]').length === 15,
      null, { timeout: BIG_RUN_TIMEOUT });
    assert.equal(await bare.isEnabled("#run-levels"), false);
    // No done record proves whose they are now: the pairs' names an image
    // that is gone, and the level map was written by hand.
    assert.deepEqual(await bare.$$eval(".run-heading", (all) => all.map((h) => h.textContent)),
      ["Grey-level pairs of an earlier run on an unknown image", "Vote levels of an earlier run on an unknown image"]);
    // Results are there: no offer of the sample image over them.
    assert.equal(await bare.isHidden("#use-sample"), true);

    // Zoomed to whole pixels, only the tiles in sight come: a screenful, not
    // the whole image.
    for (const [file, limit] of [["ContoursL4.bmp", 1e6], ["HRB1.bmp", 4e6]]) {
      assert.equal(await zoomToWholePixels(bare, file, limit, "without the photograph"), 0);
    }
    await bare.close();
  } finally {
    await stopViewer(viewer);
    rmSync(dir, { recursive: true, force: true });
  }
});
