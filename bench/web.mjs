// The page's check against a bare read of the same file, in one page of
// headless chromium: node bench/web.mjs PAGE FILE... (see web.sh).
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const require = createRequire(path.join(process.env.NODE_PATH ?? ".", "x.js"));
const { chromium } = require("playwright-core");
const [pagePath, ...files] = process.argv.slice(2);
const runs = Number(process.env.RUNS ?? 7);

const browser = await chromium.launch({
  executablePath: process.env.KALSTERN_CHROMIUM || "/usr/bin/chromium",
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"],
});
const page = await browser.newPage();
await page.goto(pathToFileURL(path.resolve(pagePath)).href);

// One read of the whole chosen file with file.stream(), in milliseconds.
const streamRead = () => page.evaluate(async () => {
  const file = document.getElementById("file").files[0];
  const started = performance.now();
  const reader = file.stream().getReader();
  for (let part = await reader.read(); !part.done; part = await reader.read()) {
    // only read
  }
  return performance.now() - started;
});

// One check of the chosen file, from asking to the status shown.
const check = () => page.evaluate(() => new Promise((resolve) => {
  const status = document.getElementById("status");
  const started = performance.now();
  const watch = new MutationObserver(() => {
    if (status.value !== "") {
      watch.disconnect();
      resolve({ ms: performance.now() - started, status: status.value,
        last: document.getElementById("transcript").textContent.split("\n").pop() });
    }
  });
  watch.observe(status, { childList: true, characterData: true, subtree: true });
  document.getElementById("replacement").dispatchEvent(new Event("input"));
}));

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

console.log(`KALSTERN page benchmark: ${os.type()} ${os.arch()}, ${os.cpus().length} cores, ` +
  `${os.cpus()[0].model}, ${browser.version()}, ${runs} runs each`);
console.log("");
console.log("| file | size | check | file.stream() | check/stream |");
console.log("|---|---|---|---|---|");
for (const file of files) {
  await page.setInputFiles("#file", file);
  await page.waitForFunction(() => document.getElementById("status").value !== "");
  const reads = [];
  const checks = [];
  await streamRead();
  for (let i = 0; i < runs; ++i) {
    reads.push(await streamRead());
    const result = await check();
    if (result.status !== "2" || result.last !== "Patch failed..algorithm ended in vendor-seek state") {
      throw new Error(`unexpected check of ${file}: ${result.status} ${result.last}`);
    }
    checks.push(result.ms);
  }
  const size = (await page.evaluate(() => document.getElementById("file").files[0].size)) / 2 ** 20;
  const c = median(checks);
  const r = median(reads);
  console.log(`| ${path.basename(file, ".bin")} | ${size} MiB | ${c.toFixed(0)} ms | ` +
    `${r.toFixed(0)} ms | ${(c / r).toFixed(2)} |`);
}
await browser.close();
