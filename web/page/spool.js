// SPDX-License-Identifier: BSD-2-Clause
//
// Where results wait to be downloaded: files of the origin-private file system, written by the
// worker through synchronous access handles (far quicker than building a Blob, and no memory held
// whatever their size), in a folder per open page. A page holds a lock named after its folder
// while it is open, so that a page opened later can tell the folders of closed pages, and remove
// them with what they held.

const FOLDER = 'zqr-results';
const LOCK_PREFIX = 'zqr-results/';

/** Whether this browser has what the worker needs to write results into such files. */
export function spoolSupported() {
    return typeof navigator.storage?.getDirectory === 'function' &&
           typeof self.FileSystemFileHandle?.prototype.createSyncAccessHandle === 'function';
}

/**
 * In the page: names its folder, holds the lock for it while the page is open, and removes the
 * folders of pages that are closed. Resolves to the folder's name.
 */
export async function claimSession() {
    const session = crypto.randomUUID();
    if (!navigator.locks || typeof navigator.storage?.getDirectory !== 'function') {
        return session;
    }
    await new Promise((held) => {
        navigator.locks.request(LOCK_PREFIX + session, () => {
            held();
            return new Promise(() => {});  // released when the page goes
        });
    });
    try {
        const root = await navigator.storage.getDirectory();
        const folder = await root.getDirectoryHandle(FOLDER, {create: true});
        const names = [];
        for await (const name of folder.keys()) {
            names.push(name);
        }
        for (const name of names) {
            await navigator.locks.request(LOCK_PREFIX + name, {ifAvailable: true}, async (lock) => {
                if (lock) {
                    await folder.removeEntry(name, {recursive: true});
                }
            });
        }
    } catch {
        // Storage that cannot be listed or cleaned takes nothing from this page's work.
    }
    return session;
}

/** In the page: removes the results of its previous run, which nothing links to any more. */
export async function emptySpool(session) {
    try {
        const folder = await (await (await navigator.storage.getDirectory())
            .getDirectoryHandle(FOLDER)).getDirectoryHandle(session);
        const names = [];
        for await (const name of folder.keys()) {
            names.push(name);
        }
        for (const name of names) {
            await folder.removeEntry(name).catch(() => {});
        }
    } catch {
        // No folder yet, or no such storage: nothing to remove.
    }
}

/** In the worker: the page's folder. */
export async function openSpool(session) {
    const root = await navigator.storage.getDirectory();
    return (await root.getDirectoryHandle(FOLDER, {create: true}))
        .getDirectoryHandle(session, {create: true});
}
