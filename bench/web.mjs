// The page's check against a bare read of the same file in the same page,
// in each browser engine of tests/web/engines.mjs:
//   node bench/web.mjs PAGE FILE...          (see web.sh)
// BENCH_ENGINES picks the engines (default: "chromium firefox webkit").
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { engines } from "../tests/web/engines.mjs";

const [pagePath, ...files] = process.argv.slice(2);
const runs = Number(process.env.RUNS ?? 7);
const chosen = (process.env.BENCH_ENGINES ?? "chromium firefox webkit").split(/\s+/);

// One read of the whole chosen file with file.stream(), in milliseconds.
const streamRead = (page) =>
  page.evaluate(async () => {
    const started = performance.now();
    const reader = window.benchFile.stream().getReader();
    for (let part = await reader.read(); !part.done; part = await reader.read()) {
      // only read
    }
    return performance.now() - started;
  });

// One check of the chosen file, from asking to the status shown.
const check = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const status = document.getElementById("status");
        const started = performance.now();
        const watch = new MutationObserver(() => {
          if (status.value !== "") {
            watch.disconnect();
            resolve({
              ms: performance.now() - started,
              status: status.value,
              last: document.getElementById("transcript").textContent.split("\n").pop(),
            });
          }
        });
        watch.observe(status, { childList: true, characterData: true, subtree: true });
        document.getElementById("replacement").dispatchEvent(new Event("input"));
      }),
  );

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

console.log(
  `KALSTERN page benchmark: ${os.type()} ${os.arch()}, ${os.cpus().length} cores, ` +
    `${os.cpus()[0].model}, ${runs} runs each, the page opened from disk`,
);
console.log("");
console.log("| engine | file | size | check | file.stream() | check/stream |");
console.log("|---|---|---|---|---|---|");
for (const engine of engines.filter((e) => chosen.includes(e.name))) {
  const browser = await engine.launch();
  const page = await browser.open(pathToFileURL(path.resolve(pagePath)).href);
  // The page forgets the input's file once it has it; keep it for the reads.
  await page.evaluate(() =>
    window.addEventListener("change", (event) => (window.benchFile = event.target.files[0]), true),
  );
  for (const file of files) {
    await page.setFiles("#file", [file]);
    while ((await page.evaluate(() => document.getElementById("status").value)) === "") {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const reads = [];
    const checks = [];
    await streamRead(page);
    for (let i = 0; i < runs; ++i) {
      reads.push(await streamRead(page));
      const result = await check(page);
      if (
        result.status !== "2" ||
        result.last !== "Patch failed..algorithm ended in vendor-seek state"
      ) {
        throw new Error(`unexpected check of ${file}: ${result.status} ${result.last}`);
      }
      checks.push(result.ms);
    }
    const size = (await page.evaluate(() => window.benchFile.size)) / 2 ** 20;
    const c = median(checks);
    const r = median(reads);
    console.log(
      `| ${engine.name} | ${path.basename(file, ".bin")} | ${size} MiB | ${c.toFixed(0)} ms | ` +
        `${r.toFixed(0)} ms | ${(c / r).toFixed(2)} |`,
    );
  }
  await page.close();
  await browser.close();
}
