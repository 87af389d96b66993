// The page's worker: runs the program's own main, compiled to WebAssembly,
// on the words the page sends, reading the chosen file in slices as the
// program asks for them. Nothing is written to the file: what the program
// writes comes back to the page, which makes the changed file from the
// original's slices around it.
"use strict";

let compiled = null;

// The browser reads a file fastest in large slices: the program's reads
// are served from the last slice read, of this many bytes.
const sliceSize = 64 * 1024 * 1024;

// The program ended through its exit call.
class ProgramExit {
  constructor(status) {
    this.status = status;
  }
}

function run(file, words) {
  const reader = new FileReaderSync();
  const decoder = new TextDecoder();
  const encoder = new TextEncoder();
  const writes = [];
  let slice = { start: 0, bytes: new Uint8Array(0) };
  let memory = null;
  let transcript = "";
  let out = "";
  let err = "";
  const text = (at, length) => decoder.decode(new Uint8Array(memory.buffer, at, length));
  const imports = {
    kalstern: {
      read(position, into, count) {
        if (position >= file.size) {
          return 0;
        }
        const wanted = Math.min(count, file.size - position);
        if (position < slice.start || position + wanted > slice.start + slice.bytes.length) {
          // The worker's garbage collector does not run until the program
          // ends, so a slice read is handed to the page once used, where it
          // is collected while the program goes on; a check would otherwise
          // hold hundreds of MiB.
          if (slice.bytes.byteLength > 0) {
            postMessage({ used: true }, [slice.bytes.buffer]);
          }
          slice = { start: position, bytes: new Uint8Array(0) };
          try {
            slice.bytes = new Uint8Array(reader.readAsArrayBuffer(
              file.slice(position, Math.min(file.size, position + Math.max(count, sliceSize)))));
          } catch {
            return 0;
          }
        }
        const from = position - slice.start;
        const bytes = slice.bytes.subarray(from, Math.min(slice.bytes.length, from + count));
        const target = new Uint8Array(memory.buffer, into, bytes.length);
        target.set(bytes);
        // What this run has written, as the file would hold it.
        for (const write of writes) {
          for (let i = 0; i < write.bytes.length; ++i) {
            const at = write.position + i - position;
            if (at >= 0 && at < bytes.length) {
              target[at] = write.bytes[i];
            }
          }
        }
        return bytes.length;
      },
      write(position, bytes, count) {
        writes.push({ position, bytes: new Uint8Array(memory.buffer, bytes, count).slice() });
        return 1;
      },
      open(name, length) {
        if (text(name, length) !== file.name) {
          return 0;
        }
        try {
          reader.readAsArrayBuffer(file.slice(0, 1));
          return 1;
        } catch {
          return 0;
        }
      },
      console(stream, at, length) {
        const piece = text(at, length);
        transcript += piece;
        if (stream === 1) {
          err += piece;
        } else {
          out += piece;
        }
      },
      exit(status) {
        throw new ProgramExit(status);
      },
    },
  };
  // A new instance for every run: the program starts from a clean slate,
  // as a process does.
  const instance = new WebAssembly.Instance(compiled, imports);
  memory = instance.exports.memory;
  const room = instance.exports.kalstern_words_capacity();
  const place = new Uint8Array(memory.buffer, instance.exports.kalstern_words(), room);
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
  let status;
  try {
    status = instance.exports.kalstern_run(words.length);
  } catch (error) {
    if (!(error instanceof ProgramExit)) {
      throw error;
    }
    status = error.status;
  }
  // For tests: how much memory the module had.
  self.kalsternMemory = memory.buffer.byteLength;
  return { status, out, err, transcript, writes };
}

onmessage = (event) => {
  const message = event.data;
  if (message.module) {
    compiled = new WebAssembly.Module(message.module);
    return;
  }
  try {
    postMessage({ id: message.id, ...run(message.file, message.words) });
  } catch (error) {
    postMessage({ id: message.id, failure: String(error) });
  }
};
