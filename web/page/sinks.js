// SPDX-License-Identifier: BSD-2-Clause
//
// Where the worker writes a result as it goes: {write(bytes), close(), abort()}. write resolves
// once the bytes may be changed again, close to the result as a Blob to download, or to null when
// it went into a file the user picked.
// Nothing is left behind by abort(): no spooled file, no part of a new picked file, and a picked
// file that was there before is as it was.
import {removeCreated} from './targets.js';

// A failure with the message the user reads, the tools' where they have one.
export class Failure extends Error {}

/**
 * Into a file of the page's spool folder (spool.js), through a synchronous access handle, made
 * `size` bytes long at once (one grant of storage instead of many). It is not flushed to disk: it
 * is read back while the browser runs, and never needed after.
 */
export async function spoolSink(folder, entry, size) {
    const fileName = `${entry.index}-${entry.name}`;
    let handle;
    let access;
    try {
        handle = await folder.getFileHandle(fileName, {create: true});
        access = await handle.createSyncAccessHandle();
        access.truncate(size);
    } catch (error) {
        access?.close();
        await folder.removeEntry(fileName).catch(() => {});
        throw storageFailure(error, entry);
    }
    let at = 0;
    const release = () => {
        try {
            access.close();
        } catch {
            // Closed already.
        }
    };
    return {
        async write(bytes) {
            try {
                for (let done = 0; done < bytes.length;) {
                    done += wrote(access.write(bytes.subarray(done), {at: at + done}));
                }
            } catch (error) {
                throw storageFailure(error, entry);
            }
            at += bytes.length;
        },
        async close() {
            release();
            if (at !== size) {
                throw new Failure(`Cannot write file: ${entry.name}`);
            }
            return handle.getFile();
        },
        async abort() {
            release();
            await folder.removeEntry(fileName).catch(() => {});
        },
    };
}

// A write that makes no progress is out of room.
function wrote(count) {
    if (count === 0) {
        throw new DOMException('nothing was written', 'QuotaExceededError');
    }
    return count;
}

function storageFailure(error, entry) {
    if (error instanceof Failure) {
        return error;
    }
    return new Failure(error?.name === 'QuotaExceededError'
        ? `Not enough room in the browser's storage for ${entry.name}`
        : `Cannot write file: ${entry.name}`);
}

/** In memory, as a Blob of Blobs: each chunk leaves the worker's memory as it is done. */
export function memorySink() {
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

/**
 * Into the file the user picked. The browser writes into a file of its own beside it and puts
 * that in place at close(), so a file that was there stays as it was until the result is whole.
 *
 * The browser takes bytes for such a file slowly, a few times slower than it reads or encrypts,
 * but whole files quickly. So where the page has a spool folder, the result goes through two
 * segment files there, in turns: while the browser copies one into the picked file, the worker
 * writes the next.
 */
export async function fileSink(entry, spool) {
    let writable;
    try {
        writable = await entry.target.handle.createWritable();
    } catch {
        await removeCreated(entry.target);
        throw new Failure(`Cannot write file: ${entry.name}`);
    }
    const settle = async (promise) => {
        try {
            return await promise;
        } catch (error) {
            throw error instanceof Failure ? error : new Failure(`Cannot write file: ${entry.name}`);
        }
    };
    const segments = spool ? segmentWriter(spool, entry, writable) : null;
    let pending = Promise.resolve();
    return {
        // Resolves once the bytes may be changed again; the caller reads and encrypts the next
        // chunk meanwhile.
        write(bytes) {
            pending = segments ? segments.write(bytes) : writable.write(bytes);
            return settle(pending);
        },
        async close() {
            if (segments) {
                await settle(segments.finish());
            }
            await settle(writable.close());
            return null;
        },
        async abort() {
            await pending.catch(() => {});
            await segments?.discard();
            await writable.abort().catch(() => {});
            await removeCreated(entry.target);
        },
    };
}

const SEGMENT_BYTES = 64 << 20;

// Writes bytes into two segment files in turns, each handed whole to `writable` once full. Like the
// spool's files, they are read back at once and not flushed.
function segmentWriter(spool, entry, writable) {
    const names = [0, 1].map((part) => `${entry.index}-${entry.name}.part${part}`);
    const copies = [Promise.resolve(), Promise.resolve()];
    let turn = 0;
    let open = null;  // {handle, access, size}

    const start = async () => {
        // Its last copy must be done before the segment is written again.
        await copies[turn].catch(() => {
            throw new Failure(`Cannot write file: ${entry.name}`);
        });
        const handle = await spool.getFileHandle(names[turn], {create: true});
        const access = await handle.createSyncAccessHandle();
        access.truncate(0);
        open = {handle, access, size: 0};
    };
    const handOver = async () => {
        const {handle, access} = open;
        open = null;
        access.close();
        const segment = await handle.getFile();
        copies[turn] = copies[1 - turn].then(() => writable.write(segment));
        copies[turn].catch(() => {});  // seen when the segment is next needed, or at the end
        turn = 1 - turn;
    };
    return {
        async write(bytes) {
            try {
                for (let done = 0; done < bytes.length;) {
                    if (!open) {
                        await start();
                    }
                    const room = Math.min(bytes.length - done, SEGMENT_BYTES - open.size);
                    const written = wrote(open.access.write(bytes.subarray(done, done + room),
                                                            {at: open.size}));
                    open.size += written;
                    done += written;
                    if (open.size === SEGMENT_BYTES) {
                        await handOver();
                    }
                }
            } catch (error) {
                throw storageFailure(error, entry);
            }
        },
        async finish() {
            try {
                if (open) {
                    await handOver();
                }
            } catch (error) {
                throw storageFailure(error, entry);
            }
            await Promise.all(copies);
            await this.discard();
        },
        async discard() {
            try {
                open?.access.close();
            } catch {
                // Closed already.
            }
            open = null;
            await Promise.allSettled(copies);
            for (const name of names) {
                await spool.removeEntry(name).catch(() => {});
            }
        },
    };
}
