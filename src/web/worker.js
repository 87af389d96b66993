// The page's worker: runs the program's own main, compiled to WebAssembly,
// on the words the page sends. The page reads the files and hands the
// worker slices of them as the program asks, since some browsers let only
// the page read a file chosen on a page opened from disk. A read the slice
// at hand does not answer pauses the program until the next slice comes.
// Nothing is written to the file: what the program writes comes back to
// the page, which makes the changed file from the original's slices
// around it.
"use strict";

let compiled = null;

// The module's pause states (binaryen's asyncify).
const unwinding = 1;
const rewinding = 2;

// The program ended through its exit call.
class ProgramExit {
  constructor(status) {
    this.status = status;
  }
}

// Copies what the slice holds of [position, position + count) into the
// module's memory at `into`, with what this run has written laid over it,
// as the file would hold it; returns how many bytes.
function copyFromSlice(run, position, into, count) {
  const slice = run.slice;
  const from = position - slice.start;
  const bytes = slice.bytes.subarray(from, Math.min(slice.bytes.length, from + count));
  const target = new Uint8Array(run.memory.buffer, into, bytes.length);
  target.set(bytes);
  for (const write of run.writes) {
    for (let i = 0; i < write.bytes.length; ++i) {
      const at = write.position + i - position;
      if (at >= 0 && at < bytes.length) {
        target[at] = write.bytes[i];
      }
    }
  }
  return bytes.length;
}

// The size of the slices read at once, here or by the page: the page's
// (it sends it with the module).
let sliceSize = 0;
const syncReader = new FileReaderSync();

// Reads the slice from `position` on in the worker, where the browser
// allows it (not every browser does for a page opened from disk); whether
// it could.
function readHere(run, handle, position, count) {
  const file = run.files[handle].file;
  const end = Math.min(file.size, position + Math.max(count, sliceSize));
  let bytes;
  try {
    bytes = new Uint8Array(syncReader.readAsArrayBuffer(file.slice(position, end)));
  } catch {
    bytes = null;
  }
  if (bytes === null || bytes.length !== end - position) {
    // Refused, or the file has changed: the page finds out which.
    run.readsHere = false;
    return false;
  }
  // The worker collects no garbage while the program runs on, so a slice
  // read is handed to the page once used, where it is collected; a check
  // would otherwise hold hundreds of MiB.
  if (run.slice !== null && run.slice.bytes.byteLength > 0) {
    postMessage({ type: "used" }, [run.slice.bytes.buffer]);
  }
  run.slice = { handle, start: position, bytes };
  return true;
}

// The answer to one read of the program.
function read(run, handle, position, into, count) {
  const exports = run.instance.exports;
  if (exports.asyncify_get_state() === rewinding) {
    exports.asyncify_stop_rewind();
  } else {
    const size = run.files[handle].size;
    if (position >= size) {
      return 0;
    }
    const wanted = Math.min(count, size - position);
    const slice = run.slice;
    let held =
      slice !== null &&
      slice.handle === handle &&
      position >= slice.start &&
      position + wanted <= slice.start + slice.bytes.length;
    if (!held && run.readsHere) {
      held = readHere(run, handle, position, count);
    }
    if (!held) {
      // Asks the page for the slice, and pauses until it comes.
      run.slice = null;
      run.pending = run.ask({ handle, start: position, count });
      const room = new Int32Array(run.memory.buffer, run.pauseRoom, 2);
      room[0] = run.pauseRoom + 8;
      room[1] = run.pauseRoom + run.pauseCapacity;
      exports.asyncify_start_unwind(run.pauseRoom);
      return 0;
    }
  }
  if (run.slice.failed) {
    return -1;
  }
  return copyFromSlice(run, position, into, count);
}

// What the program's imports do for `run`.
function imports(run) {
  const decoder = new TextDecoder();
  const encoder = new TextEncoder();
  const text = (at, length) => decoder.decode(new Uint8Array(run.memory.buffer, at, length));
  const handleOf = (name) => {
    const handle = run.handles.get(name);
    return handle === undefined ? -1 : handle;
  };
  return {
    kalstern: {
      read: (handle, position, into, count) => read(run, handle, position, into, count),
      write(position, bytes, count) {
        run.writes.push({
          position,
          bytes: new Uint8Array(run.memory.buffer, bytes, count).slice(),
        });
        return 1;
      },
      open: (name, length) => (run.walk.length === 0 ? handleOf(text(name, length)) : -1),
      open_walked: (name, length) => handleOf(text(name, length)),
      size: (handle) => run.files[handle].size,
      walk(index, into, capacity) {
        if (index >= run.walk.length) {
          return -1;
        }
        const [kind, path] = run.walk[index];
        const bytes = encoder.encode(path).subarray(0, capacity - 1);
        const target = new Uint8Array(run.memory.buffer, into, bytes.length + 1);
        target.set(bytes);
        target[bytes.length] = 0;
        return kind;
      },
      console(stream, at, length) {
        const piece = text(at, length);
        run.transcript += piece;
        if (stream === 1) {
          run.err += piece;
        } else {
          run.out += piece;
        }
      },
      answer(kind, flags, position, value, name, length) {
        run.answer = { kind, flags, position, value, name: text(name, length) };
      },
      exit(status) {
        throw new ProgramExit(status);
      },
    },
  };
}

// Puts the words into the module, each ended by a NUL.
function placeWords(exports, memory, words) {
  const encoder = new TextEncoder();
  const room = exports.kalstern_words_capacity();
  const place = new Uint8Array(memory.buffer, exports.kalstern_words(), room);
  let used = 0;
  for (const word of words) {
    const bytes = encoder.encode(word);
    if (used + bytes.length + 1 > room) {
      break;
    }
    place.set(bytes, used);
    place[used + bytes.length] = 0;
    used += bytes.length + 1;
  }
}

// Runs main, resuming it after each pause once its slice has come; its
// status.
async function runToEnd(run, count) {
  const exports = run.instance.exports;
  try {
    for (;;) {
      const status = exports.kalstern_run(count);
      if (exports.asyncify_get_state() !== unwinding) {
        return status;
      }
      exports.asyncify_stop_unwind();
      run.slice = await run.pending;
      exports.asyncify_start_rewind(run.pauseRoom);
    }
  } catch (error) {
    if (!(error instanceof ProgramExit)) {
      throw error;
    }
    return error.status;
  }
}

// One run of the program: `files` are the names and sizes of the files it
// may open, `walk` the entries of the chosen folder for a survey.
async function run(message, ask) {
  const state = {
    files: message.files,
    handles: new Map(message.files.map((file, handle) => [file.path ?? file.name, handle])),
    walk: message.walk ?? [],
    writes: [],
    slice: null,
    readsHere: true,
    pending: null,
    ask,
    transcript: "",
    out: "",
    err: "",
    answer: null,
  };
  // A new instance for every run: the program starts from a clean slate,
  // as a process does.
  state.instance = new WebAssembly.Instance(compiled, imports(state));
  const exports = state.instance.exports;
  state.memory = exports.memory;
  state.pauseRoom = exports.kalstern_pause_room();
  state.pauseCapacity = exports.kalstern_pause_capacity();
  placeWords(exports, state.memory, message.words);
  const status = await runToEnd(state, message.words.length);
  return {
    status,
    out: state.out,
    err: state.err,
    transcript: state.transcript,
    writes: state.writes,
    answer: state.answer,
    memory: state.memory.buffer.byteLength,
  };
}

// The slices the page has sent, by the number of the request.
const asked = new Map();
let requests = 0;

function askPage(id, need) {
  const request = ++requests;
  postMessage({ type: "need", id, request, need });
  return new Promise((resolve) => asked.set(request, resolve));
}

// The page's messages, each with its type: the module, a run, or a slice
// the worker asked for.
onmessage = async (event) => {
  const message = event.data;
  if (message.type === "module") {
    compiled = new WebAssembly.Module(message.module);
    sliceSize = message.sliceSize;
  } else if (message.type === "slice") {
    const resolve = asked.get(message.request);
    asked.delete(message.request);
    resolve?.(message.slice);
  } else if (message.type === "run") {
    try {
      const ended = await run(message, (need) => askPage(message.id, need));
      postMessage({ type: "ended", id: message.id, ...ended });
    } catch (error) {
      postMessage({ type: "failed", id: message.id, failure: String(error) });
    }
  }
};
