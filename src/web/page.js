// The page: runs the program in a worker on the chosen file, a check at
// once and the patch or undo when asked, and shows what it printed, its
// status, a verdict in plain words, and the changed file to download.
"use strict";

const fileInput = document.getElementById("file");
const replacementInput = document.getElementById("replacement");
const undoInput = document.getElementById("undo");
const patchButton = document.getElementById("patch");
const verdict = document.getElementById("verdict");
const statusOutput = document.getElementById("status");
const transcript = document.getElementById("transcript");
const download = document.getElementById("download");

function moduleBytes(hex) {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; ++i) {
    bytes[i] = parseInt(hex.substr(2 * i, 2), 16);
  }
  return bytes;
}

const worker = new Worker(
  URL.createObjectURL(
    new Blob([document.getElementById("worker-source").textContent], { type: "text/javascript" })));
worker.postMessage({ module: moduleBytes(kalsternModule) });

let chosen = null;  // the file the user chose
let runs = 0;       // the last run asked for; older answers are dropped
const waiting = new Map();

worker.onmessage = (event) => {
  const answer = event.data;
  if (answer.used) {
    return; // a slice of the file the worker is done with
  }
  const done = waiting.get(answer.id);
  waiting.delete(answer.id);
  if (done && answer.id === runs) {
    done(answer);
  }
};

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

function start(check, then) {
  const id = ++runs;
  statusOutput.value = "";
  patchButton.disabled = true;
  waiting.set(id, then);
  worker.postMessage({ id, file: chosen, words: words(check) });
}

function lastLine(text) {
  const lines = text.split("\n");
  return lines[lines.length - 1];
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
  return true;
}

function say(kind, text) {
  verdict.className = kind;
  verdict.textContent = text;
}

// The verdict of a check, from its status and last line; whether a run
// would write.
function judgeCheck(answer) {
  const last = lastLine(answer.out);
  const undo = undoInput.checked;
  let match;
  if (answer.status === 1) {
    say("bad", "Could not be read: " + answer.err.replace(/^\n/, "").split("\n")[0]);
    return false;
  }
  if ((match = /^Check only: a patch would write 0x(\w+) at \+(\d+), then find another vendorID\.$/.exec(last))) {
    say("bad", `Would patch 0x${match[1]} at +${match[2]}, but would then find another vendorID after it: ` +
      "the game keeps more than one, and the patch probably will not be enough.");
    return true;
  }
  if ((match = /^Check only: a patch would write 0x(\w+) at \+(\d+)\.$/.exec(last))) {
    say("good", `Would patch: writes 0x${match[1]} at +${match[2]}, and finds no other vendorID after it.`);
    return true;
  }
  if ((match = /^Check only: an undo would restore 0x(\w+) at \+(\d+)(, then find another vendorID)?\.$/.exec(last))) {
    say(match[3] ? "bad" : "good", `Would undo: puts 0x${match[1]} back at +${match[2]}` +
      (match[3] ? ", but would then find another vendorID after it." : "."));
    return true;
  }
  if ((match = /^Check only: looks patched \(0x(\w+) at \+(\d+)\)/.exec(last))) {
    say("", `Looks patched already: 0x${match[1]} stands at +${match[2]}. ` +
      "Tick Undo (with the same replacement) to put the original back.");
    return false;
  }
  if ((match = /^Check only: looks unpatched \(0x(\w+) at \+(\d+)\)/.exec(last))) {
    say("", `Looks unpatched: the original deviceID is still at +${match[2]}; there is nothing to undo.`);
    return false;
  }
  say("bad", undo ? "Nothing to undo: no replacement was found in front of a vendorID."
    : "Not a file this program patches: a patch would write nothing.");
  return false;
}

function judgeRun(answer) {
  const last = lastLine(answer.out);
  if (answer.status === 1) {
    say("bad", "Nothing was written: " + answer.err.replace(/^\n/, "").split("\n")[0]);
  } else if (/successfully (written|restored)\.$/.test(last)) {
    say("good", (undoInput.checked ? "Undone" : "Patched") + ": " + last +
      " Download the changed file and put it in place of the original by hand.");
  } else if (answer.writes.length > 0) {
    say("bad", "Written, but another vendorID follows it: the change probably failed. " +
      "Keep your backup.");
  } else {
    say("bad", "Nothing was written: " + last);
  }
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
}

function check() {
  hideDownload();
  if (chosen === null) {
    return;
  }
  say("", "Checking " + chosen.name + " ...");
  start(true, (answer) => {
    if (show(answer)) {
      patchButton.disabled = !judgeCheck(answer);
    }
  });
}

function choose(files) {
  if (files.length > 1) {
    chosen = null;
    hideDownload();
    patchButton.disabled = true;
    transcript.textContent = "";
    statusOutput.value = "";
    say("bad", "One file is patched at a time: choose or drop just one EXE.");
    return;
  }
  if (files.length === 1) {
    chosen = files[0];
    check();
  }
}

fileInput.addEventListener("change", () => choose(fileInput.files));
replacementInput.addEventListener("input", check);
undoInput.addEventListener("change", () => {
  patchButton.textContent = undoInput.checked ? "Undo" : "Patch";
  check();
});

patchButton.addEventListener("click", () => {
  if (chosen === null) {
    return;
  }
  say("", (undoInput.checked ? "Undoing" : "Patching") + " " + chosen.name + " ...");
  start(false, (answer) => {
    if (!show(answer)) {
      return;
    }
    judgeRun(answer);
    if (answer.writes.length > 0) {
      download.href = URL.createObjectURL(changedFile(answer.writes));
      download.download = chosen.name;
      download.textContent = "Download the changed " + chosen.name;
      download.hidden = false;
    }
  });
});

document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dropping");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dropping"));
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dropping");
  choose(event.dataTransfer.files);
});
