// SPDX-License-Identifier: BSD-2-Clause
//
// The page's work, off its thread: each file read in chunks, encrypted or decrypted, and written
// to its result as it goes, either in memory (a Blob, offered as a download) or into a file the
// user picked (File System Access). A few chunks at a time are held, whatever the size of a file.
//
// Messages in:  {type: 'run', mode, level, keyBytes, files: [{index, file, name, target}]}, target
//               null or {handle, directory, created}; {type: 'cancel'}. Messages out name each
//               file by its index.
// Messages out: {type: 'ready'}, {type: 'fatal', message}, {type: 'progress', index, done},
//               {type: 'saved', index, blob?}, {type: 'failed', index, message},
//               {type: 'finished', cancelled}.

import {removeCreated} from './targets.js';

// The cipher loads after this script has set itself up, so that no message is missed meanwhile.
const cipher = import('./ice.js');
let cancelled = false;
let running = false;

const CHUNK_BYTES = 4 << 20;
const PROGRESS_INTERVAL_MS = 100;

class Cancelled extends Error {}

// A failure with the message the user reads, the tools' where they have one.
class Failure extends Error {}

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

cipher.then(() => self.postMessage({type: 'ready'}),
            (error) => self.postMessage({type: 'fatal', message: error.message}));

async function run(job) {
    let key = null;
    try {
        const {IceKey} = await cipher;
        key = new IceKey(job.level, job.keyBytes);
    } catch (error) {
        job.keyBytes.fill(0);
        for (const {index} of job.files) {
            self.postMessage({type: 'failed', index, message: keyFailure(error, job.level)});
        }
        self.postMessage({type: 'finished', cancelled: false});
        return;
    }
    job.keyBytes.fill(0);
    try {
        for (const entry of job.files) {
            if (cancelled) {
                break;
            }
            const {index} = entry;
            try {
                const blob = await crypt(key, job.mode, entry, (done) =>
                    self.postMessage({type: 'progress', index, done}));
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
    if (error?.name === 'QuotaExceededError') {
        return `Cannot write file: ${entry.name}`;
    }
    if (error instanceof RangeError) {
        return 'Out of memory';
    }
    return `Failed on ${entry.file.name}: ${error?.message ?? error}`;
}

// Encrypts or decrypts one file into its target; resolves to the result's Blob when it was kept
// in memory, to null when it went to a file.
async function crypt(key, mode, entry, report) {
    const {file} = entry;
    const size = file.size;
    if (mode === 'decrypt' && size % 8 !== 0) {
        throw new Failure(`Not an encrypted file: ${file.name}`);
    }
    const sink = entry.target ? await fileSink(entry) : memorySink();
    try {
        let reported = 0;
        let next = size > 0 ? readChunk(file, 0) : null;
        for (let offset = 0; offset < size;) {
            const chunk = await next;
            offset += chunk.length;
            next = offset < size ? readChunk(file, offset) : null;
            if (cancelled) {
                throw new Cancelled();
            }
            const blocks = padded(chunk);
            if (mode === 'encrypt') {
                key.encrypt(blocks);
            } else {
                key.decrypt(blocks);
            }
            await sink.write(blocks);
            const now = performance.now();
            if (now - reported >= PROGRESS_INTERVAL_MS || offset === size) {
                reported = now;
                report(offset);
            }
        }
        if (cancelled) {
            throw new Cancelled();
        }
        return await sink.close();
    } catch (error) {
        await sink.abort();
        throw error;
    }
}

async function readChunk(file, offset) {
    try {
        return new Uint8Array(await file.slice(offset, offset + CHUNK_BYTES).arrayBuffer());
    } catch (error) {
        if (error instanceof RangeError) {
            throw error;
        }
        throw new Failure(error?.name === 'NotFoundError' ? `File not found: ${file.name}` :
                                                            `Cannot read file: ${file.name}`);
    }
}

// The chunk, or for the last one a copy extended with zero bytes to whole blocks.
function padded(chunk) {
    const rest = chunk.length % 8;
    if (rest === 0) {
        return chunk;
    }
    const blocks = new Uint8Array(chunk.length + 8 - rest);
    blocks.set(chunk);
    return blocks;
}

// The result kept as a Blob of Blobs: each chunk leaves this worker's memory as it is done.
function memorySink() {
    let parts = [];
    return {
        async write(bytes) {
            parts.push(new Blob([bytes]));
        },
        async close() {
            const blob = new Blob(parts, {type: 'application/octet-stream'});
            parts = [];
            return blob;
        },
        async abort() {
            parts = [];
        },
    };
}

// The result written into the picked file. The browser writes into a file of its own beside it
// and puts that in place at close(), so a file that was there stays as it was until the result
// is whole; after a failure or a cancel, a file that this run created is removed again.
async function fileSink(entry) {
    let writable;
    try {
        writable = await entry.target.handle.createWritable();
    } catch {
        await removeCreated(entry.target);
        throw new Failure(`Cannot write file: ${entry.name}`);
    }
    // One write in flight while the next chunk is read and encrypted.
    let pending = Promise.resolve();
    const settle = async (promise) => {
        try {
            await promise;
        } catch {
            throw new Failure(`Cannot write file: ${entry.name}`);
        }
    };
    return {
        async write(bytes) {
            await settle(pending);
            pending = writable.write(bytes);
            pending.catch(() => {});
        },
        async close() {
            await settle(pending);
            await settle(writable.close());
            return null;
        },
        async abort() {
            await pending.catch(() => {});
            await writable.abort().catch(() => {});
            await removeCreated(entry.target);
        },
    };
}
