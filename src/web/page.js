// The page: runs the program in a worker on the chosen file, a check at
// once and the patch or undo when asked, or a survey of a chosen folder,
// and shows what it printed, its status, a verdict in plain words, and the
// changed file to download. The page reads the files and hands the worker
// slices of them.
"use strict";

const fileInput = document.getElementById("file");
// The input forgets its file, so that choosing the same one again checks
// it again; the name chosen is shown beside it instead.
const chosenName = document.getElementById("chosen");
const folderInput = document.getElementById("folder");
const replacementInput = document.getElementById("replacement");
const undoInput = document.getElementById("undo");
const patchButton = document.getElementById("patch");
const verdict = document.getElementById("verdict");
const statusOutput = document.getElementById("status");
const transcript = document.getElementById("transcript");
const surveyOutput = document.getElementById("survey");
const surveyPicks = document.getElementById("survey-files");
const download = document.getElementById("download");
const downloadNote = document.getElementById("download-note");

const banner = "\nKALSTERN.EXE msdos-lumarc patcher V1.0 (12/23/97)";

// The kinds of a walk's entries, as the program numbers them.
const walkFile = 0;
const walkFolder = 1;

// Where the worker cannot read the file itself, it is handed slices of
// this size, one at a time, and the next is read while it works on the last.
const sliceSize = 16 * 1024 * 1024;

function moduleBytes(hex) {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; ++i) {
    bytes[i] = parseInt(hex.substr(2 * i, 2), 16);
  }
  return bytes;
}

const worker = new Worker(
  URL.createObjectURL(
    new Blob([document.getElementById("worker-source").textContent], { type: "text/javascript" }),
  ),
);
worker.postMessage({ module: moduleBytes(kalsternModule) });

let chosen = null; // the file the user chose
let runs = 0; // the last run asked for; older answers are dropped
const waiting = new Map();
// The files the browser has read at least once: a read that fails later
// means the file changed on disk.
const readOnce = new WeakSet();

// Reads [start, end) of `file`; the bytes, or why not.
async function readSlice(file, start, end) {
  try {
    const bytes = new Uint8Array(await file.slice(start, end).arrayBuffer());
    if (bytes.length !== end - start) {
      // Some browsers read a file that has shrunk since it was chosen.
      return { failed: "changed" };
    }
    readOnce.add(file);
    return { bytes };
  } catch {
    return { failed: readOnce.has(file) ? "changed" : "refused" };
  }
}

// The reads of one run: each slice asked for, and the one after it read
// ahead.
function reader(files) {
  let ahead = null;
  const fetch = (handle, start) => {
    const file = files[handle];
    return { handle, start, bytes: readSlice(file, start, Math.min(file.size, start + sliceSize)) };
  };
  return async (need) => {
    let slice = ahead;
    const fits =
      slice !== null &&
      slice.handle === need.handle &&
      slice.start <= need.start &&
      need.start + need.count <= slice.start + sliceSize;
    if (!fits) {
      const file = files[need.handle];
      const end = Math.min(file.size, need.start + Math.max(need.count, sliceSize));
      slice = { handle: need.handle, start: need.start, bytes: readSlice(file, need.start, end) };
    }
    ahead = null;
    const read = await slice.bytes;
    const next = slice.start + (read.bytes?.length ?? 0);
    if (read.bytes && next < files[need.handle].size) {
      ahead = fetch(need.handle, next);
    }
    return {
      handle: slice.handle,
      start: slice.start,
      bytes: read.bytes ?? new Uint8Array(0),
      failed: read.failed,
    };
  };
}

worker.onmessage = (event) => {
  const answer = event.data;
  if (answer.used) {
    return; // a slice of the file the worker is done with
  }
  const run = waiting.get(answer.id);
  if (answer.need) {
    run?.read(answer.need).then((slice) => {
      if (slice.failed) {
        run.failed = run.failed ?? slice.failed;
      }
      worker.postMessage({ request: answer.request, slice }, [slice.bytes.buffer]);
    });
    return;
  }
  waiting.delete(answer.id);
  if (run && !run.failed) {
    // Read to the end, by the worker or the page: a read that fails
    // later means the file changed.
    run.files.forEach((file) => readOnce.add(file));
  }
  if (run && answer.id === runs) {
    run.then({ ...answer, readFailure: run.failed });
  }
};

// Runs the program on `words` with `files` to read; `then` gets the answer.
function start(words, files, walk, then) {
  const id = ++runs;
  statusOutput.value = "";
  patchButton.disabled = true;
  waiting.set(id, { then, files, read: reader(files), failed: undefined });
  const names = files.map((file, handle) => ({
    file,
    name: file.name,
    size: file.size,
    path: walk ? walk.paths[handle] : undefined,
  }));
  worker.postMessage({ id, words, files: names, walk: walk?.entries });
}

// The words a user would type after the program's name.
function words(check) {
  const list = [];
  if (check) {
    list.push("--check");
  }
  if (undoInput.checked) {
    list.push("--undo");
  }
  list.push("--", chosen.name);
  if (replacementInput.value !== "") {
    list.push(replacementInput.value);
  }
  return list;
}

// The text without the line break that ends a run's last line.
function unended(text) {
  return text.endsWith("\n") ? text.slice(0, -1) : text;
}

function lastLine(text) {
  const lines = unended(text).split("\n");
  return lines[lines.length - 1];
}

// The program's closing words: its last line, or a check's, which may take
// a few lines to fit a screen, on one.
function closingWords(text) {
  const at = text.lastIndexOf("\nCheck only:");
  return at < 0
    ? lastLine(text)
    : unended(text)
        .slice(at + 1)
        .replace(/\n/g, " ");
}

function say(kind, text) {
  verdict.className = kind;
  verdict.textContent = text;
}

// What the page shows of a run that could not read its file.
function sayReadFailure(why, name) {
  if (why === "changed") {
    say("bad", `${name} has changed on disk since you chose it (or was moved): choose it again.`);
  } else {
    say(
      "bad",
      `The browser refused to read ${name}: the file itself may be fine. Choose it again; if ` +
        "that does not help, open this page in another browser, or from a web server (http://) " +
        "instead of from disk.",
    );
  }
}

function show(answer) {
  if (answer.failure) {
    transcript.textContent = "";
    statusOutput.value = "";
    say("bad", "The page could not run the program: " + answer.failure);
    return false;
  }
  transcript.textContent = answer.transcript;
  statusOutput.value = String(answer.status);
  if (answer.readFailure) {
    sayReadFailure(answer.readFailure, chosen?.name ?? "the file");
    return false;
  }
  return true;
}

// Where the last vendor identifier was reported.
function lastVendor(text) {
  const found = [...text.matchAll(/Found vendorID at offset \+(\d+)\./g)];
  return found.length > 0 ? Number(found[found.length - 1][1]) : -1;
}

const anotherVendor =
  ", but would then find another vendorID after it: the game keeps more than " +
  "one, and the change probably will not be enough.";
const cannotWrite = " The browser makes a new file, so this does not stop the page.";

// The program's last line, read: what each says in plain words, whether
// it is good news, and whether a run would write. The first row that
// matches counts.
const lastLines = [
  {
    line: /^Check only: a ZIP archive, which a patch would break: unpack it, then check and patch the EXE inside\.$/,
    kind: () => "bad",
    text: () =>
      "A ZIP archive: a patch would break it (its member's CRC-32 would no longer match). " +
      "Unpack it, then check and patch the EXE inside.",
  },
  {
    line: /^Check only: a patch would write 0x(\w+) at \+(\d+)(, then find another vendorID)?(, but the file cannot be written)?\.$/,
    kind: (m) => (m[3] ? "bad" : "good"),
    writes: true,
    text: (m) =>
      m[3]
        ? `Would patch 0x${m[1]} at +${m[2]}${anotherVendor}`
        : `Would patch: writes 0x${m[1]} at +${m[2]}, and finds no other vendorID after it.` +
          (m[4] ? cannotWrite : ""),
  },
  {
    line: /^Check only: an undo would restore 0x(\w+) at \+(\d+)(, then find another vendorID)?(, but the file cannot be written)?\.$/,
    kind: (m) => (m[3] ? "bad" : "good"),
    writes: true,
    text: (m) => `Would undo: puts 0x${m[1]} back at +${m[2]}` + (m[3] ? anotherVendor : "."),
  },
  {
    line: /^Check only: looks patched \(0x(\w+) at \+(\d+)\)/,
    kind: () => "",
    text: (m) =>
      `Looks patched already: 0x${m[1]} stands at +${m[2]}. ` +
      "Tick Undo (with the same replacement) to put the original back.",
  },
  {
    line: /^Check only: looks unpatched \(0x(\w+) at \+(\d+)\)/,
    kind: () => "",
    text: (m) =>
      `Looks unpatched: the original deviceID is still at +${m[2]}; there is nothing to undo.`,
  },
  {
    line: /^Check only: packed with (\S+) \(\+(\d+)\); unpack it, then check it\.$/,
    kind: () => "bad",
    text: (m) =>
      `Packed with ${m[1]}: the EXE is compressed, so its identifiers cannot be seen. ` +
      `Unpack it with a tool for ${m[1]}, then check the unpacked EXE.`,
  },
  {
    line: /^Check only: too near the end; an? (patch|undo) needs (\d+) bytes from \+(\d+) on\.$/,
    kind: () => "bad",
    text: (m) =>
      `Near the end: the vendorID at +${m[3]} lies too near the end of the file. ` +
      `The program needs ${m[2]} bytes from it to the end to ${m[1]}, and writes nothing here.`,
  },
  {
    line: /^Check only: 0x(\w+) stands at \+(\d+) already: an? (patch|undo) changes nothing\.$/,
    kind: () => "",
    text: (m) =>
      `Nothing to change: 0x${m[1]} stands at +${m[2]} already. ` +
      "Choose another replacement to patch.",
  },
  {
    line: /^(Patch|Undo) failed\.\.\.(algorithm found vendor, but not|could not rewrite input file)/,
    kind: () => "bad",
    text: (m, answer) =>
      `Near the end: the vendorID at +${lastVendor(answer.out)} lies too near the end of the file. ` +
      "The program needs 2052 bytes from it to the end to " +
      (m[1] === "Undo" ? "undo" : "patch") +
      ", and writes nothing here.",
  },
  {
    line: /successfully (written|restored)\.$/,
    kind: () => "good",
    text: (m, answer) =>
      (m[1] === "restored" ? "Undone" : "Patched") +
      ": " +
      lastLine(answer.out) +
      " Download the changed file and put it in place of the original by hand.",
  },
  {
    line: /^\(algorithm ended in undefined state\.\)$/,
    kind: () => "bad",
    text: () =>
      "Written, but another vendorID follows it: the change probably failed. Keep your backup.",
  },
];

// What standard error's fatal line means, where it is not the file's
// fault or needs more words.
const fatalLines = [
  {
    line: /^FATAL ERROR! {2}fread\(\) failed!$/,
    when: (answer) => lastVendor(answer.out) >= 0 && lastVendor(answer.out) < 30,
    text: (m, answer) =>
      `Too near the start: the vendorID at +${lastVendor(answer.out)} lies in the file's first 30 ` +
      "bytes, where the program cannot look in front of it. This file cannot be patched by it.",
  },
  {
    line: /^FATAL ERROR! {2}(.* after the file name: options come before it!|.* is a file, not a replacement.*)$/,
    text: (m) => `The replacement was refused: ${m[1]} Type a hexadecimal number, such as 2100.`,
  },
];

function fatalVerdict(answer, before) {
  const line = answer.err.replace(/^\n/, "").split("\n")[0];
  for (const row of fatalLines) {
    const m = row.line.exec(line);
    if (m && (!row.when || row.when(answer))) {
      say("bad", row.text(m, answer));
      return;
    }
  }
  say("bad", before + line);
}

// The verdict of a run, from its status and last line; whether a run with
// the same words but --check would write.
function judge(answer, check) {
  if (answer.status === 1) {
    fatalVerdict(answer, check ? "Could not be read: " : "Nothing was written: ");
    return false;
  }
  const last = closingWords(answer.out);
  for (const row of lastLines) {
    const m = row.line.exec(last);
    if (m) {
      say(row.kind(m), row.text(m, answer));
      return Boolean(row.writes);
    }
  }
  if (!check) {
    say("bad", "Nothing was written: " + last);
  } else {
    say(
      "bad",
      undoInput.checked
        ? "Nothing to undo: no replacement was found in front of a vendorID."
        : "Not a file this program patches: a patch would write nothing.",
    );
  }
  return false;
}

function changedFile(writes) {
  const parts = [];
  let from = 0;
  for (const write of writes) {
    parts.push(chosen.slice(from, write.position), write.bytes);
    from = write.position + write.bytes.length;
  }
  parts.push(chosen.slice(from));
  return new Blob(parts, { type: "application/octet-stream" });
}

function hideDownload() {
  if (download.href) {
    URL.revokeObjectURL(download.href);
  }
  download.removeAttribute("href");
  download.hidden = true;
  downloadNote.hidden = true;
}

function check() {
  hideDownload();
  chosenName.value = chosen === null ? "" : "Chosen: " + chosen.name;
  if (chosen === null) {
    return;
  }
  say("", "Checking " + chosen.name + " ...");
  start(words(true), [chosen], null, (answer) => {
    if (show(answer)) {
      patchButton.disabled = !judge(answer, true);
    }
  });
}

function clearSurvey() {
  surveyOutput.textContent = "";
  surveyPicks.replaceChildren();
}

function choose(files) {
  clearSurvey();
  if (files.length > 1) {
    chosen = null;
    hideDownload();
    patchButton.disabled = true;
    transcript.textContent = "";
    statusOutput.value = "";
    say(
      "bad",
      "One file is patched at a time: choose or drop just one EXE, or a folder to survey.",
    );
    return;
  }
  if (files.length === 1) {
    chosen = files[0];
    check();
  }
}

// Compares two names as the program orders a folder's entries: by the
// bytes of their UTF-8 forms.
const encoder = new TextEncoder();
function byBytes(a, b) {
  const x = encoder.encode(a);
  const y = encoder.encode(b);
  for (let i = 0; i < x.length && i < y.length; ++i) {
    if (x[i] !== y[i]) {
      return x[i] - y[i];
    }
  }
  return x.length - y.length;
}

// The program's walk over a folder, from its files and their paths below
// it ("GAMES/DOOM/DOOM.EXE"): the entries in the order the program walks
// them (each folder's in byte order of their names, a folder's content
// right after it), and the files' paths by handle.
function folderWalk(listed) {
  const root = { folders: new Map(), files: new Map() };
  for (const { file, path } of listed) {
    const parts = path.split("/");
    let folder = root;
    for (const part of parts.slice(0, -1)) {
      if (!folder.folders.has(part)) {
        folder.folders.set(part, { folders: new Map(), files: new Map() });
      }
      folder = folder.folders.get(part);
    }
    folder.files.set(parts[parts.length - 1], file);
  }
  const entries = [];
  const paths = [];
  const files = [];
  const visit = (folder, path) => {
    const names = [...folder.folders.keys(), ...folder.files.keys()].sort(byBytes);
    for (const name of names) {
      const below = path + "/" + name;
      if (folder.folders.has(name)) {
        entries.push([walkFolder, below]);
        visit(folder.folders.get(name), below);
      } else {
        entries.push([walkFile, below]);
        paths.push(below);
        files.push(folder.files.get(name));
      }
    }
  };
  const [top] = root.folders.keys();
  entries.push([walkFolder, top]);
  visit(root.folders.get(top), top);
  return { name: top, entries, paths, files };
}

// The verdicts a survey gives a file that a patch or an undo could use.
const pickable = /^(patchable|ambiguous|patched) \+\d+ (.*)$/;

function showSurvey(walk, answer) {
  if (!show(answer)) {
    return;
  }
  const listed = answer.out.startsWith(banner) ? answer.out.slice(banner.length) : answer.out;
  surveyOutput.textContent = listed;
  // The counts, which the program wraps to fit a screen, on one line.
  const counts = listed.slice(listed.lastIndexOf("\nSurveyed ") + 1).replace(/\n/g, " ");
  say(answer.status === 0 ? "good" : "bad", counts + " Pick a file below to check it.");
  for (const line of listed.split("\n")) {
    const m = pickable.exec(line);
    const handle = m ? walk.paths.indexOf(m[2]) : -1;
    if (handle < 0) {
      continue;
    }
    const item = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = `Check ${m[2]} (${m[1]})`;
    button.addEventListener("click", () => {
      chosen = walk.files[handle];
      check();
    });
    item.append(button);
    surveyPicks.append(item);
  }
}

// Surveys a folder, given its files with their paths ("GAMES/DOOM/DOOM.EXE").
function surveyFolder(listed) {
  chosen = null;
  chosenName.value = "";
  hideDownload();
  clearSurvey();
  if (listed.length === 0) {
    say("bad", "The folder holds no files to survey.");
    return;
  }
  const walk = folderWalk(listed);
  transcript.textContent = "";
  say("", `Surveying ${walk.name} (${walk.files.length} files) ...`);
  start(["--survey", "--", walk.name], walk.files, walk, (answer) => showSurvey(walk, answer));
}

// Every file under a dropped folder, with its path from the folder on.
async function droppedFolder(entry) {
  const listed = [];
  const visit = async (at) => {
    if (at.isFile) {
      const file = await new Promise((resolve, reject) => at.file(resolve, reject));
      listed.push({ file, path: at.fullPath.replace(/^\//, "") });
      return;
    }
    const folder = at.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => folder.readEntries(resolve, reject));
      if (batch.length === 0) {
        break;
      }
      for (const inside of batch) {
        await visit(inside);
      }
    }
  };
  await visit(entry);
  return listed;
}

fileInput.addEventListener("change", () => {
  choose([...fileInput.files]);
  // Choosing the same file again must check it again.
  fileInput.value = "";
});
folderInput.addEventListener("change", () => {
  surveyFolder([...folderInput.files].map((file) => ({ file, path: file.webkitRelativePath })));
  folderInput.value = "";
});
replacementInput.addEventListener("input", check);
undoInput.addEventListener("change", () => {
  patchButton.textContent = undoInput.checked ? "Undo" : "Patch";
  check();
});

patchButton.addEventListener("click", () => {
  if (chosen === null) {
    return;
  }
  const file = chosen;
  say("", (undoInput.checked ? "Undoing" : "Patching") + " " + file.name + " ...");
  start(words(false), [file], null, (answer) => {
    if (!show(answer)) {
      return;
    }
    judge(answer, false);
    if (answer.writes.length > 0) {
      download.href = URL.createObjectURL(changedFile(answer.writes));
      download.download = file.name;
      download.textContent = "Download the changed " + file.name;
      download.hidden = false;
      downloadNote.hidden = false;
    }
  });
});

// The download is made of the original's bytes around the change: if the
// original changes or goes before the download ends, the browser cancels
// it. The page looks once the download has started.
download.addEventListener("click", () => {
  const file = chosen;
  if (file === null) {
    return;
  }
  readSlice(file, 0, Math.min(file.size, 1)).then((read) => {
    if (read.failed) {
      say(
        "bad",
        `The download failed: ${file.name} changed or moved on disk. Choose it again and patch again.`,
      );
    }
  });
});

document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dropping");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dropping"));
document.addEventListener("drop", async (event) => {
  event.preventDefault();
  document.body.classList.remove("dropping");
  const items = [...(event.dataTransfer.items ?? [])];
  const entries = items.map((item) => item.webkitGetAsEntry?.()).filter(Boolean);
  if (entries.length === 1 && entries[0].isDirectory) {
    surveyFolder(await droppedFolder(entries[0]));
    return;
  }
  choose([...event.dataTransfer.files]);
});
