// The page in a real browser: Debian's chromium, driven by playwright-core.
// For every file and every run (a check, a patch, an undo, a replacement)
// the page must print exactly what the command-line program prints for
// the same words, end with the same status, and offer the same bytes.
//
//   KALSTERN_PAGE=build/web/KALSTERN.html KALSTERN_NATIVE=build/test/KALSTERN \
//     node --test tests/web/page_test.mjs
//
// KALSTERN_CHROMIUM names the browser (default: chromium on PATH);
// KALSTERN_SCREENSHOTS, a folder for a screenshot of each state.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const pagePath = path.resolve(process.env.KALSTERN_PAGE ?? "build/web/KALSTERN.html");
const native = path.resolve(process.env.KALSTERN_NATIVE ?? "build/test/KALSTERN");
const screenshots = process.env.KALSTERN_SCREENSHOTS;
const work = fs.mkdtempSync(path.join(os.tmpdir(), "kalstern-web-"));

const vendor = 0x1163;
const device = 0x1;
const replacement = 0x2000;
const longFile = 8192;

function findOnPath(name) {
  for (const folder of (process.env.PATH ?? "").split(path.delimiter)) {
    const candidate = path.join(folder, name);
    if (fs.existsSync(candidate)) {
      return candidate;
    }
  }
  return name;
}

// A file of `size` zero bytes with identifiers at their offsets, least
// significant byte first, in a folder of its own under `name`.
function gameFile(name, size, values) {
  const folder = fs.mkdtempSync(path.join(work, "f-"));
  const file = path.join(folder, name);
  const bytes = Buffer.alloc(size);
  for (const [at, value] of values) {
    bytes.writeUInt32LE(value >>> 0, at);
  }
  fs.writeFileSync(file, bytes);
  return file;
}

// A sparse file of `size` bytes with identifiers written into it.
function sparseFile(name, size, values) {
  const folder = fs.mkdtempSync(path.join(work, "f-"));
  const file = path.join(folder, name);
  const fd = fs.openSync(file, "w");
  fs.ftruncateSync(fd, size);
  for (const [at, value] of values) {
    const bytes = Buffer.alloc(4);
    bytes.writeUInt32LE(value >>> 0, 0);
    fs.writeSync(fd, bytes, 0, 4, at);
  }
  fs.closeSync(fd);
  return file;
}

// The words the page passes for a run.
function words(file, { check, undo, value }) {
  return [
    ...(check ? ["--check"] : []),
    ...(undo ? ["--undo"] : []),
    "--",
    path.basename(file),
    ...(value !== undefined ? [value] : []),
  ];
}

// The command-line program on a copy of `file`, run in the copy's folder
// with the same words: what it prints (standard output, then standard
// error, which holds only a last fatal line), its status and the copy.
function nativeRun(file, options) {
  const folder = fs.mkdtempSync(path.join(work, "n-"));
  const copy = path.join(folder, path.basename(file));
  fs.copyFileSync(file, copy);
  const r = spawnSync(native, words(file, options), { cwd: folder, encoding: "latin1" });
  return { transcript: r.stdout + r.stderr, status: r.status, file: copy };
}

function sameFiles(a, b) {
  const size = fs.statSync(a).size;
  if (size !== fs.statSync(b).size) {
    return false;
  }
  const chunk = 1 << 24;
  const x = Buffer.alloc(chunk);
  const y = Buffer.alloc(chunk);
  const fa = fs.openSync(a, "r");
  const fb = fs.openSync(b, "r");
  try {
    for (let at = 0; at < size; at += chunk) {
      const n = fs.readSync(fa, x, 0, chunk, at);
      fs.readSync(fb, y, 0, chunk, at);
      if (x.compare(y, 0, n, 0, n) !== 0) {
        return false;
      }
    }
  } finally {
    fs.closeSync(fa);
    fs.closeSync(fb);
  }
  return true;
}

let browser;
let context;

before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.KALSTERN_CHROMIUM || findOnPath("chromium"),
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  context = await browser.newContext({ acceptDownloads: true });
});

after(async () => {
  await browser?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

async function openPage(url = pathToFileURL(pagePath).href) {
  const page = await context.newPage();
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") {
      errors.push(message.text());
    }
  });
  await page.goto(url);
  return { page, requests, errors };
}

// Waits for the run under way to end, and tells what the page shows.
async function result(page) {
  await page.waitForFunction(() => document.getElementById("status").value !== "", null, {
    timeout: 120000,
  });
  return page.evaluate(() => ({
    status: Number(document.getElementById("status").value),
    transcript: document.getElementById("transcript").textContent,
    verdict: document.getElementById("verdict").textContent,
    patchable: !document.getElementById("patch").disabled,
    downloadable: !document.getElementById("download").hidden,
  }));
}

async function setRun(page, { undo, value }) {
  await page.setChecked("#undo", Boolean(undo));
  await page.fill("#replacement", value ?? "");
}

async function choose(page, file, options) {
  await setRun(page, options);
  await page.setInputFiles("#file", file);
  return result(page);
}

async function downloadFrom(page) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
  const saved = path.join(fs.mkdtempSync(path.join(work, "d-")), download.suggestedFilename());
  await download.saveAs(saved);
  return saved;
}

async function shot(page, name) {
  if (screenshots) {
    fs.mkdirSync(screenshots, { recursive: true });
    await page.screenshot({ path: path.join(screenshots, `${name}.png`), fullPage: true });
  }
}

// Checks `file` on the page and runs the patch (or undo) where the check
// allows it, each against the command-line program; returns the file the
// page offered, if any.
async function compareRuns(page, file, options) {
  const checked = await choose(page, file, options);
  const nativeCheck = nativeRun(file, { ...options, check: true });
  assert.equal(checked.transcript, nativeCheck.transcript, "the check's transcript");
  assert.equal(checked.status, nativeCheck.status, "the check's status");
  assert.ok(!checked.downloadable, "a check offers nothing to download");
  const wouldWrite = /\nCheck only: a(n undo)? (patch )?would (write|restore) /.test(nativeCheck.transcript);
  assert.equal(checked.patchable, wouldWrite, "Patch is enabled exactly where a run would write");
  if (!wouldWrite) {
    return null;
  }
  await page.click("#patch");
  const ran = await result(page);
  const nativePatch = nativeRun(file, options);
  assert.equal(ran.transcript, nativePatch.transcript, "the run's transcript");
  assert.equal(ran.status, nativePatch.status, "the run's status");
  assert.ok(ran.downloadable, "a run that wrote offers the file");
  const saved = await downloadFrom(page);
  assert.equal(path.basename(saved), path.basename(file), "offered under the original name");
  assert.ok(sameFiles(saved, nativePatch.file), "the offered file is the one the program makes");
  assert.ok(!sameFiles(saved, file), "and it differs from the original");
  return saved;
}

describe("the page against the command-line program", () => {
  const files = [
    ["a pair", longFile, [[80, device], [100, vendor]], {}],
    ["a pair, another value", longFile, [[80, device], [100, vendor]], { value: "2100" }],
    ["a pair, 0x2100", longFile, [[80, device], [100, vendor]], { value: "0x2100" }],
    ["a saturating value", longFile, [[80, device], [100, vendor]], { value: "123456789" }],
    ["a false alarm, then a pair", longFile, [[100, vendor], [1100, device], [1120, vendor]], {}],
    ["a second vendor", longFile, [[80, device], [100, vendor], [6000, vendor]], {}],
    ["no vendor", longFile, [], {}],
    ["a vendor without a device", longFile, [[100, vendor]], {}],
    ["a vendor in the first 30 bytes", longFile, [[10, vendor]], {}],
    ["an empty file", 0, [], {}],
    ["a pair near the end", 2052, [[80, device], [100, vendor]], {}],
    ["a pair too near the end", 1600, [[80, device], [100, vendor]], {}],
    ["patched already", longFile, [[80, replacement], [100, vendor]], {}],
    ["an option as the replacement", longFile, [[80, device], [100, vendor]], { value: "--check" }],
  ];
  for (const [what, size, values, options] of files) {
    test(what, async () => {
      const { page, errors } = await openPage();
      const file = gameFile("GAME.EXE", size, values);
      const patched = await compareRuns(page, file, options);
      if (patched !== null) {
        // Undone with the same replacement: the original comes back.
        const undone = await compareRuns(page, patched, { ...options, undo: true });
        if (undone !== null && what !== "a second vendor") {
          assert.ok(sameFiles(undone, file), "the undo gives back the original");
        }
      }
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test("generated files dense with identifiers around the windows' edges", async () => {
    // The scan takes 64 positions a time: vendor identifiers and their
    // first bytes near every edge of 16, 64 and 1024 bytes.
    let seed = 20261223;
    const random = (n) => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed % n;
    };
    const { page, errors } = await openPage();
    for (let n = 0; n < 40; ++n) {
      const size = [1028, 2052, 5000, 8196, 40000][random(5)];
      const values = [];
      for (let k = random(6); k > 0; --k) {
        const base = [0, 64, 1024, 2048, 4096][random(5)] + 64 * random(8);
        const at = Math.min(size - 4, Math.max(0, base + random(16) - 8));
        values.push([at, vendor]);
        if (random(4) !== 0 && at >= 8) {
          values.push([at - 4 - random(Math.min(27, at - 4)), device]);
        }
      }
      const file = gameFile("GAME.EXE", size, values);
      const bytes = fs.readFileSync(file);
      for (let k = random(200); k > 0; --k) {
        const at = random(size - 1);
        bytes[at] = 0x63;
        bytes[at + 1] = random(2) === 0 ? 0x11 : bytes[at + 1];
      }
      fs.writeFileSync(file, bytes);
      await compareRuns(page, file, {});
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a name without a period and one with blanks", async () => {
    const { page } = await openPage();
    for (const name of ["GAME", "MY GAME.EXE", "-starts-like-an-option.exe"]) {
      await compareRuns(page, gameFile(name, longFile, [[80, device], [100, vendor]]), {});
    }
    await page.close();
  });

  test("a sparse file of 1 GiB, in the module's fixed memory", async () => {
    const size = 1 << 30;
    const file = sparseFile("BIG.EXE", size, [
      [size - 100000 - 20, device],
      [size - 100000, vendor],
    ]);
    const { page } = await openPage();
    const before = browserMemory();
    await compareRuns(page, file, {});
    const grown = browserMemory() - before;
    const moduleMemory = await page.workers()[0].evaluate(() => self.kalsternMemory);
    assert.ok(moduleMemory < 40 * 2 ** 20, `the module's memory is ${moduleMemory} bytes`);
    // The browser holds slices of the file, never the whole of it.
    assert.ok(grown < 2 ** 28, `the browser grew by ${grown} bytes`);
    await page.close();
  });
});

// The memory of all the browser's processes that no file backs (the heaps
// and the module's memory, but not the pages of files read or mapped), in
// bytes.
function browserMemory() {
  let total = 0;
  for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const command = fs.readFileSync(`/proc/${pid}/cmdline`, "latin1");
      if (!command.includes("chrom")) {
        continue;
      }
      const rss = /RssAnon:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "latin1"));
      total += rss ? Number(rss[1]) * 1024 : 0;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

describe("the page on its own", () => {
  test("makes no request but the page and its blobs, from disk and from a server", async () => {
    const server = http.createServer((request, response) => {
      response.setHeader("Content-Type", "text/html; charset=utf-8");
      response.end(fs.readFileSync(pagePath));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const served = `http://127.0.0.1:${server.address().port}/KALSTERN.html`;
    try {
      for (const url of [pathToFileURL(pagePath).href, served]) {
        const { page, requests, errors } = await openPage(url);
        const file = gameFile("GAME.EXE", longFile, [[80, device], [100, vendor]]);
        await choose(page, file, {});
        await page.click("#patch");
        await result(page);
        await downloadFrom(page);
        const others = requests.filter((r) => r !== url && !r.startsWith("blob:"));
        assert.deepEqual(others, [], `requests from ${url}`);
        assert.deepEqual(errors, []);
        await page.close();
      }
    } finally {
      server.close();
    }
  });

  test("works by keyboard alone: choose, check, patch, download", async () => {
    const { page } = await openPage();
    const file = gameFile("GAME.EXE", longFile, [[80, device], [100, vendor]]);
    await shot(page, "1-start");
    // The file control is the first control on the page.
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "file");
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.keyboard.press("Space")]);
    await chooser.setFiles(file);
    const checked = await result(page);
    assert.ok(checked.patchable);
    await shot(page, "2-checked");
    for (let i = 0; i < 10 && (await page.evaluate(() => document.activeElement.id)) !== "patch"; ++i) {
      await page.keyboard.press("Tab");
    }
    assert.equal(await page.evaluate(() => document.activeElement.id), "patch");
    await page.keyboard.press("Enter");
    const ran = await result(page);
    assert.match(ran.verdict, /^Patched/);
    await shot(page, "3-patched");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "download");
    const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
    const saved = path.join(fs.mkdtempSync(path.join(work, "d-")), "GAME.EXE");
    await download.saveAs(saved);
    assert.ok(sameFiles(saved, nativeRun(file, {}).file));
    await page.close();
  });

  test("patches nothing when several files are dropped at once", async () => {
    const { page } = await openPage();
    await page.evaluate(() => {
      const dropped = new DataTransfer();
      dropped.items.add(new File([new Uint8Array(8192)], "ONE.EXE"));
      dropped.items.add(new File([new Uint8Array(8192)], "TWO.EXE"));
      document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dropped, bubbles: true }));
    });
    const shown = await page.evaluate(() => ({
      verdict: document.getElementById("verdict").textContent,
      patchable: !document.getElementById("patch").disabled,
    }));
    assert.match(shown.verdict, /One file is patched at a time/);
    assert.ok(!shown.patchable);
    await shot(page, "4-several");
    await page.close();
  });

  test("says what a file patched already and an unreadable run are", async () => {
    const { page } = await openPage();
    const patched = gameFile("GAME.EXE", longFile, [[80, replacement], [100, vendor]]);
    let shown = await choose(page, patched, {});
    assert.match(shown.verdict, /^Looks patched already: 0x00002000 stands at \+80/);
    await shot(page, "5-patched-already");
    shown = await choose(page, gameFile("GAME.EXE", longFile, [[10, vendor]]), {});
    assert.match(shown.verdict, /^Could not be read: FATAL ERROR!  fread\(\) failed!/);
    shown = await choose(page, gameFile("GAME.EXE", longFile, [[80, device], [100, vendor], [6000, vendor]]), {});
    assert.match(shown.verdict, /but would then find another vendorID/);
    shown = await choose(page, gameFile("GAME.EXE", longFile, [[80, device], [100, vendor]]), { value: "2100" });
    assert.match(shown.verdict, /^Would patch: writes 0x00002100 at \+80/);
    // Changing the replacement or the undo choice checks again.
    await page.fill("#replacement", "");
    shown = await result(page);
    assert.match(shown.verdict, /writes 0x00002000/);
    await page.setChecked("#undo", true);
    shown = await result(page);
    assert.match(shown.verdict, /^Looks unpatched/);
    await page.setViewportSize({ width: 360, height: 800 });
    await shot(page, "6-narrow");
    await page.emulateMedia({ colorScheme: "dark" });
    await shot(page, "7-dark");
    await page.close();
  });
});
