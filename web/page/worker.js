// SPDX-License-Identifier: BSD-2-Clause
//
// The page's work, off its thread. This worker reads each file in chunks of 3 or 4 MiB and writes
// each result as it goes (sinks.js): into a file the user picked, or to be downloaded, spooled into
// the browser's own storage (spool.js) or, where it has none, kept in memory. The cipher runs in
// workers of its own (cipher_worker.js), so that reading and writing go on while they work: one or
// two, as the page says in this script's address (?ciphers=), each taking chunks in turn. The
// buffers go round: two being read into (one waits, full, while the cipher is busy), one with each
// cipher worker, one being written from; 16 MiB of them in all, at most. With 32 MiB
// they sped nothing up that could be measured on a busy 2-core machine, and the page's memory
// rose by as much (bench/web_memory.mjs).
//
// Messages in:  {type: 'run', mode, level, keyBytes, session, files: [{index, file, name,
//               target}]}, session the page's spool folder or null to use none (results kept
//               in memory, picked files written straight), target null or {handle, directory,
//               created}; {type: 'cancel'}.
// Messages out: {type: 'ready', spool}, {type: 'fatal', message}, {type: 'progress', index, done},
//               {type: 'saved', index, blob}, {type: 'failed', index, message},
//               {type: 'finished', cancelled}; blob is null for a result written into a picked
//               file.
import {fileSink, Failure, memorySink, spoolSink} from './sinks.js';
import {openSpool, spoolSupported} from './spool.js';

const CIPHER_WORKERS =
    Math.min(Math.max(Number(new URL(self.location.href).searchParams.get('ciphers')) || 1, 1), 2);
const READS_AHEAD = 2;
const CHUNKS_WITH_CIPHER = CIPHER_WORKERS;
const BUFFERS = READS_AHEAD + CHUNKS_WITH_CIPHER + 1;
const CHUNK_BYTES = Math.floor(16 / BUFFERS) << 20;
const PROGRESS_INTERVAL_MS = 100;

class Cancelled extends Error {}

let cancelled = false;
let running = false;
const cipher = cipherPool(CIPHER_WORKERS);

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

cipher.ready.then(() => self.postMessage({type: 'ready', spool: spoolSupported()}),
                  (error) => self.postMessage({type: 'fatal', message: error.message}));

// Cipher workers: a message for all of them (the key, a wipe) answered once all have answered;
// chunks handed to each in turn.
function cipherPool(count) {
    const workers = Array.from({length: count}, cipherWorker);
    let turn = 0;
    return {
        ready: Promise.all(workers.map((worker) => worker.ready)),
        all(message, keyBytes) {
            return Promise.all(workers.map((worker) => {
                const copy = keyBytes && Uint8Array.from(keyBytes);
                return worker.request(copy ? {...message, keyBytes: copy} : message,
                                      copy ? [copy.buffer] : []);
            }));
        },
        crypt(mode, blocks) {
            const worker = workers[turn];
            turn = (turn + 1) % workers.length;
            return worker.request({type: 'crypt', mode, buffer: blocks.buffer, length: blocks.length},
                                  [blocks.buffer]);
        },
    };
}

// The cipher's worker, as requests answered in the order made.
function cipherWorker() {
    const worker = new Worker('./cipher_worker.js', {type: 'module'});
    const waiting = [];
    let stopped = null;
    const ready = new Promise((resolve, reject) => waiting.push({resolve, reject}));
    worker.onmessage = ({data}) => {
        const {resolve, reject} = waiting.shift();
        if (data.type === 'failed') {
            reject(Object.assign(new Error(data.message), {memory: data.memory}));
        } else {
            resolve(data);
        }
    };
    worker.onerror = (event) => {
        event.preventDefault();
        stopped = new Error(`the cipher's worker stopped: ${event.message || 'no reason given'}`);
        for (const {reject} of waiting.splice(0)) {
            reject(stopped);
        }
    };
    return {
        ready,
        request(message, transfer = []) {
            return new Promise((resolve, reject) => {
                if (stopped) {
                    reject(stopped);
                    return;
                }
                waiting.push({resolve, reject});
                worker.postMessage(message, transfer);
            });
        },
    };
}

async function run(job) {
    try {
        // Each worker gets a copy, handed over; this one is wiped below.
        await cipher.all({type: 'key', level: job.level}, job.keyBytes);
    } catch (error) {
        const message = error.memory ? `Out of memory for a level-${job.level} key` :
                                       `The key cannot be used: ${error.message}`;
        for (const {index} of job.files) {
            self.postMessage({type: 'failed', index, message});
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
                const size = Math.ceil(entry.file.size / 8) * 8;
                const sink = entry.target ? await fileSink(entry, spool) :
                             spool ? await spoolSink(spool, entry, size) : memorySink();
                const blob = await crypt(job.mode, entry.file, sink,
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
        await cipher.all({type: 'wipe'}).catch(() => {});
    }
    self.postMessage({type: 'finished', cancelled});
}

function failureMessage(error, entry) {
    if (error instanceof Failure) {
        return error.message;
    }
    if (error instanceof RangeError || error?.memory) {
        return 'Out of memory';
    }
    return `Failed on ${entry.file.name}: ${error?.message ?? error}`;
}

// Encrypts or decrypts one file into the sink; resolves to what the sink's close() gives.
async function crypt(mode, file, sink, report) {
    const free = Array.from({length: BUFFERS}, () => new ArrayBuffer(CHUNK_BYTES));
    const source = fileReader(file);
    const reads = [];  // in flight, in the file's order
    const withCipher = [];  // the cipher's answers, in order, each with its source length
    let writing = null;  // {promise, buffer}
    let offset = 0;  // of the next chunk to read
    const readAhead = () => {
        while (reads.length < READS_AHEAD && offset < file.size && free.length > 0) {
            const read = source.read(free.pop());
            read.catch(() => {});  // seen where it is awaited, if it is
            reads.push(read);
            offset += CHUNK_BYTES;
        }
    };
    try {
        // Hands read chunks to the cipher while it has room for them.
        const feedCipher = async () => {
            while (reads.length > 0 && withCipher.length < CHUNKS_WITH_CIPHER) {
                const chunk = await reads.shift();
                if (cancelled) {
                    throw new Cancelled();
                }
                const length = chunk.length;
                // Handing the buffer over empties every view of it here.
                withCipher.push({answer: cipher.crypt(mode, padded(chunk)), length});
                readAhead();
            }
        };
        readAhead();
        let reported = 0;
        for (let done = 0; done < file.size;) {
            await feedCipher();
            const {answer, length} = withCipher.shift();
            const {buffer, length: blocksLength} = await answer;
            // The next chunk goes to the cipher before this one is written: a write into the
            // spool holds this thread until it is done, and the cipher would wait meanwhile.
            await feedCipher();
            if (writing) {
                await writing.promise;
                free.push(writing.buffer);
                readAhead();
            }
            writing = {promise: sink.write(new Uint8Array(buffer, 0, blocksLength)), buffer};
            done += length;
            const now = performance.now();
            if (now - reported >= PROGRESS_INTERVAL_MS || done === file.size) {
                reported = now;
                report(done);
            }
        }
        await writing?.promise;
        if (cancelled) {
            throw new Cancelled();
        }
        return await sink.close();
    } catch (error) {
        // Nothing may still be using a buffer or the sink when it is discarded.
        source.cancel();
        await Promise.allSettled([...reads, writing?.promise,
                                  ...withCipher.map(({answer}) => answer)]);
        await sink.abort();
        throw error;
    }
}

const byteStreams = (() => {
    try {
        new Blob().stream().getReader({mode: 'byob'}).releaseLock();
        return true;
    } catch {
        return false;
    }
})();

// Reads the file from its start, each read() filling the buffer it is given (the last one with
// what is left) and resolving to a view of the bytes, at the start of the buffer or of the one it
// became. Reads may be asked for before the last one is done; they are served in order. Where the
// browser has byte streams, the whole file goes through one stream, which fills the buffers
// itself: a stream for each chunk costs the browser several times the work per byte (a fresh
// reader of the file each time). Elsewhere each chunk is a copy of a slice.
function fileReader(file) {
    let reader = null;
    let offset = 0;  // of the next read asked for
    let last = Promise.resolve();
    const fill = async (buffer, expected) => {
        let filled = 0;
        reader ??= file.stream().getReader({mode: 'byob'});
        while (filled < expected) {
            const {done, value} = await reader.read(new Uint8Array(buffer, filled,
                                                                   expected - filled));
            if (value) {
                buffer = value.buffer;  // the same memory, handed back
            }
            if (done) {
                break;
            }
            filled += value.length;
        }
        return {buffer, filled};
    };
    const copy = async (buffer, at, expected) => {
        const bytes = new Uint8Array(await file.slice(at, at + expected).arrayBuffer());
        new Uint8Array(buffer).set(bytes);
        return {buffer, filled: bytes.length};
    };
    const readOne = async (buffer, at, expected) => {
        let result;
        try {
            result = byteStreams ? await fill(buffer, expected) : await copy(buffer, at, expected);
        } catch (error) {
            if (error instanceof RangeError) {
                throw error;
            }
            // A stream's error does not say why; a read of a slice does.
            const reason = await file.slice(0, 1).arrayBuffer().then(() => error, (probe) => probe);
            throw new Failure(reason?.name === 'NotFoundError' ?
                              `File not found: ${file.name}` : `Cannot read file: ${file.name}`);
        }
        if (result.filled !== expected) {
            throw new Failure(`Cannot read file: ${file.name}`);  // shorter than it was
        }
        return new Uint8Array(result.buffer, 0, result.filled);
    };
    return {
        read(buffer) {
            const at = offset;
            const expected = Math.min(buffer.byteLength, file.size - at);
            offset += expected;
            const read = last.then(() => readOne(buffer, at, expected));
            last = read.catch(() => {});
            return read;
        },
        // Ends the stream early (a failure, a cancel); reads still asked for fail.
        cancel() {
            reader?.cancel().catch(() => {});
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
