// SPDX-License-Identifier: BSD-2-Clause
//
// The files that results are written into as they go (File System Access): picked by the user,
// and removed again when this run made them and did not finish them.

/**
 * Asks where the results that are written as they go end up: a file for one result, a folder
 * for several. Must be called while the user's click still counts. Returns a Map from result
 * name to {handle, directory, created}; created is true for a file that picking made.
 */
export async function pickTargets(names) {
    const targets = new Map();
    if (names.length === 0) {
        return targets;
    }
    if (names.length === 1) {
        const handle = await self.showSaveFilePicker({suggestedName: names[0]});
        // The browser makes the file as it is picked; an empty one is taken as made for this run.
        const created = (await handle.getFile()).size === 0;
        targets.set(names[0], {handle, directory: null, created});
        return targets;
    }
    const directory = await self.showDirectoryPicker({mode: 'readwrite'});
    for (const name of names) {
        let created = false;
        try {
            await directory.getFileHandle(name);
        } catch (error) {
            if (error?.name !== 'NotFoundError') {
                throw error;
            }
            created = true;
        }
        targets.set(name, {handle: await directory.getFileHandle(name, {create: true}),
                           directory, created});
    }
    return targets;
}

/** Removes a target that picking made; one that was there before stays. */
export async function removeCreated({handle, directory, created}) {
    if (!created) {
        return;
    }
    try {
        if (directory) {
            await directory.removeEntry(handle.name);
        } else {
            await handle.remove();
        }
    } catch {
        // Nothing more can be done: the file stays, empty.
    }
}
