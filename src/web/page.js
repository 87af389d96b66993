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
const noneChosen = chosenName.value;
const folderInput = document.getElementById("folder");
const replacementInput = document.getElementById("replacement");
const undoInput = document.getElementById("undo");
const patchButton = document.getElementById("patch");
const verdict = document.getElementById("verdict");
const statusOutput = document.getElementById("status");
const transcript = document.getElementById("transcript");
const printed = document.getElementById("printed");
const surveyTable = document.getElementById("survey");
const surveyRows = document.getElementById("survey-rows");
const download = document.getElementById("download");
const downloadNote = document.getElementById("download-note");
const replaceNote = document.getElementById("replace-note");
const replaceWords = replaceNote.textContent;

// The kinds of a walk's entries, as the program numbers them.
const walkFile = 0;
const walkFolder = 1;

// Files are read in slices of this size, by the worker where the browser
// lets it, else by the page, which hands them over one at a time and reads
// the next while the worker works on the last.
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
worker.postMessage({ type: "module", module: moduleBytes(kalsternModule), sliceSize });

let chosen = null; // the file the user chose
// How the verdict names it (its path in a folder surveyed, ARCHIVE!/MEMBER
// for a member unpacked), and the survey's record of a member chosen.
let chosenLabel = null;
let chosenMember = null;
let chosenInImage = null;

// Chooses `file` to check and patch, named `label`, unpacked from the
// member `member` where one is given; or the file at `inImage.path`
// inside the disk image `file`.
function pick(file, label = file.name, member = null, inImage = null) {
  chosen = file;
  chosenLabel = label;
  chosenMember = member;
  chosenInImage = inImage;
}
let runs = 0; // the last run asked for; older runs' ends are dropped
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
function sliceReader(files) {
  let ahead = null;
  const readAhead = (handle, start) => {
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
      ahead = readAhead(need.handle, next);
    }
    return {
      handle: slice.handle,
      start: slice.start,
      bytes: read.bytes ?? new Uint8Array(0),
      failed: read.failed,
    };
  };
}

// The worker's messages, each with its type: a slice it needs, a slice
// it is done with, or the end of a run.
worker.onmessage = (event) => {
  const message = event.data;
  if (message.type === "used") {
    return; // the page collects it
  }
  const run = waiting.get(message.id);
  if (message.type === "need") {
    run?.read(message.need).then((slice) => {
      if (slice.failed) {
        run.failed = run.failed ?? slice.failed;
      }
      worker.postMessage({ type: "slice", request: message.request, slice }, [slice.bytes.buffer]);
    });
    return;
  }
  waiting.delete(message.id);
  if (run && !run.failed) {
    // Read to the end, by the worker or the page: a read that fails
    // later means the file changed.
    run.files.forEach((file) => readOnce.add(file));
  }
  if (run && message.id === runs) {
    run.then({ ...message, readFailure: run.failed });
  }
};

// Runs the program on `words` with `files` to read; `then` gets how the
// run ended: its status, what it printed, its answer and what it wrote.
function start(words, files, walk, then) {
  const id = ++runs;
  statusOutput.value = "";
  patchButton.disabled = true;
  waiting.set(id, { then, files, read: sliceReader(files), failed: undefined });
  const names = files.map((file, handle) => ({
    file,
    name: file.name,
    size: file.size,
    path: walk ? walk.paths[handle] : undefined,
  }));
  worker.postMessage({ type: "run", id, words, files: names, walk: walk?.entries });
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
  if (chosenInImage) {
    list.push("--in", chosen.name, chosenInImage.path);
  } else {
    list.push("--", chosen.name);
  }
  if (replacementInput.value !== "") {
    list.push(replacementInput.value);
  }
  return list;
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

// What the program printed, under its heading; the section is hidden
// while there is nothing to show (after a folder's survey, which is the
// table).
function setTranscript(text) {
  transcript.textContent = text;
  printed.hidden = text === "";
}

function show(ended) {
  if (ended.failure) {
    setTranscript("");
    statusOutput.value = "";
    say("bad", "The page could not run the program: " + ended.failure);
    return false;
  }
  setTranscript(ended.transcript);
  statusOutput.value = String(ended.status);
  if (ended.readFailure) {
    sayReadFailure(ended.readFailure, chosenLabel ?? "the file");
    return false;
  }
  return true;
}

// The kinds of answer the program hands the page about a run on one file,
// and what else holds, are the program's own: outcomeKind and outcomeFlag
// come in front of this script, made from src/patch/outcome.h when the
// page is assembled, which fails where this script names one they lack or
// lacks words for a kind.

const anotherVendor =
  ", but would then find another vendorID after it: the game keeps more than " +
  "one, and the change probably will not be enough.";
const cannotWrite = " The browser makes a new file, so this does not stop the page.";

// A value as the program prints it: eight hexadecimal digits.
function hex(value) {
  return "0x" + (value >>> 0).toString(16).toUpperCase().padStart(8, "0");
}

// The first line of what the program wrote on standard error, without its
// "FATAL ERROR!" in front.
function fatalWords(ended) {
  return ended.err
    .replace(/^\n/, "")
    .split("\n")[0]
    .replace(/^FATAL ERROR! {2}/, "");
}

// What an answer with a fatal line says: no file was run on, it could
// not be opened, or a fatal error came on the way.
const fatalLine = (a, ended) => [
  "bad",
  ((a.flags & outcomeFlag.check) !== 0 ? "Could not be read: " : "Nothing was written: ") +
    fatalWords(ended),
];

// Where a patched file goes: a file in place of the original; an EXE
// unpacked from a member into what its archive unpacks to.
function whereItGoes(member) {
  return member
    ? ` Download it, unpack ${member.archive} with its folders, then put the download in ` +
        `place of ${member.member} there.`
    : " Download the changed file and put it in place of the original by hand.";
}

// What each answer says in plain words, naming the file checked, and
// whether it is good news: from the answer, the run's words (`undo`,
// `check`), the file's name and, for a fatal error, the program's own line.
const answerWords = {
  [outcomeKind.none]: fatalLine,
  [outcomeKind.unopened]: fatalLine,
  [outcomeKind.failed]: fatalLine,
  [outcomeKind.inArchive]: (a, ended, name) => [
    "bad",
    `${name} is a ZIP archive: a patch would break it (its member's CRC-32 would no longer ` +
      "match). Check the EXE in it instead.",
  ],
  [outcomeKind.writes]: (a, ended, name) => {
    const at = `${hex(a.value)} at +${a.position}`;
    const then = (a.flags & outcomeFlag.thenVendor) !== 0;
    if ((a.flags & outcomeFlag.check) === 0) {
      if (then) {
        return [
          "bad",
          `Written into ${name}, but another vendorID follows it: the change probably failed. ` +
            "Keep your backup.",
        ];
      }
      return [
        "good",
        ((a.flags & outcomeFlag.undo) !== 0
          ? `Undone ${name}: the original deviceID ${hex(a.value)} is back at +${a.position}.`
          : `Patched ${name}: the replacement deviceID ${at}.`) + whereItGoes(chosenMember),
      ];
    }
    if ((a.flags & outcomeFlag.undo) !== 0) {
      return [
        then ? "bad" : "good",
        `Would undo ${name}: puts ${hex(a.value)} back at +${a.position}` +
          (then ? anotherVendor : "."),
      ];
    }
    return then
      ? ["bad", `Would patch ${name}: writes ${at}${anotherVendor}`]
      : [
          "good",
          `Would patch ${name}: writes ${at}, and finds no other vendorID after it.` +
            ((a.flags & outcomeFlag.unwritable) !== 0 ? cannotWrite : ""),
        ];
  },
  [outcomeKind.looksDone]: (a, ended, name) => [
    "",
    (a.flags & outcomeFlag.undo) !== 0
      ? `${name} looks unpatched: the original deviceID is still at +${a.position}; there is ` +
        "nothing to undo."
      : `${name} looks patched already: ${hex(a.value)} stands at +${a.position}. ` +
        "Tick Undo (with the same replacement) to put the original back.",
  ],
  [outcomeKind.packed]: (a, ended, name) => [
    "bad",
    `${name} is packed with ${a.name}: the EXE is compressed, so its identifiers cannot be ` +
      `seen. Unpack it with a tool for ${a.name}, then check the unpacked EXE.`,
  ],
  [outcomeKind.nearEnd]: (a, ended, name) => [
    "bad",
    `Near the end: the vendorID at +${a.position} lies too near the end of ${name}. ` +
      "The program needs 2052 bytes from it to the end to " +
      ((a.flags & outcomeFlag.undo) !== 0 ? "undo" : "patch") +
      ", and writes nothing here.",
  ],
  [outcomeKind.unchanged]: (a, ended, name) => [
    "",
    `Nothing to change in ${name}: ${hex(a.value)} stands at +${a.position} already. ` +
      "Choose another replacement to patch.",
  ],
  [outcomeKind.noPair]: (a, ended, name) => {
    const undo = (a.flags & outcomeFlag.undo) !== 0;
    if ((a.flags & outcomeFlag.check) === 0) {
      return [
        "bad",
        `Nothing was written to ${name}: no ` +
          (undo ? "replacement" : "deviceID") +
          " was found in front of a vendorID.",
      ];
    }
    return [
      "bad",
      undo
        ? `Nothing to undo in ${name}: no replacement was found in front of a vendorID.`
        : `${name} is not a file this program patches: a patch would write nothing.`,
    ];
  },
  [outcomeKind.nearStart]: (a, ended, name) => [
    "bad",
    `Too near the start: the vendorID at +${a.position} lies in the first 30 bytes of ` +
      `${name}, where the program cannot look in front of it. This file cannot be patched ` +
      "by it.",
  ],
  [outcomeKind.wordsRefused]: (a, ended) => [
    "bad",
    `The replacement was refused: ${fatalWords(ended)} Type a hexadecimal number, such as 2100.`,
  ],
};

// Shows the verdict of a run on one file, from how it ended; whether a
// run with the same words but --check would write.
function judge(ended) {
  const answer = ended.answer ?? { kind: outcomeKind.none, flags: 0 };
  const [kind, text] = (answerWords[answer.kind] ?? fatalLine)(answer, ended, chosenLabel);
  say(kind, text);
  return answer.kind === outcomeKind.writes && (answer.flags & outcomeFlag.check) !== 0;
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
  // What a download replaces: the chosen file, the EXE in an archive, or
  // the whole disk image.
  if (chosenMember) {
    replaceNote.textContent =
      `The download is the EXE alone: unpack ${chosenMember.archive} with its folders, then ` +
      `put the download in place of ${chosenMember.member} there. The archive stays as it ` +
      "was: keep it as your backup.";
  } else if (chosenInImage) {
    replaceNote.textContent =
      `The download is the whole disk image, only the four bytes changed: close the emulator ` +
      `that uses ${chosen.name}, then put the download in its place. Keep the image as it was ` +
      "as your backup.";
  } else {
    replaceNote.textContent = replaceWords;
  }
}

// Scrolls the verdict and the Patch button under it into view where they
// are not (on a small screen, or after a file picked from a survey).
function bringVerdictIntoView() {
  const top = verdict.getBoundingClientRect().top;
  if (top < 0 || patchButton.getBoundingClientRect().bottom > window.innerHeight) {
    document.getElementById("check").scrollIntoView({ block: "start" });
  }
}

function check() {
  hideDownload();
  chosenName.value = chosen === null ? noneChosen : "Chosen: " + chosenLabel;
  if (chosen === null) {
    return;
  }
  const file = chosen;
  const inImage = chosenInImage;
  // A file as large as a disk image is surveyed first: where it is one,
  // its files are listed to check inside it, never its bytes as a file's.
  if (!inImage && !chosenMember && surveyTable.hidden && mayBeImage(file)) {
    say("", "Reading " + chosenLabel + " ...");
    surveyImage(file);
    return;
  }
  say("", "Checking " + chosenLabel + " ...");
  start(words(true), [file], null, (ended) => {
    if (show(ended)) {
      patchButton.disabled = !judge(ended);
      if (inImage && (ended.answer?.flags & outcomeFlag.unwritable) !== 0) {
        // A CD's file, or one whose clusters are damaged: the image
        // itself says no, whatever file the browser makes.
        patchButton.disabled = true;
        say("bad", `${chosenLabel}: ${checkOnlyWords(ended.transcript)}`);
      }
      bringVerdictIntoView();
      if (ended.answer?.kind === outcomeKind.inArchive && surveyTable.hidden) {
        surveyArchive(file, ended);
      }
    }
  });
}

// The smallest disk image there is: a 160 KB floppy.
const smallestImage = 160 * 1024;

// The words of a check's last "Check only:" line, on one line.
function checkOnlyWords(text) {
  const at = text.lastIndexOf("Check only: ");
  return at < 0
    ? "it cannot be patched."
    : text
        .slice(at + 12)
        .trim()
        .replace(/\s+/g, " ");
}

function clearSurvey() {
  surveyRows.replaceChildren();
  surveyTable.hidden = true;
}

function choose(files) {
  clearSurvey();
  if (files.length > 1) {
    chosen = null;
    chosenMember = null;
    chosenInImage = null;
    hideDownload();
    patchButton.disabled = true;
    setTranscript("");
    statusOutput.value = "";
    say(
      "bad",
      "One file is patched at a time: choose or drop just one EXE, or a folder to survey.",
    );
    return;
  }
  if (files.length === 1) {
    pick(files[0]);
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

// A survey's verdicts, in the order the table shows them (the files a
// patch serves first), with their words.
const surveyVerdicts = [
  ["patchable", "Can be patched"],
  ["ambiguous", "Another vendorID follows: a patch may not be enough"],
  ["patched", "Looks patched already"],
  ["near-end", "Its vendorID lies too near the end"],
  ["no-device", "No deviceID in front of its vendorID"],
  ["packed", "Packed: unpack it, then check it"],
  ["archived-unread", "Could not be unpacked"],
  ["error", "Could not be read"],
  ["unreadable", "Could not be read"],
  ["missing", "Not found"],
];
const verdictOrder = new Map(surveyVerdicts.map(([verdict], at) => [verdict, at]));
const verdictWords = new Map(surveyVerdicts);

// "1 file", "2 files".
function counted(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

// The summary of a survey's counts in words, and its colour: good news
// where a file can be patched, a warning where none can, bad news only
// where nothing could be read.
function surveySummary(counts) {
  const patchable = counts.verdicts.patchable;
  const verdicts = counts.verdicts;
  const unread = verdicts.unreadable + verdicts["archived-unread"];
  const parts = [
    `${counted(patchable, "file", "files")} can be patched, of ` +
      `${counted(counts.files, "file", "files")} surveyed.`,
  ];
  const archived = verdicts["archived-unread"];
  if (archived > 0) {
    parts.push(
      `${counted(archived, "archive or member", "archives or members")} could not be unpacked.`,
    );
  }
  if (verdicts.unreadable > 0) {
    parts.push(`${counted(verdicts.unreadable, "file", "files")} could not be read.`);
  }
  const nothingRead = unread > 0 && counts.files <= unread;
  const kind = patchable > 0 ? "good" : nothingRead ? "bad" : "warn";
  return [kind, parts.join(" ")];
}

function tableCell(row, text, className) {
  const cell = document.createElement("td");
  cell.textContent = text;
  cell.className = className;
  row.append(cell);
  return cell;
}

// A name in pieces that are never broken: a line may break only after a
// "/", a "!" or a blank, never inside a word.
function nameCell(row, name) {
  const cell = tableCell(row, "", "name");
  let from = 0;
  for (let at = 0; at < name.length; ++at) {
    if ("/! ".includes(name[at]) || at === name.length - 1) {
      const piece = document.createElement("span");
      piece.textContent = name.slice(from, at + 1);
      cell.append(piece, document.createElement("wbr"));
      from = at + 1;
    }
  }
  return cell;
}

// Shows a survey's objects (one a line) as a table, with a Check button
// for each file of the folder; the summary from its counts. A chosen
// archive's survey (`archive`) follows its check, whose transcript stays,
// and its summary follows the check's words.
function showSurvey(walk, ended, archive = null) {
  if (!show(ended)) {
    return;
  }
  // The survey is the table; what it printed is not shown twice.
  setTranscript(archive?.transcript ?? "");
  // The records, as doc/kalstern-survey.schema.json gives them: the
  // counts last, and a record for each entry before them.
  const records = ended.out
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => JSON.parse(line));
  const counts = records.find((record) => record.type === "counts");
  if (counts === undefined) {
    say("bad", "The survey ended before its end: " + fatalWords(ended));
    return;
  }
  const found = records.filter((record) => verdictOrder.has(record.verdict));
  found.sort((x, y) => verdictOrder.get(x.verdict) - verdictOrder.get(y.verdict));
  const handles = new Map(walk.paths.map((path, handle) => [path, handle]));
  for (const item of found) {
    const row = document.createElement("tr");
    row.dataset.verdict = item.verdict;
    const words = verdictWords.get(item.verdict) ?? item.verdict;
    // The reason, where it says more than the verdict's words.
    const more = item.why && !words.toLowerCase().startsWith(item.why);
    tableCell(row, more ? `${words}: ${item.why}` : words, "verdict");
    tableCell(row, item.position === undefined ? "" : `+${item.position}`, "position");
    nameCell(row, item.path);
    const action = tableCell(row, "", "action");
    // A file of the folder can be checked, a member of its own archive
    // that the survey read whole, once unpacked, and a file in a disk
    // image, inside it; not an archive that could not be read.
    const member = item.container === "zip";
    const inImage = item.container === "image";
    const checkable =
      item.container === "none"
        ? item.verdict !== "archived-unread"
        : inImage
          ? item.type === "verdict"
          : member && item.data_offset !== undefined;
    const holder = member ? item.archive : inImage ? item.image : item.path;
    const handle = checkable ? handles.get(holder) : undefined;
    if (handle !== undefined) {
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = "Check";
      button.setAttribute("aria-label", `Check ${item.path}`);
      button.addEventListener("click", () => {
        if (inImage) {
          // The path as --in takes it: the partition's number first.
          const inside = (item.volume ? String(item.volume) : "") + item.inside;
          pick(walk.files[handle], item.path, null, { path: inside });
          check();
          return;
        }
        if (!member) {
          pick(walk.files[handle], item.path);
          check();
          return;
        }
        if (item.unpacked_size > largestMember) {
          unpackFailed(item, `it unpacks to ${item.unpacked_size} bytes, more than the page holds`);
          return;
        }
        say("", `Unpacking ${item.path} ...`);
        memberFile(walk.files[handle], item).then(
          (file) => {
            pick(file, item.path, item);
            check();
          },
          () =>
            unpackFailed(
              item,
              "the browser could not read the archive (changed on disk, or too large)",
            ),
        );
      });
      action.append(button);
    }
    surveyRows.append(row);
  }
  surveyTable.hidden = found.length === 0;
  const [kind, summary] = surveySummary(counts);
  if (archive) {
    say(patchable(counts) ? "warn" : "bad", `${archive.lead} In it: ${summary}`);
    return;
  }
  const checkable = surveyRows.querySelector("button") !== null;
  say(kind, checkable ? summary + " Check a file below to patch it." : summary);
}

function patchable(counts) {
  return counts.verdicts.patchable > 0;
}

// The largest member the page unpacks to check it: the browser holds it
// whole, and larger ones fail in some browsers only after minutes.
const largestMember = 1024 * 1024 * 1024;

// A member that could not be unpacked: a status, and what to do instead.
function unpackFailed(item, why) {
  setTranscript("");
  statusOutput.value = "1";
  say("bad", `${item.path} was not checked: ${why}. Unpack the archive, then choose the EXE.`);
}

// The unpacked bytes of a member the survey read whole (and whose CRC-32
// it checked), as a file named as the member's last part: stored bytes as
// they are, deflated ones through the browser's own inflater. A patch of
// it is a download of the unpacked EXE, never a changed archive.
async function memberFile(archive, item) {
  const packed = archive.slice(item.data_offset, item.data_offset + item.packed_size);
  const bytes =
    item.method === 0
      ? packed
      : await new Response(
          packed.stream().pipeThrough(new DecompressionStream("deflate-raw")),
        ).blob();
  return new File([bytes], item.member.slice(item.member.lastIndexOf("/") + 1));
}

// A chosen ZIP archive: after its check, its members are surveyed.
function surveyArchive(file, checked) {
  const walk = { entries: [[walkFile, file.name]], paths: [file.name], files: [file] };
  const archive = {
    transcript: checked.transcript,
    lead:
      `${file.name} is a ZIP archive: a patch would break it (its member's CRC-32 would no ` +
      "longer match), so check the EXE in it below.",
  };
  start(["--survey", "--json", "--", file.name], [file], walk, (ended) =>
    showSurvey(walk, ended, archive),
  );
}

// The files surveyed and found to be no disk image, not surveyed again.
const noImage = new WeakSet();

function mayBeImage(file) {
  return file.size >= smallestImage && !noImage.has(file);
}

// A chosen file that may be a disk image: it is surveyed, and where it
// holds files they are listed to check each one inside the image; else
// it is checked as the file it is.
function surveyImage(file) {
  const walk = { entries: [[walkFile, file.name]], paths: [file.name], files: [file] };
  start(["--survey", "--json", "--", file.name], [file], walk, (ended) => {
    const holds = ended.out.split("\n").some((line) => line.includes('"container":"image"'));
    if (!holds || ended.failure || ended.readFailure) {
      noImage.add(file);
      if (chosen === file) {
        check();
      }
      return;
    }
    showSurvey(walk, ended, {
      transcript: "",
      lead: `${file.name} is a disk image: check a file in it below; its patch is a download of the image with the four bytes changed.`,
    });
  });
}

// Surveys a folder, given its files with their paths ("GAMES/DOOM/DOOM.EXE").
function surveyFolder(listed) {
  chosen = null;
  chosenMember = null;
  chosenInImage = null;
  chosenName.value = noneChosen;
  hideDownload();
  clearSurvey();
  if (listed.length === 0) {
    say("bad", "The folder holds no files to survey.");
    return;
  }
  const walk = folderWalk(listed);
  setTranscript("");
  say("", `Surveying ${walk.name} (${walk.files.length} files) ...`);
  start(["--survey", "--json", "--", walk.name], walk.files, walk, (ended) =>
    showSurvey(walk, ended),
  );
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
  say("", (undoInput.checked ? "Undoing" : "Patching") + " " + chosenLabel + " ...");
  start(words(false), [file], null, (ended) => {
    if (!show(ended)) {
      return;
    }
    judge(ended);
    if (ended.writes.length > 0) {
      download.href = URL.createObjectURL(changedFile(ended.writes));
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
        `The download failed: ${chosenLabel} changed or moved on disk. Choose it again and ` +
          "patch again.",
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
