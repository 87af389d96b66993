// The page in real browsers, one suite in each engine of engines.mjs, with
// the page opened from disk and from a server on 127.0.0.1. For every file
// and every run (a check, a patch, an undo, a replacement, a survey) the
// page must print exactly what the command-line program prints for the
// same words, end with the same status, and offer the same bytes.
//
//   KALSTERN_PAGE=build/web/KALSTERN.html KALSTERN_NATIVE=build/test/KALSTERN \
//     xvfb-run -a node --test tests/web/page_test.mjs
//
// KALSTERN_ENGINES picks engines (default: "chromium firefox webkit");
// KALSTERN_SCREENSHOTS, a folder for a screenshot of each state.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { engines } from "./engines.mjs";
import { surveyRecords } from "./survey_schema.mjs";

const pagePath = path.resolve(process.env.KALSTERN_PAGE ?? "build/web/KALSTERN.html");
const native = path.resolve(process.env.KALSTERN_NATIVE ?? "build/test/KALSTERN");
const zipFixtures = path.resolve(
  process.env.KALSTERN_ZIP_FIXTURES ?? "build/test/tests/kalstern_zip_fixtures",
);
const screenshots = process.env.KALSTERN_SCREENSHOTS;
// mtools and dosfstools, which make the disk images of the tests.
const imageTools = ["mkfs.fat", "mcopy", "mmd"].every((tool) =>
  (process.env.PATH ?? "")
    .split(path.delimiter)
    .some((folder) => fs.existsSync(path.join(folder, tool))),
);
const chosenEngines = (process.env.KALSTERN_ENGINES ?? "chromium firefox webkit").split(/\s+/);
const work = fs.mkdtempSync(path.join(os.tmpdir(), "kalstern-web-"));

const vendor = 0x1163;
const device = 0x1;
const replacement = 0x2000;
const longFile = 8192;

// A file of `size` zero bytes with identifiers at their offsets, least
// significant byte first, at `name` in a folder of its own.
function gameFile(name, size, values, folder = fs.mkdtempSync(path.join(work, "f-"))) {
  const file = path.join(folder, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const bytes = Buffer.alloc(size);
  for (const [at, value] of values) {
    bytes.writeUInt32LE(value >>> 0, at);
  }
  fs.writeFileSync(file, bytes);
  return file;
}

// A sparse file of `size` bytes with identifiers written into it.
function sparseFile(name, size, values) {
  const file = path.join(fs.mkdtempSync(path.join(work, "f-")), name);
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

// Bytes [start, end) of a file.
function bytesOf(file, start, end) {
  const fd = fs.openSync(file, "r");
  const bytes = Buffer.alloc(end - start);
  fs.readSync(fd, bytes, 0, bytes.length, start);
  fs.closeSync(fd);
  return bytes;
}

// The processes this test started, directly or through a driver.
function descendants() {
  const parents = new Map();
  for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "latin1");
      parents.set(pid, stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    } catch {
      // gone meanwhile
    }
  }
  const ours = new Set([String(process.pid)]);
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, parent] of parents) {
      if (!ours.has(pid) && ours.has(parent)) {
        ours.add(pid);
        grown = true;
      }
    }
  }
  return [...ours];
}

// The memory of an engine's processes that no file backs (the heaps and
// the module's memory, but not the pages of files read or mapped), in
// bytes: only of the processes this test started.
function processMemory(pattern) {
  let total = 0;
  for (const pid of descendants()) {
    try {
      if (!pattern.test(fs.readFileSync(`/proc/${pid}/cmdline`, "latin1"))) {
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

function serve() {
  const server = http.createServer((request, response) => {
    response.setHeader("Content-Type", "text/html; charset=utf-8");
    response.end(fs.readFileSync(pagePath));
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({ server, url: `http://127.0.0.1:${server.address().port}/KALSTERN.html` }),
    ),
  );
}

// Opens the page and keeps each blob it makes a URL for, so that a test
// can read what the download link offers: the page's policy lets it fetch
// nothing, not even its own blobs.
async function openPage(browser, url) {
  const page = await browser.open(url);
  await page.evaluate(() => {
    const make = URL.createObjectURL;
    window.offeredBlobs = new Map();
    URL.createObjectURL = (blob) => {
      const url = make(blob);
      window.offeredBlobs.set(url, blob);
      return url;
    };
  });
  return page;
}

// Waits until the page has shown the end of the run under way, and tells
// what it shows.
async function result(page) {
  for (let waited = 0; waited < 240000; waited += 50) {
    const shown = await page.evaluate(() => {
      const status = document.getElementById("status").value;
      const verdict = document.getElementById("verdict").textContent;
      if (status === "" && !verdict.startsWith("The browser refused")) {
        return null;
      }
      return {
        status: Number(status),
        transcript: document.getElementById("transcript").textContent,
        printedHidden: document.getElementById("printed").hidden,
        replaceNote: document.getElementById("replace-note").textContent.replace(/\s+/g, " "),
        verdict,
        verdictKind: document.getElementById("verdict").className,
        survey: [...document.querySelectorAll("#survey-rows tr")].map((row) => [
          row.dataset.verdict,
          ...[...row.cells].slice(1, 3).map((cell) => cell.textContent),
        ]),
        picks: [...document.querySelectorAll("#survey-rows button")].map((b) =>
          b.getAttribute("aria-label"),
        ),
        patchable: !document.getElementById("patch").disabled,
        downloadable: !document.getElementById("download").hidden,
      };
    });
    if (shown !== null) {
      return shown;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error("the page never showed the run's end");
}

async function setRun(page, { undo, value }) {
  await page.evaluate(
    ({ undo: tick, value: text }) => {
      const undoInput = document.getElementById("undo");
      if (undoInput.checked !== tick) {
        undoInput.checked = tick;
        undoInput.dispatchEvent(new Event("change"));
      }
      const field = document.getElementById("replacement");
      if (field.value !== text) {
        field.value = text;
        field.dispatchEvent(new Event("input"));
      }
      document.getElementById("status").value = "";
    },
    { undo: Boolean(undo), value: value ?? "" },
  );
}

async function choose(page, file, options) {
  await setRun(page, options);
  await page.evaluate(() => {
    document.getElementById("status").value = "";
  });
  await page.setFiles("#file", [file]);
  return result(page);
}

// What the download link offers: its name, its size and bytes [start, end).
async function offered(page, start = 0, end = Infinity) {
  const got = await page.evaluate(
    async ({ from, to }) => {
      const link = document.getElementById("download");
      const blob = window.offeredBlobs.get(link.href);
      const bytes = new Uint8Array(await blob.slice(from, Math.min(to, blob.size)).arrayBuffer());
      let text = "";
      for (const byte of bytes) {
        text += String.fromCharCode(byte);
      }
      return { name: link.download, size: blob.size, bytes: btoa(text) };
    },
    { from: start, to: end === Infinity ? Number.MAX_SAFE_INTEGER : end },
  );
  return { ...got, bytes: Buffer.from(got.bytes, "base64") };
}

// Checks `file` on the page and runs the patch (or undo) where the check
// allows it, each against the command-line program; returns the file the
// page offered, saved, if any. A large file is compared around its write.
async function compareRuns(page, file, options, around = null) {
  const checked = await choose(page, file, options);
  const nativeCheck = nativeRun(file, { ...options, check: true });
  assert.equal(checked.transcript, nativeCheck.transcript, "the check's transcript");
  assert.equal(checked.status, nativeCheck.status, "the check's status");
  assert.ok(!checked.downloadable, "a check offers nothing to download");
  const wouldWrite = /\nCheck only: a(n undo)? (patch )?would (write|restore) /.test(
    nativeCheck.transcript,
  );
  assert.equal(checked.patchable, wouldWrite, "Patch is enabled exactly where a run would write");
  if (!wouldWrite) {
    return null;
  }
  await page.evaluate(() => {
    document.getElementById("status").value = "";
  });
  await page.click("#patch");
  const ran = await result(page);
  const nativePatch = nativeRun(file, options);
  assert.equal(ran.transcript, nativePatch.transcript, "the run's transcript");
  assert.equal(ran.status, nativePatch.status, "the run's status");
  assert.ok(ran.downloadable, "a run that wrote offers the file");
  const size = fs.statSync(file).size;
  const [start, end] = around ?? [0, size];
  const got = await offered(page, start, end);
  assert.equal(got.name, path.basename(file), "offered under the original name");
  assert.equal(got.size, size, "the offered file has the original's size");
  assert.ok(
    got.bytes.equals(bytesOf(nativePatch.file, start, end)),
    "the offered bytes are the program's",
  );
  if (around !== null) {
    return null;
  }
  const saved = path.join(fs.mkdtempSync(path.join(work, "d-")), got.name);
  fs.writeFileSync(saved, got.bytes);
  assert.ok(!got.bytes.equals(fs.readFileSync(file)), "and it differs from the original");
  return saved;
}

async function shot(page, engine, name) {
  if (screenshots) {
    fs.mkdirSync(screenshots, { recursive: true });
    await page.screenshot(path.join(screenshots, `${engine}-${name}.png`));
  }
}

const files = [
  [
    "a pair",
    longFile,
    [
      [80, device],
      [100, vendor],
    ],
    {},
  ],
  [
    "a pair, another value",
    longFile,
    [
      [80, device],
      [100, vendor],
    ],
    { value: "2100" },
  ],
  [
    "a pair, 0x2100",
    longFile,
    [
      [80, device],
      [100, vendor],
    ],
    { value: "0x2100" },
  ],
  [
    "a saturating value",
    longFile,
    [
      [80, device],
      [100, vendor],
    ],
    { value: "123456789" },
  ],
  [
    "a false alarm, then a pair",
    longFile,
    [
      [100, vendor],
      [1100, device],
      [1120, vendor],
    ],
    {},
  ],
  [
    "a second vendor",
    longFile,
    [
      [80, device],
      [100, vendor],
      [6000, vendor],
    ],
    {},
  ],
  ["no vendor", longFile, [], {}],
  ["a vendor without a device", longFile, [[100, vendor]], {}],
  ["a vendor in the first 30 bytes", longFile, [[10, vendor]], {}],
  ["an empty file", 0, [], {}],
  [
    "a pair near the end",
    2052,
    [
      [80, device],
      [100, vendor],
    ],
    {},
  ],
  [
    "a pair too near the end",
    1600,
    [
      [80, device],
      [100, vendor],
    ],
    {},
  ],
  [
    "patched already",
    longFile,
    [
      [80, replacement],
      [100, vendor],
    ],
    {},
  ],
  [
    "an option as the replacement",
    longFile,
    [
      [80, device],
      [100, vendor],
    ],
    { value: "--check" },
  ],
];

// What a survey in JSON Lines found, as the page's table shows it (the
// files a patch serves first, each verdict's in the walk's order), and its
// counts; each line judged against the shipped schema on the way.
const tableOrder = [
  ...["patchable", "ambiguous", "patched", "near-end", "no-device", "packed"],
  ...["archived-unread", "error", "unreadable", "missing"],
];
function surveyTable(stdout) {
  const found = surveyRecords(stdout, "the program's survey");
  const counts = found.pop();
  assert.equal(counts.type, "counts");
  const rows = found
    .map((o) => [o.verdict, o.position === undefined ? "" : `+${o.position}`, o.path])
    .sort((x, y) => tableOrder.indexOf(x[0]) - tableOrder.indexOf(y[0]));
  return { rows, counts };
}

// The survey's fixture: a collection of games in folders, with a file in
// each verdict and names whose byte order differs from other orders.
function gameTree() {
  const top = fs.mkdtempSync(path.join(work, "t-"));
  const games = path.join(top, "GAMES");
  gameFile(
    "DOOM/DOOM.EXE",
    longFile,
    [
      [80, device],
      [100, vendor],
    ],
    games,
  );
  gameFile("DOOM/README.TXT", 300, [], games);
  gameFile(
    "KEEN/KEEN.EXE",
    longFile,
    [
      [80, replacement],
      [100, vendor],
    ],
    games,
  );
  gameFile("KEEN/SETUP.EXE", longFile, [[100, vendor]], games);
  gameFile(
    "KEEN/b.exe",
    longFile,
    [
      [80, device],
      [100, vendor],
      [6000, vendor],
    ],
    games,
  );
  gameFile(
    "Zork/ZORK.EXE",
    1600,
    [
      [80, device],
      [100, vendor],
    ],
    games,
  );
  gameFile(
    "Zork/Ärger.EXE",
    longFile,
    [
      [80, device],
      [100, vendor],
    ],
    games,
  );
  gameFile("Zork/deep/er/END.EXE", longFile, [[10, vendor]], games);
  gameFile("a.exe", longFile, [], games);
  // Archives of games: a member stored, one deflated, one in a folder of
  // the archive, and one whose CRC-32 is wrong.
  const packing = fs.mkdtempSync(path.join(work, "z-"));
  gameFile(
    "TYRIAN/TYRIAN.EXE",
    longFile,
    [
      [80, device],
      [100, vendor],
    ],
    packing,
  );
  gameFile(
    "SETUP.EXE",
    longFile,
    [
      [80, replacement],
      [100, vendor],
    ],
    packing,
  );
  const zip = (options, archive, ...names) =>
    spawnSync("zip", ["-q", "-X", options, path.join(games, archive), ...names], {
      cwd: packing,
    });
  zip("-0", "STORED.ZIP", "TYRIAN/TYRIAN.EXE");
  zip("-9", "Zork/DEFLATED.ZIP", "TYRIAN/TYRIAN.EXE", "SETUP.EXE");
  zip("-9", "WRONG.ZIP", "SETUP.EXE");
  const wrong = path.join(games, "WRONG.ZIP");
  const bytes = fs.readFileSync(wrong);
  bytes[14] ^= 0xff; // the local header's CRC-32
  bytes[bytes.indexOf(Buffer.from("PK\x01\x02", "latin1")) + 16] ^= 0xff; // the central one
  fs.writeFileSync(wrong, bytes);
  return { top, games, packing };
}

// Each engine's suite takes well under a minute here.
const suiteTimeout = 300_000;

for (const engine of engines.filter((e) => chosenEngines.includes(e.name))) {
  // A page that never answers fails the suite in minutes, not at ctest's limit.
  describe(`the page in ${engine.name}`, { timeout: suiteTimeout }, () => {
    let browser;
    let served;
    before(async () => {
      browser = await engine.launch();
      served = await serve();
    });
    after(async () => {
      await browser?.close();
      served?.server.close();
    });
    const origins = () => [
      ["from disk", pathToFileURL(pagePath).href],
      ["from a server", served.url],
    ];

    test("checks, patches and undoes each file as the program does", async () => {
      for (const [origin, url] of origins()) {
        const page = await openPage(browser, url);
        for (const [what, size, values, options] of files) {
          const file = gameFile("GAME.EXE", size, values);
          const patched = await compareRuns(page, file, options).catch((error) => {
            error.message = `${origin}, ${what}: ${error.message}`;
            throw error;
          });
          if (patched !== null) {
            // Undone with the same replacement: the original comes back.
            const undone = await compareRuns(page, patched, { ...options, undo: true });
            if (undone !== null && what !== "a second vendor") {
              assert.ok(
                fs.readFileSync(undone).equals(fs.readFileSync(file)),
                `${what}: the undo gives back the original`,
              );
            }
          }
        }
        assert.deepEqual(page.errors, []);
        await page.close();
      }
    });

    test("generated files dense with identifiers around the windows' edges", async () => {
      let seed = 20261223;
      const random = (n) => {
        seed = (seed * 1103515245 + 12345) % 2 ** 31;
        return seed % n;
      };
      const page = await openPage(browser, pathToFileURL(pagePath).href);
      for (let n = 0; n < 30; ++n) {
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
      assert.deepEqual(page.errors, []);
      await page.close();
    });

    test("names without a period, with blanks and like an option", async () => {
      const page = await openPage(browser, pathToFileURL(pagePath).href);
      for (const name of ["GAME", "MY GAME.EXE", "-starts-like-an-option.exe"]) {
        await compareRuns(
          page,
          gameFile(name, longFile, [
            [80, device],
            [100, vendor],
          ]),
          {},
        );
      }
      await page.close();
    });

    test("a sparse file of 1 GiB, in memory that does not grow with it", async () => {
      const size = 1 << 30;
      const at = size - 100000 - 20;
      const file = sparseFile("BIG.EXE", size, [
        [at, device],
        [size - 100000, vendor],
      ]);
      const page = await openPage(browser, pathToFileURL(pagePath).href);
      const before = processMemory(engine.processes);
      await compareRuns(page, file, {}, [at - 4096, at + 4096]);
      const grown = processMemory(engine.processes) - before;
      // The browser holds slices of the file, never the whole of it.
      assert.ok(grown < 2 ** 28, `the browser grew by ${grown} bytes`);
      await page.close();
    });

    // The WebDriver clients of firefox and WebKit cannot choose a folder
    // (firefox: "unsupported operation"; WebKit hands the page the folder
    // as one empty file); the page's own part of a survey is the same
    // script in every engine.
    const choosesFolders = engine.name === "chromium";
    test(
      "surveys a chosen folder as the program does, then checks a file picked",
      { skip: !choosesFolders },
      async () => {
        const { top, games } = gameTree();
        const nativeSurvey = spawnSync(native, ["--survey", "--json", "GAMES"], {
          cwd: top,
          encoding: "utf8",
        });
        const { rows, counts } = surveyTable(nativeSurvey.stdout);
        assert.equal(counts.verdicts.patchable, 4);
        for (const [origin, url] of origins()) {
          const page = await openPage(browser, url);
          await page.setFiles("#folder", [games]);
          const shown = await result(page);
          assert.deepEqual(shown.survey, rows, `${origin}: the survey`);
          assert.equal(shown.status, nativeSurvey.status, `${origin}: the survey's status`);
          assert.equal(shown.transcript, "", `${origin}: the survey is shown once`);
          assert.ok(shown.printedHidden, `${origin}: no empty transcript under its heading`);
          assert.equal(
            shown.verdict,
            `${counts.verdicts.patchable} files can be patched, of ${counts.files} files surveyed. ` +
              "1 archive or member could not be unpacked. " +
              "1 file could not be read. Check a file below to patch it.",
          );
          assert.equal(shown.verdictKind, "good");
          assert.deepEqual(shown.picks.slice(0, 4), [
            "Check GAMES/DOOM/DOOM.EXE",
            "Check GAMES/STORED.ZIP!/TYRIAN/TYRIAN.EXE",
            "Check GAMES/Zork/DEFLATED.ZIP!/TYRIAN/TYRIAN.EXE",
            "Check GAMES/Zork/Ärger.EXE",
          ]);
          await shot(page, engine.name, "8-survey");
          await page.evaluate(() => {
            document.getElementById("status").value = "";
          });
          await page.click('#survey-rows button[aria-label="Check GAMES/Zork/Ärger.EXE"]');
          const checked = await result(page);
          const nativeCheck = nativeRun(path.join(games, "Zork/Ärger.EXE"), { check: true });
          assert.equal(
            checked.transcript,
            Buffer.from(nativeCheck.transcript, "latin1").toString("utf8"),
          );
          assert.ok(checked.patchable);
          assert.match(checked.verdict, /^Would patch GAMES\/Zork\/Ärger\.EXE: writes /);
          assert.ok(!checked.printedHidden, "a check's transcript is shown");
          await page.close();
        }
      },
    );

    test("says in words and colour what a survey found", { skip: !choosesFolders }, async () => {
      const top = fs.mkdtempSync(path.join(work, "t-"));
      // Nothing to patch, but something read; and nothing read at all.
      gameFile(
        "KEEN.EXE",
        longFile,
        [
          [80, replacement],
          [100, vendor],
        ],
        path.join(top, "DONE"),
      );
      // An archive cut short in its first local header (a lone end record
      // is no archive to the program: it is read as a file).
      gameFile("GAMES.ZIP", 6, [[0, 0x04034b50]], path.join(top, "DAMAGED"));
      const page = await openPage(browser, pathToFileURL(pagePath).href);
      const summaries = [
        ["DONE", "warn", /^0 files can be patched, of 1 file surveyed\. Check a file below/],
        [
          "DAMAGED",
          "bad",
          /^0 files can be patched, of 0 files surveyed\. 1 archive or member could not be unpacked\.$/,
        ],
      ];
      for (const [folder, kind, words] of summaries) {
        await page.evaluate(() => {
          document.getElementById("status").value = "";
        });
        await page.setFiles("#folder", [path.join(top, folder)]);
        const shown = await result(page);
        assert.equal(shown.verdictKind, kind, folder);
        assert.match(shown.verdict, words);
        assert.doesNotMatch(
          await page.evaluate(() => document.querySelector("main").innerText),
          /FATAL ERROR/,
          "an archive that cannot be unpacked is no fatal error on the page",
        );
      }
      await page.close();
    });

    test(
      "surveys a chosen disk image, checks a file in it and offers the patched image",
      { skip: !imageTools },
      async () => {
        // A floppy with a game in a folder, made by mtools; and the same
        // game alone, which is too small to be an image.
        const folder = fs.mkdtempSync(path.join(work, "i-"));
        const game = gameFile(
          "GAME.EXE",
          longFile,
          [
            [80, device],
            [100, vendor],
          ],
          folder,
        );
        const image = path.join(folder, "FLOPPY.IMG");
        const made = spawnSync(
          "sh",
          [
            "-c",
            "mkfs.fat -C FLOPPY.IMG 1440 && mmd -i FLOPPY.IMG ::GAMES && " +
              "mcopy -i FLOPPY.IMG GAME.EXE ::GAMES/GAME.EXE",
          ],
          { cwd: folder },
        );
        assert.equal(made.status, 0, String(made.stderr));
        const before = fs.readFileSync(image);
        const page = await openPage(browser, pathToFileURL(pagePath).href);
        await setRun(page, {});
        await page.setFiles("#file", [image]);
        let shown = await result(page);
        assert.match(shown.verdict, /^FLOPPY\.IMG is a disk image: check a file in it below/);
        assert.deepEqual(shown.survey, [["patchable", "+80", "FLOPPY.IMG!/GAMES/GAME.EXE"]]);
        assert.ok(!shown.patchable, "the image's bytes are not patched as a file's");
        await page.evaluate(() => {
          document.getElementById("status").value = "";
        });
        await page.click('#survey-rows button[aria-label="Check FLOPPY.IMG!/GAMES/GAME.EXE"]');
        shown = await result(page);
        const inside = ["--in", "FLOPPY.IMG", "/GAMES/GAME.EXE"];
        const nativeCheck = spawnSync(native, ["--check", ...inside], {
          cwd: folder,
          encoding: "latin1",
        });
        assert.equal(shown.transcript, nativeCheck.stdout + nativeCheck.stderr);
        assert.equal(shown.status, nativeCheck.status);
        assert.ok(shown.patchable);
        await page.evaluate(() => {
          document.getElementById("status").value = "";
        });
        await page.click("#patch");
        const ran = await result(page);
        const copy = path.join(fs.mkdtempSync(path.join(work, "n-")), "FLOPPY.IMG");
        fs.copyFileSync(image, copy);
        const nativePatch = spawnSync(
          native,
          inside.map((w) => (w === "FLOPPY.IMG" ? copy : w)),
          {
            encoding: "latin1",
          },
        );
        assert.equal(ran.transcript, nativePatch.stdout + nativePatch.stderr);
        assert.match(
          ran.replaceNote,
          /whole disk image, only the four bytes changed: close the emulator/,
        );
        const got = await offered(page);
        assert.equal(got.name, "FLOPPY.IMG");
        assert.ok(got.bytes.equals(fs.readFileSync(copy)), "the download is the patched image");
        assert.ok(!got.bytes.equals(before));
        assert.ok(fs.readFileSync(image).equals(before), "the chosen image is as it was");
        // The game alone is checked as the file it is.
        await page.evaluate(() => {
          document.getElementById("status").value = "";
        });
        await page.setFiles("#file", [game]);
        shown = await result(page);
        assert.deepEqual(shown.survey, []);
        assert.ok(shown.patchable);
        await page.close();
      },
    );

    test("surveys the members of a chosen ZIP archive as the program does", async () => {
      const { games } = gameTree();
      // The suites' archives: members of every kind, large ones, and
      // damaged members and archives.
      const fixtures = fs.mkdtempSync(path.join(work, "a-"));
      const made = spawnSync(zipFixtures, [fixtures]);
      assert.equal(made.status, 0, String(made.stderr));
      const archives = [
        ...["STORED.ZIP", "Zork/DEFLATED.ZIP", "WRONG.ZIP"].map((name) => path.join(games, name)),
        ...fs.readdirSync(fixtures).map((name) => path.join(fixtures, name)),
      ];
      for (const file of archives) {
        const archive = path.basename(file);
        const nativeSurvey = spawnSync(native, ["--survey", "--json", path.basename(file)], {
          cwd: path.dirname(file),
          encoding: "utf8",
        });
        const { rows } = surveyTable(nativeSurvey.stdout);
        const page = await openPage(browser, pathToFileURL(pagePath).href);
        await setRun(page, {});
        await page.setFiles("#file", [file]);
        let shown = await result(page);
        for (let i = 0; i < 200 && !shown.verdict.includes(" In it: "); ++i) {
          await new Promise((resolve) => setTimeout(resolve, 50));
          shown = await result(page);
        }
        assert.ok(
          shown.verdict.startsWith(`${archive} is a ZIP archive: a patch would break it`),
          shown.verdict,
        );
        assert.deepEqual(shown.survey, rows, archive);
        assert.ok(!shown.patchable, "nothing in an archive is patched");
        await page.close();
      }
    });

    test("checks a member of a chosen archive, and patches it into an unpacked EXE", async () => {
      const { games, packing } = gameTree();
      const unpacked = path.join(packing, "TYRIAN/TYRIAN.EXE");
      for (const archive of ["STORED.ZIP", "Zork/DEFLATED.ZIP"]) {
        const page = await openPage(browser, pathToFileURL(pagePath).href);
        await setRun(page, {});
        await page.setFiles("#file", [path.join(games, archive)]);
        const member = `${path.basename(archive)}!/TYRIAN/TYRIAN.EXE`;
        const button = `#survey-rows button[aria-label="Check ${member}"]`;
        for (
          let i = 0;
          i < 200 && !(await page.evaluate((b) => !!document.querySelector(b), button));
          ++i
        ) {
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        await page.evaluate(() => {
          document.getElementById("status").value = "";
        });
        await page.click(button);
        const checked = await result(page);
        const nativeCheck = nativeRun(unpacked, { check: true });
        assert.equal(checked.transcript, nativeCheck.transcript, `${archive}: the check`);
        assert.equal(checked.status, nativeCheck.status);
        assert.ok(checked.patchable);
        assert.ok(checked.verdict.startsWith(`Would patch ${member}: writes `), checked.verdict);
        await page.evaluate(() => {
          document.getElementById("status").value = "";
        });
        await page.click("#patch");
        const ran = await result(page);
        const nativePatch = nativeRun(unpacked, {});
        assert.equal(ran.transcript, nativePatch.transcript, `${archive}: the patch`);
        // Where the patched EXE goes, in plain words: never "in place of
        // the original", which lies in the archive.
        const name = path.basename(archive);
        const goes =
          `unpack ${name} with its folders, then put the download in place of ` +
          "TYRIAN/TYRIAN.EXE there";
        assert.ok(ran.verdict.startsWith(`Patched ${member}: `), ran.verdict);
        assert.ok(ran.verdict.includes(goes), ran.verdict);
        assert.ok(ran.replaceNote.includes(goes), ran.replaceNote);
        assert.doesNotMatch(ran.verdict + ran.replaceNote, /original/);
        await shot(page, engine.name, `12-member-patched-${name}`);
        const got = await offered(page);
        assert.equal(got.name, "TYRIAN.EXE");
        assert.ok(got.bytes.equals(fs.readFileSync(nativePatch.file)), `${archive}: the bytes`);
        await page.close();
      }
    });

    test("says at once that a member it cannot unpack was not checked", async () => {
      // The archive changes on disk after its survey: the browser cannot
      // read the member's bytes, and the page says so, with a status,
      // right away rather than after minutes.
      const { games } = gameTree();
      const page = await openPage(browser, pathToFileURL(pagePath).href);
      await setRun(page, {});
      const archive = path.join(games, "Zork/DEFLATED.ZIP");
      const copy = path.join(fs.mkdtempSync(path.join(work, "cut-")), "DEFLATED.ZIP");
      fs.copyFileSync(archive, copy);
      await page.setFiles("#file", [copy]);
      const button = `#survey-rows button[aria-label="Check DEFLATED.ZIP!/TYRIAN/TYRIAN.EXE"]`;
      for (
        let i = 0;
        i < 200 && !(await page.evaluate((b) => !!document.querySelector(b), button));
        ++i
      ) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      fs.truncateSync(copy, 100);
      await page.evaluate(() => {
        document.getElementById("status").value = "";
      });
      const clicked = Date.now();
      await page.click(button);
      const shown = await result(page);
      assert.ok(Date.now() - clicked < 30000, "said within seconds");
      // Firefox and WebKit still read the bytes they read for the survey:
      // the member is checked as it was. Chromium reads the file anew.
      if (shown.status === 1 || engine.name === "chromium") {
        assert.equal(shown.status, 1);
        assert.equal(shown.verdictKind, "bad");
        assert.match(shown.verdict, /^DEFLATED\.ZIP!\/TYRIAN\/TYRIAN\.EXE was not checked: /);
        assert.match(shown.verdict, /Unpack the archive, then choose the EXE\.$/);
      }
      await page.close();
    });

    test("lays a survey out with the verdict, whole names unbroken, narrow and wide", async () => {
      // A chosen archive's survey (every engine can choose a file), with
      // long names of folders: at 360 px each row is a block, the verdict
      // and position over the whole name; at 1280 px a table whose names
      // are never cut inside a word. Both under "2. What the program
      // found", the verdict naming the file.
      const packing = fs.mkdtempSync(path.join(work, "z-"));
      const members = [
        "COMMANDER KEEN 4/KEEN4E.EXE",
        "SHAREWARE-COLLECTION-OF-1994/EPISODE TWO/SETUP/INSTALL.EXE",
        "TYRIAN/TYRIAN.EXE",
      ];
      for (const member of members) {
        gameFile(
          member,
          longFile,
          [
            [80, device],
            [100, vendor],
          ],
          packing,
        );
      }
      const archive = path.join(fs.mkdtempSync(path.join(work, "l-")), "COLLECTION.ZIP");
      spawnSync("zip", ["-q", "-X", "-0", archive, ...members], { cwd: packing });
      const page = await openPage(browser, pathToFileURL(pagePath).href);
      assert.match(
        await page.evaluate(() => document.querySelector("label[for=file]").textContent),
        /ZIP/,
        "the file control says it takes an archive",
      );
      for (const [width, height] of [
        [360, 800],
        [1280, 800],
      ]) {
        await page.viewport(width, height);
        await setRun(page, {});
        await page.setFiles("#file", [archive]);
        let shown = await result(page);
        for (let i = 0; i < 200 && !shown.verdict.includes(" In it: "); ++i) {
          await new Promise((resolve) => setTimeout(resolve, 50));
          shown = await result(page);
        }
        assert.equal(shown.survey.length, members.length, `${width} px: the survey`);
        assert.ok(shown.verdict.startsWith("COLLECTION.ZIP is a ZIP archive"), shown.verdict);
        const laid = await page.evaluate(() => {
          const box = (element) => element.getBoundingClientRect().toJSON();
          const rows = [...document.querySelectorAll("#survey-rows tr")].map((row) => ({
            row: box(row),
            verdict: box(row.cells[0]),
            position: box(row.cells[1]),
            name: box(row.cells[2]),
            // A piece the browser broke over two lines has two boxes.
            broken: [...row.cells[2].querySelectorAll("span")]
              .filter((piece) => piece.getClientRects().length !== 1)
              .map((piece) => piece.textContent),
            overflows: row.cells[2].scrollWidth > row.cells[2].clientWidth + 1,
          }));
          return {
            rows,
            inSection: document.getElementById("survey").closest("section")?.id,
            pageWidth: document.documentElement.scrollWidth,
            width: window.innerWidth,
          };
        });
        assert.equal(laid.inSection, "check", "the table is with the verdict");
        assert.ok(laid.pageWidth <= laid.width, `${width} px: nothing wider than the screen`);
        for (const r of laid.rows) {
          assert.deepEqual(r.broken, [], `${width} px: no piece of a name is broken`);
          assert.ok(!r.overflows, `${width} px: the name fits its cell`);
          if (width === 360) {
            // A block: the verdict and the position on a line, the name
            // under them across the row.
            assert.ok(Math.abs(r.verdict.top - r.position.top) < 2, JSON.stringify(r));
            assert.ok(r.name.top >= r.verdict.bottom - 1, JSON.stringify(r));
            assert.ok(r.name.width >= r.row.width - 2, JSON.stringify(r));
          } else {
            // A table: each on one line, the name beside the verdict.
            assert.ok(Math.abs(r.name.top - r.verdict.top) < 2, JSON.stringify(r));
            assert.ok(r.name.left >= r.position.right - 1, JSON.stringify(r));
          }
        }
        await shot(page, engine.name, `10-survey-${width}`);
      }
      await page.close();
    });

    test("checks the same file again when it is chosen again", async () => {
      const page = await openPage(browser, pathToFileURL(pagePath).href);
      const file = gameFile("GAME.EXE", longFile, [
        [80, device],
        [100, vendor],
      ]);
      await choose(page, file, {});
      await page.evaluate(() => {
        document.getElementById("transcript").textContent = "";
      });
      const again = await choose(page, file, {});
      assert.equal(again.transcript, nativeRun(file, { check: true }).transcript);
      await page.close();
    });

    test("says in plain words what each kind of file is", async () => {
      const page = await openPage(browser, pathToFileURL(pagePath).href);
      const verdicts = [
        [
          [
            [80, replacement],
            [100, vendor],
          ],
          {},
          /^GAME\.EXE looks patched already: 0x00002000 stands at \+80/,
        ],
        [
          [[10, vendor]],
          {},
          /^Too near the start: the vendorID at \+10 lies in the first 30 bytes of GAME\.EXE/,
        ],
        [
          [
            [80, device],
            [100, vendor],
            [6000, vendor],
          ],
          {},
          /but would then find another vendorID/,
        ],
        [
          [
            [80, device],
            [100, vendor],
          ],
          { value: "2100" },
          /^Would patch GAME\.EXE: writes 0x00002100 at \+80/,
        ],
        [
          [
            [80, device],
            [100, vendor],
          ],
          { value: "--check" },
          /^The replacement was refused: --check after the file name/,
        ],
        [
          [
            [80, device],
            [100, vendor],
          ],
          { undo: true },
          /^GAME\.EXE looks unpatched/,
        ],
        [
          [
            [0, 0x04034b50], // "PK\3\4": begun as a ZIP archive
            [80, device],
            [100, vendor],
          ],
          {},
          /^GAME\.EXE is a ZIP archive: a patch would break it/,
        ],
      ];
      for (const [values, options, expected] of verdicts) {
        const shown = await choose(page, gameFile("GAME.EXE", longFile, values), options);
        assert.match(shown.verdict, expected);
      }
      const nearEnd = await choose(
        page,
        gameFile("GAME.EXE", 1600, [
          [80, device],
          [100, vendor],
        ]),
        {},
      );
      assert.match(
        nearEnd.verdict,
        /^Near the end: the vendorID at \+100 lies too near the end of GAME\.EXE/,
      );
      await shot(page, engine.name, "5-near-end");
      await page.close();
    });

    test("says that a file changed since it was chosen must be chosen again", async () => {
      const page = await openPage(browser, pathToFileURL(pagePath).href);
      const file = gameFile("GAME.EXE", longFile, [
        [80, device],
        [100, vendor],
      ]);
      await choose(page, file, {});
      // Some engines tell a change by the file's time, kept in seconds.
      await new Promise((resolve) => setTimeout(resolve, 1100));
      fs.writeFileSync(file, Buffer.alloc(100));
      await page.evaluate(() => {
        document.getElementById("status").value = "";
      });
      await page.click("#patch");
      const shown = await result(page);
      assert.match(shown.verdict, /has changed on disk since you chose it/);
      assert.ok(!shown.downloadable);
      await page.close();
    });

    test("keeps the Undo control a large target beside its label on a narrow screen", async () => {
      const page = await openPage(browser, pathToFileURL(pagePath).href);
      await page.viewport(360, 800);
      const boxes = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
        return {
          undo: box("undo"),
          label: document.querySelector("label[for=undo]").getBoundingClientRect().toJSON(),
        };
      });
      assert.ok(boxes.undo.width >= 24 && boxes.undo.height >= 24, JSON.stringify(boxes.undo));
      assert.ok(boxes.label.left >= boxes.undo.right, "the label is to the right of the box");
      assert.ok(boxes.label.top < boxes.undo.bottom, "on the same line");
      await shot(page, engine.name, "6-narrow");
      await page.close();
    });

    test("brings the verdict and the Patch button into a phone's first screen", async () => {
      const page = await openPage(browser, pathToFileURL(pagePath).href);
      await page.viewport(360, 640);
      const file = gameFile("TYRIAN.EXE", longFile, [
        [80, device],
        [100, vendor],
      ]);
      const shown = await choose(page, file, {});
      assert.ok(shown.patchable);
      const seen = await page.evaluate(() => {
        const patch = document.getElementById("patch").getBoundingClientRect();
        const verdict = document.getElementById("verdict").getBoundingClientRect();
        return {
          patch: patch.toJSON(),
          verdictTop: verdict.top,
          height: window.innerHeight,
          chosen: document.getElementById("chosen").textContent,
          control: getComputedStyle(document.getElementById("file")).opacity,
        };
      });
      assert.ok(seen.verdictTop >= 0 && seen.patch.bottom <= seen.height, JSON.stringify(seen));
      // The page's own button and the chosen name, not the browser's
      // "No file chosen".
      assert.equal(seen.chosen, "Chosen: TYRIAN.EXE");
      assert.equal(seen.control, "0");
      await shot(page, engine.name, "9-phone-checked");
      await page.close();
    });

    test("draws the Undo box in the page's colours, light and dark", async () => {
      const page = await openPage(browser, pathToFileURL(pagePath).href);
      const colours = () =>
        page.evaluate(() => {
          const box = getComputedStyle(document.getElementById("undo"));
          return {
            appearance: box.appearance,
            box: box.backgroundColor,
            page: getComputedStyle(document.body).backgroundColor,
          };
        });
      const light = await colours();
      assert.equal(light.appearance, "none");
      assert.equal(light.box, light.page);
      if (page.playwright) {
        await page.playwright.emulateMedia({ colorScheme: "dark" });
        const dark = await colours();
        assert.equal(dark.box, dark.page);
        assert.notEqual(dark.box, light.box);
      }
      await page.close();
    });
  });
}

describe(
  "the page on its own, in chromium",
  { skip: !chosenEngines.includes("chromium"), timeout: suiteTimeout },
  () => {
    let browser;
    before(async () => {
      browser = await engines[0].launch();
    });
    after(async () => {
      await browser?.close();
      fs.rmSync(work, { recursive: true, force: true });
    });

    test("makes no request but the page and its blobs, from disk and from a server", async () => {
      const { server, url: served } = await serve();
      try {
        for (const url of [pathToFileURL(pagePath).href, served]) {
          const page = await openPage(browser, url);
          const file = gameFile("GAME.EXE", longFile, [
            [80, device],
            [100, vendor],
          ]);
          await compareRuns(page, file, {});
          const others = page.requests.filter((r) => r !== url && !r.startsWith("blob:"));
          assert.deepEqual(others, [], `requests from ${url}`);
          assert.deepEqual(page.errors, []);
          await page.close();
        }
      } finally {
        server.close();
      }
    });

    test("works by keyboard alone: choose, check, patch, download", async () => {
      const page = await openPage(browser, pathToFileURL(pagePath).href);
      const p = page.playwright;
      const file = gameFile("GAME.EXE", longFile, [
        [80, device],
        [100, vendor],
      ]);
      await shot(page, "chromium", "1-start");
      // The file control is the first control on the page.
      await p.keyboard.press("Tab");
      assert.equal(await p.evaluate(() => document.activeElement.id), "file");
      // A key pressed while the machine is busy can come before the
      // browser takes it as the user's: Space is pressed again until the
      // chooser opens.
      let chooser = null;
      for (let i = 0; i < 3 && chooser === null; ++i) {
        [chooser] = await Promise.all([
          p.waitForEvent("filechooser", { timeout: 10000 }).catch(() => null),
          p.keyboard.press("Space"),
        ]);
      }
      assert.ok(chooser, "Space on the file control opens the file chooser");
      await chooser.setFiles(file);
      const checked = await result(page);
      assert.ok(checked.patchable);
      await shot(page, "chromium", "2-checked");
      for (
        let i = 0;
        i < 10 && (await p.evaluate(() => document.activeElement.id)) !== "patch";
        ++i
      ) {
        await p.keyboard.press("Tab");
      }
      assert.equal(await p.evaluate(() => document.activeElement.id), "patch");
      await p.keyboard.press("Enter");
      const ran = await result(page);
      assert.match(ran.verdict, /^Patched GAME\.EXE: the replacement deviceID/);
      assert.match(ran.verdict, /put it in place of the original by hand\.$/);
      await shot(page, "chromium", "3-patched");
      await p.keyboard.press("Tab");
      assert.equal(await p.evaluate(() => document.activeElement.id), "download");
      const [download] = await Promise.all([p.waitForEvent("download"), p.keyboard.press("Enter")]);
      const saved = path.join(fs.mkdtempSync(path.join(work, "d-")), "GAME.EXE");
      await download.saveAs(saved);
      assert.ok(fs.readFileSync(saved).equals(fs.readFileSync(nativeRun(file, {}).file)));
      await page.close();
    });

    test("patches nothing when several files are dropped at once", async () => {
      const page = await openPage(browser, pathToFileURL(pagePath).href);
      await page.evaluate(() => {
        const dropped = new DataTransfer();
        dropped.items.add(new File([new Uint8Array(8192)], "ONE.EXE"));
        dropped.items.add(new File([new Uint8Array(8192)], "TWO.EXE"));
        document.body.dispatchEvent(
          new DragEvent("drop", { dataTransfer: dropped, bubbles: true }),
        );
      });
      await new Promise((resolve) => setTimeout(resolve, 200));
      const shown = await page.evaluate(() => ({
        verdict: document.getElementById("verdict").textContent,
        patchable: !document.getElementById("patch").disabled,
      }));
      assert.match(shown.verdict, /One file is patched at a time/);
      assert.ok(!shown.patchable);
      await shot(page, "chromium", "4-several");
      await page.playwright.emulateMedia({ colorScheme: "dark" });
      await shot(page, "chromium", "7-dark");
      await page.close();
    });
  },
);
