// SPDX-License-Identifier: BSD-2-Clause
//
// The page's work, off its thread: each file read in chunks, a few ahead, encrypted or decrypted,
// and written to its result as it goes (sinks.js): into a file the user picked, or to be
// downloaded, spooled into the browser's own storage (spool.js) or, where it has none, kept in
// memory. A few chunks at a time are held, whatever the size of a file.
//
// Messages in:  {type: 'run', mode, level, keyBytes, session, files: [{index, file, name,
//               target}]}, session the page's spool folder or null to use none (results kept
//               in memory, picked files written straight),
//               target null or {handle, directory, created}; {type: 'cancel'}.
// Messages out: {type: 'ready', spool}, {type: 'fatal', message}, {type: 'progress', index, done},
//               {type: 'saved', index, blob}, {type: 'failed', index, message},
//               {type: 'finished', cancelled}; blob is null for a result written into a picked
//               file.
import {fileSink, Failure, memorySink, spoolSink} from './sinks.js';
import {openSpool, spoolSupported} from './spool.js';

// The cipher loads after this script has set itself up, so that no message is missed meanwhile.
const cipher = import('./ice.js');
let cancelled = false;
let running = false;

// Large chunks, few calls: each read and each write crosses to the browser's process.
const CHUNK_BYTES = 8 << 20;
const PROGRESS_INTERVAL_MS = 100;

class Cancelled extends Error {}

self.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'cancel') {
        cancelled = running;
    } else if (message.type === 'run' && !running) {
        running = true;
        cancelled = false;
        run(message).finally(() => {
            running = false;
        });
    }
};

cipher.then(() => self.postMessage({type: 'ready', spool: spoolSupported()}),
            (error) => self.postMessage({type: 'fatal', message: error.message}));

async function run(job) {
    let key;
    try {
        const {IceKey} = await cipher;
        key = new IceKey(job.level, job.keyBytes);
    } catch (error) {
        for (const {index} of job.files) {
            self.postMessage({type: 'failed', index, message: keyFailure(error, job.level)});
        }
        self.postMessage({type: 'finished', cancelled: false});
        return;
    } finally {
        job.keyBytes.fill(0);
    }
    try {
        const spool = job.session && spoolSupported() ?
                      await openSpool(job.session).catch(() => null) : null;
        for (const entry of job.files) {
            if (cancelled) {
                break;
            }
            const {index} = entry;
            try {
                if (job.mode === 'decrypt' && entry.file.size % 8 !== 0) {
                    throw new Failure(`Not an encrypted file: ${entry.file.name}`);
                }
                const sink = entry.target ? await fileSink(entry, spool) :
                             spool ? await spoolSink(spool, entry) : memorySink();
                const blob = await crypt(key, job.mode, entry.file, sink,
                                         (done) => self.postMessage({type: 'progress', index, done}));
                self.postMessage({type: 'saved', index, blob});
            } catch (error) {
                if (error instanceof Cancelled) {
                    break;
                }
                self.postMessage({type: 'failed', index, message: failureMessage(error, entry)});
            }
        }
    } finally {
        key.wipe();
    }
    self.postMessage({type: 'finished', cancelled});
}

function keyFailure(error, level) {
    return error instanceof RangeError && /memory/.test(error.message)
        ? `Out of memory for a level-${level} key`
        : `The key cannot be used: ${error.message}`;
}

function failureMessage(error, entry) {
    if (error instanceof Failure) {
        return error.message;
    }
    if (error instanceof RangeError) {
        return 'Out of memory';
    }
    return `Failed on ${entry.file.name}: ${error?.message ?? error}`;
}

// Encrypts or decrypts one file into the sink; resolves to what the sink's close() gives. Three
// buffers go round: one being read into, one being encrypted, one being written from.
async function crypt(key, mode, file, sink, report) {
    try {
        const buffers = [0, 1, 2].map(() => new ArrayBuffer(CHUNK_BYTES));
        const reader = chunkReader(file);
        let reading = reader.fill(buffers[0]);
        let writing = Promise.resolve();
        let reported = 0;
        for (let done = 0, slot = 0; done < file.size; slot = (slot + 1) % buffers.length) {
            const chunk = await reading;
            buffers[slot] = chunk.buffer;
            if (chunk.length === 0) {
                throw new Failure(`Cannot read file: ${file.name}`);  // shorter than it was
            }
            done += chunk.length;
            if (done < file.size) {
                // Its last chunk has been written: the write below waited for it.
                const next = (slot + 1) % buffers.length;
                reading = reader.fill(buffers[next]);
                reading.catch(() => {});  // seen where it is awaited, if it is
            }
            if (cancelled) {
                throw new Cancelled();
            }
            const blocks = padded(chunk);
            if (mode === 'encrypt') {
                key.encrypt(blocks);
            } else {
                key.decrypt(blocks);
            }
            await writing;
            writing = sink.write(blocks);
            const now = performance.now();
            if (now - reported >= PROGRESS_INTERVAL_MS || done === file.size) {
                reported = now;
                report(done);
            }
        }
        await writing;
        if (cancelled) {
            throw new Cancelled();
        }
        return await sink.close();
    } catch (error) {
        await sink.abort();
        throw error;
    }
}

// Reads a file chunk by chunk into the buffers it is given, each filled but for the last: through
// a reader that fills them itself where the browser has one (a byte stream), which is several
// times quicker than reading slices, else slice by slice.
function chunkReader(file) {
    let reader = null;
    try {
        reader = file.stream().getReader({mode: 'byob'});
    } catch {
        // No byte stream: slices below.
    }
    let offset = 0;
    // A stream's error does not say why; a read of a slice does.
    const readFailure = async (error) => {
        if (error instanceof RangeError) {
            return error;
        }
        const reason = await file.slice(0, 1).arrayBuffer().then(() => error, (probe) => probe);
        return new Failure(reason?.name === 'NotFoundError' ? `File not found: ${file.name}` :
                                                              `Cannot read file: ${file.name}`);
    };
    return {
        // Resolves to the bytes read, a view at the start of the buffer or of the one it became.
        async fill(buffer) {
            try {
                if (!reader) {
                    const bytes = new Uint8Array(
                        await file.slice(offset, offset + buffer.byteLength).arrayBuffer());
                    new Uint8Array(buffer).set(bytes);
                    offset += bytes.length;
                    return new Uint8Array(buffer, 0, bytes.length);
                }
                let filled = 0;
                while (filled < buffer.byteLength) {
                    const {done, value} = await reader.read(new Uint8Array(buffer, filled));
                    if (value) {
                        buffer = value.buffer;  // the same memory, handed back
                    }
                    if (done) {
                        break;
                    }
                    filled += value.length;
                }
                return new Uint8Array(buffer, 0, filled);
            } catch (error) {
                throw await readFailure(error);
            }
        },
    };
}

// The chunk, the last one extended with zero bytes to whole blocks within its buffer, which holds
// whole blocks.
function padded(chunk) {
    const rest = chunk.length % 8;
    if (rest === 0) {
        return chunk;
    }
    const blocks = new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.length + 8 - rest);
    blocks.fill(0, chunk.length);
    return blocks;
}
