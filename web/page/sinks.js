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

/** Into a file of the page's spool folder (spool.js), through a synchronous access handle. */
export async function spoolSink(folder, entry) {
    const fileName = `${entry.index}-${entry.name}`;
    let handle;
    let access;
    try {
        handle = await folder.getFileHandle(fileName, {create: true});
        access = await handle.createSyncAccessHandle();
        access.truncate(0);
    } catch (error) {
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
                    done += access.write(bytes.subarray(done), {at: at + done});
                }
            } catch (error) {
                throw storageFailure(error, entry);
            }
            at += bytes.length;
        },
        async close() {
            try {
                access.flush();
            } catch (error) {
                throw storageFailure(error, entry);
            } finally {
                release();
            }
            return handle.getFile();
        },
        async abort() {
            release();
            await folder.removeEntry(fileName).catch(() => {});
        },
    };
}

function storageFailure(error, entry) {
    return new Failure(error?.name === 'QuotaExceededError'
        ? `Not enough room in this browser's storage for ${entry.name}: tick “Write as it goes” ` +
          'to write it straight into a file'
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
 */
export async function fileSink(entry) {
    let writable;
    try {
        writable = await entry.target.handle.createWritable();
    } catch {
        await removeCreated(entry.target);
        throw new Failure(`Cannot write file: ${entry.name}`);
    }
    const settle = async (promise) => {
        try {
            await promise;
        } catch {
            throw new Failure(`Cannot write file: ${entry.name}`);
        }
    };
    let pending = Promise.resolve();
    return {
        // Resolves once the bytes are written; the caller reads and encrypts the next chunk
        // meanwhile.
        write(bytes) {
            pending = writable.write(bytes);
            return settle(pending);
        },
        async close() {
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
