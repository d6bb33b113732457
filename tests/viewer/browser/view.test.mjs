// Drives the viewer page in headless Chromium the way a person would: choose
// the sample image, run both programs, wait for every result to be shown, enlarge one,
// and see a failed run and a refused upload reported on the page.
//
// The server is started by scripts/browser-test.sh, which passes its address
// (VIEW_URL), its working directory (VIEW_WORKDIR) and where screenshots go
// (VIEW_SCREENSHOTS).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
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
    labelParts: [["L4"], ["L3"], ["L2"], ["L1"]],
  },
  {
    program: "contour_patterns",
    button: "#run-patterns",
    files: PATTERN_LEVELS.map((_, p) => `HRB${p + 1}.bmp`),
    labelParts: PATTERN_LEVELS.map(([dark, light], p) => [`HRB${p + 1}`, `GA ${dark}`, `SA ${light}`]),
  },
];

let context;
let page;
let profile;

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
  await page.goto(url);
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

test("the chosen image is shown as the query, at its own size", async () => {
  await page.setInputFiles("#query-file", SAMPLE);
  await page.waitForSelector('#query-card[data-state="shown"]');
  assert.deepEqual(await naturalSizes("#query-card img"), [{ w: WIDTH, h: HEIGHT, complete: true }]);
  assert.equal(await page.isEnabled("#run-levels"), true);
  assert.equal(await page.isEnabled("#run-patterns"), true);
});

for (const run of RUNS) {
  test(`${run.program}: every result is shown beside the query, labelled, at the query's size`, async () => {
    const previous = await finishedRun();
    await page.click(run.button);
    await page.waitForFunction(
      (count) => document.querySelectorAll('.card.result[data-state="shown"]').length === count,
      run.files.length, { timeout: RUN_TIMEOUT });
    await waitUntilRunFinished(previous);

    assert.equal(await page.isHidden("#error"), true, await page.textContent("#error"));
    assert.equal(await page.isVisible('#query-card[data-state="shown"]'), true);
    const sizes = await naturalSizes(".card.result img");
    assert.deepEqual(sizes, run.files.map(() => ({ w: WIDTH, h: HEIGHT, complete: true })));

    const cards = await page.$$eval(".card.result", (all) => all.map((card) => ({
      label: card.querySelector(".label").textContent,
      download: card.querySelector("figcaption a")?.getAttribute("download"),
    })));
    assert.equal(cards.length, run.files.length);
    cards.forEach((card, i) => {
      assert.equal(card.download, run.files[i]);
      for (const part of run.labelParts[i]) assert.ok(card.label.includes(part), `${card.label} lacks ${part}`);
    });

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

test("a result opens enlarged and zooms to whole pixels", async () => {
  await page.click(".card.result[data-index=\"0\"] img");
  await page.waitForSelector("#viewer[open]");
  await page.click('.zoom button[data-zoom="8"]');
  const shown = await page.$eval("#viewer-image", (image) => ({
    width: image.getBoundingClientRect().width,
    rendering: getComputedStyle(image).imageRendering,
  }));
  assert.equal(shown.width, WIDTH * 8);
  assert.equal(shown.rendering, "pixelated");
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
    const states = await page.$$eval(".card.result", (all) => all.map((card) => card.dataset.state));
    assert.deepEqual(states, ["shown", "shown", "failed", "shown"]);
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
  assert.deepEqual(await naturalSizes("#query-card img"), [{ w: WIDTH, h: HEIGHT, complete: true }]);
});
