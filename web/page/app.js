// SPDX-License-Identifier: BSD-2-Clause
//
// The page: the user's choices, a run handed to the worker (worker.js), its progress, and each
// result offered as a download or written into a file the user picked. The body's data-state says
// where it stands, for scripts that drive it: loading, ready, running, done, failed (a file or
// more failed), cancelled, or broken (the cipher cannot run in this browser).
import {describeKey, readKey, resultName} from './keys.js';
import {claimSession, emptySpool} from './spool.js';
import {pickTargets, removeCreated} from './targets.js';

const element = (id) => document.getElementById(id);
const form = element('form');
const source = element('source');
const drop = element('drop');
const mode = element('mode');
const otherKey = element('other-key');
const level = element('level');
const key = element('key');
const keyHelp = element('key-help');
const stream = element('stream');
const streamHelp = element('stream-help');
const start = element('start');
const cancel = element('cancel');
const progress = element('progress');
const speed = element('speed');
const status = element('status');
const results = element('results');

// A result above this size is written as it goes where the browser can. Where it cannot, a result
// spooled into the browser's storage may be as large as that storage allows; one kept in memory,
// where the worker has no such storage, is refused above it.
const MEMORY_LIMIT = 1 << 30;
const canWriteAsItGoes = typeof self.showSaveFilePicker === 'function' &&
                         typeof self.showDirectoryPicker === 'function';

// ?storage=none leaves the browser's own storage alone, as browsers without it do: results are
// kept in memory, and picked files written straight from the worker. To try that way here.
const spoolWanted = new URLSearchParams(location.search).get('storage') !== 'none';

let worker = null;
let workerReady = false;
let workerSpools = false;
const session = claimSession();
let run = null;  // the run in progress, as startRun makes it
let downloadUrls = [];
// Chromium saves no more than ten downloads that a page starts within about a second, and drops
// the rest without a word; a run of small files finishes them faster than that. So the page
// starts its downloads one at a time, this far apart.
const DOWNLOAD_SPACING_MS = 150;
let downloadsToStart = [];  // links, in the order their results were saved
let startingDownloads = null;  // resolves once every link above has been clicked

setUp();

function setUp() {
    stream.disabled = !canWriteAsItGoes;
    form.addEventListener('submit', (event) => {
        event.preventDefault();
        startRun();
    });
    cancel.addEventListener('click', cancelRun);
    document.addEventListener('keydown', (event) => {
        if (event.key === 'Escape' && run) {
            cancelRun();
        }
    });
    source.addEventListener('change', describeChoice);
    for (const field of [level, key]) {
        field.addEventListener('input', explainKey);
    }
    explainKey();
    setUpDropping();
    startWorker();
    if ('serviceWorker' in navigator && self.isSecureContext) {
        // Offline use is a convenience: the page works the same without it.
        navigator.serviceWorker.register('./sw.js').catch(() => {});
    }
    say('Choose one or more files, then press Start.');
}

function startWorker() {
    // A cipher worker per processor core but one, which reading and writing keep busy; two at
    // most, since each costs memory and the reading and writing keep up with no more.
    const ciphers = Math.min(Math.max((navigator.hardwareConcurrency || 2) - 1, 1), 2);
    worker = new Worker(`./worker.js?ciphers=${ciphers}`, {type: 'module'});
    workerReady = false;
    worker.onmessage = (event) => onWorkerMessage(event.data);
    worker.onerror = (event) => {
        event.preventDefault();
        fatal(`The page's worker stopped: ${event.message || 'no reason given'}.`);
    };
}

function fatal(message) {
    workerReady = false;
    if (run) {
        finishRun(false, message);
    }
    start.disabled = true;
    say(message, 'error');
    setState('broken');
}

function setState(state) {
    document.body.dataset.state = state;
}

function setUpDropping() {
    const over = (event) => {
        if ([...event.dataTransfer.types].includes('Files')) {
            event.preventDefault();
            event.dataTransfer.dropEffect = run ? 'none' : 'copy';
            drop.classList.add('over');
        }
    };
    document.addEventListener('dragenter', over);
    document.addEventListener('dragover', over);
    document.addEventListener('dragleave', (event) => {
        if (event.relatedTarget === null) {
            drop.classList.remove('over');
        }
    });
    document.addEventListener('drop', (event) => {
        event.preventDefault();
        drop.classList.remove('over');
        if (!run && event.dataTransfer.files.length > 0) {
            source.files = event.dataTransfer.files;
            describeChoice();
        }
    });
}

function describeChoice() {
    const files = [...source.files];
    if (files.length === 0) {
        say('Choose one or more files, then press Start.');
        return;
    }
    const total = files.reduce((sum, file) => sum + file.size, 0);
    const what = files.length === 1 ? files[0].name : `${files.length} files`;
    say(`${what}, ${formatBytes(total)}: choose Encrypt or Decrypt, then press Start.`);
}

// Where this browser cannot write into a file the user picks, what it does instead.
function explainStorage() {
    if (canWriteAsItGoes) {
        return;
    }
    streamHelp.textContent = workerSpools
        ? 'This browser cannot write into a file as it goes: each result waits in its own ' +
          'storage until it is downloaded, as large as that storage allows.'
        : 'This browser cannot write into a file as it goes: it keeps each result in memory ' +
          `until it is downloaded, up to ${formatBytes(MEMORY_LIMIT)} per file. Chrome, Edge ` +
          'and Opera can write larger ones.';
}

function explainKey() {
    const read = readKey(level.value, key.value);
    keyHelp.textContent = describeKey(level.value, key.value);
    level.setAttribute('aria-invalid', String(!read.ok && read.field === 'level'));
    key.setAttribute('aria-invalid', String(!read.ok && read.field === 'key'));
    keyHelp.classList.toggle('error', !read.ok);
    if (read.ok) {
        read.bytes.fill(0);
    }
}

function onWorkerMessage(message) {
    switch (message.type) {
        case 'ready':
            workerReady = true;
            workerSpools = message.spool && spoolWanted;
            explainStorage();
            start.disabled = Boolean(run);
            if (!run) {
                setState('ready');
            }
            break;
        case 'fatal':
            fatal(`This browser cannot run the cipher: ${message.message}`);
            break;
        case 'progress':
            showProgress(message.index, message.done);
            break;
        case 'saved':
            showProgress(message.index, run.sizes[message.index]);
            saved(message.index, message.blob);
            break;
        case 'failed':
            failed(message.index, message.message);
            break;
        case 'finished':
            finishRun(message.cancelled);
            break;
    }
}

// Checks everything that can be checked before any work, asks where to write the results that go
// to files (which must happen at once, while the click still counts as the user's), and hands the
// rest to the worker.
async function startRun() {
    if (run || !workerReady) {
        return;
    }
    // From here on until the end of this start, the state says running, never the last run's.
    setState('running');
    // Not awaited yet: a picker below must be asked before this click's turn ends.
    const cleared = clearResults();
    const files = [...source.files];
    if (files.length === 0) {
        say('Choose one or more files first.', 'error');
        setState('failed');
        source.focus();
        return;
    }
    const read = readKey(level.value, key.value);
    if (!read.ok) {
        otherKey.open = true;
        say(read.message, 'error');
        setState('failed');
        (read.field === 'level' ? level : key).focus();
        return;
    }
    const chosenMode = mode.value;
    run = {
        files,
        names: files.map((file) => resultName(file.name, chosenMode)),
        sizes: files.map((file) => file.size),
        done: files.map(() => 0),
        started: performance.now(),
        failures: 0,
        saved: 0,
        mode: chosenMode,
    };
    const jobs = [];
    const toFiles = [];
    files.forEach((file, index) => {
        if (chosenMode === 'decrypt' && file.size % 8 !== 0) {
            failed(index, `Not an encrypted file: ${file.name}`);
        } else if (file.size > MEMORY_LIMIT && !canWriteAsItGoes && !workerSpools) {
            failed(index, `${file.name} is ${formatBytes(file.size)}: this browser can keep a ` +
                          `result of up to ${formatBytes(MEMORY_LIMIT)} to save. Chrome, Edge and ` +
                          `Opera can write larger ones as they go.`);
        } else {
            jobs.push(index);
            if (canWriteAsItGoes && (stream.checked || file.size > MEMORY_LIMIT)) {
                toFiles.push(index);
            }
        }
    });
    if (jobs.length === 0) {
        read.bytes.fill(0);
        await cleared;
        finishRun(false);
        return;
    }
    setRunning(true);
    let targets;
    try {
        targets = await pickTargets(toFiles.map((index) => run.names[index]));
    } catch (error) {
        read.bytes.fill(0);
        const message = error?.name === 'AbortError'
            ? 'No place was chosen to write to: nothing was done.'
            : `Cannot write there: ${error?.message ?? error}`;
        finishRun(false, message);
        return;
    }
    await cleared;
    if (run.cancelling) {
        read.bytes.fill(0);
        await Promise.all([...targets.values()].map(removeCreated));
        finishRun(true);
        return;
    }
    const entries = jobs.map((index) => ({
        index,
        file: files[index],
        name: run.names[index],
        target: targets.get(run.names[index]) ?? null,
    }));
    run.jobs = jobs;
    run.started = performance.now();  // after any picker, which took the user's time
    say(`${chosenMode === 'encrypt' ? 'Encrypting' : 'Decrypting'} ${files[jobs[0]].name}…`);
    worker.postMessage({
        type: 'run',
        mode: chosenMode,
        level: read.level,
        keyBytes: read.bytes,
        session: workerSpools ? await session : null,
        files: entries,
    });
    read.bytes.fill(0);
}

function cancelRun() {
    if (!run || run.cancelling) {
        return;
    }
    run.cancelling = true;
    cancel.disabled = true;
    say('Cancelling…');
    worker.postMessage({type: 'cancel'});
}

function setRunning(running) {
    start.disabled = running || !workerReady;
    cancel.disabled = !running;
    for (const field of [source, mode, level, key, stream]) {
        field.disabled = running || (field === stream && !canWriteAsItGoes);
    }
    if (running) {
        setState('running');
        progress.value = 0;
        speed.textContent = '';
        cancel.focus();
    }
}

function showProgress(index, done) {
    run.done[index] = done;
    const total = run.sizes.reduce((sum, size, i) => sum + (run.jobs?.includes(i) ? size : 0), 0);
    const doneTotal = run.done.reduce((sum, bytes) => sum + bytes, 0);
    progress.value = total === 0 ? 1 : doneTotal / total;
    const seconds = (performance.now() - run.started) / 1000;
    const percent = Math.floor(100 * progress.value);
    // A speed needs a while to mean anything.
    const parts = [`${percent} %`, `${formatBytes(doneTotal)} of ${formatBytes(total)}`];
    if (seconds >= 0.5 && doneTotal > 0) {
        parts.push(`${formatBytes(doneTotal / seconds)}/s`);
    }
    speed.textContent = parts.join(' · ');
    if (!run.cancelling) {
        const verb = run.mode === 'encrypt' ? 'Encrypting' : 'Decrypting';
        const count = run.jobs.length > 1
            ? ` (${run.jobs.indexOf(index) + 1} of ${run.jobs.length})` : '';
        say(`${verb} ${run.files[index].name}${count}…`);
    }
}

function saved(index, blob) {
    run.saved += 1;
    const item = resultItem(index);
    const size = formatBytes(blob ? blob.size : paddedSize(run.sizes[index]));
    if (blob) {
        const url = URL.createObjectURL(blob);
        downloadUrls.push(url);
        const link = document.createElement('a');
        link.href = url;
        link.download = run.names[index];
        link.textContent = run.names[index];
        item.append(' → ', link, ` (${size}, downloaded)`);
        startDownload(link);
    } else {
        item.append(` → ${run.names[index]} (${size}, written to the file picked)`);
    }
}

function failed(index, message) {
    run.failures += 1;
    const item = resultItem(index, message.includes(run.files[index].name) ? null : ': ');
    item.classList.add('error');
    item.append(message);
    run.lastFailure = message;
}

// A result's line, starting with its source's name unless the message already holds it.
function resultItem(index, separator = '') {
    const item = document.createElement('li');
    if (separator !== null) {
        const name = document.createElement('strong');
        name.textContent = run.files[index].name;
        item.append(name, separator);
    }
    results.append(item);
    return item;
}

function paddedSize(size) {
    return Math.ceil(size / 8) * 8;
}

function finishRun(cancelled, message) {
    const finished = run;
    run = null;
    setRunning(false);
    setState(cancelled ? 'cancelled' : message || finished.failures > 0 ? 'failed' : 'done');
    if (message) {
        say(message, 'error');
    } else if (cancelled) {
        progress.value = 0;
        speed.textContent = '';
        const unsaved = finished.files.length - finished.saved - finished.failures;
        say(`Cancelled: ${unsaved === 1 ? 'the file in progress was' : `${unsaved} files were`} ` +
            'not saved.', 'error');
    } else if (finished.failures === 0) {
        progress.value = 1;
        const verb = finished.mode === 'encrypt' ? 'encrypted' : 'decrypted';
        say(`Done: ${finished.saved === 1 ? 'the file was' : `${finished.saved} files were`} ` +
            `${verb}.`);
    } else if (finished.files.length === 1) {
        // The one file's line would say the same again.
        results.replaceChildren();
        say(finished.lastFailure, 'error');
    } else {
        say(`${finished.failures} of ${finished.files.length} files failed; ` +
            `${finished.saved} saved. See each below.`, 'error');
    }
    start.focus();
}

function startDownload(link) {
    downloadsToStart.push(link);
    startingDownloads ??= (async () => {
        while (downloadsToStart.length > 0) {
            downloadsToStart.shift().click();
            await new Promise((resolve) => setTimeout(resolve, DOWNLOAD_SPACING_MS));
        }
        startingDownloads = null;
    })();
}

// Removes the links to the previous run's results at once, and the results that were spooled for
// them once the downloads of that run have all started.
async function clearResults() {
    const urls = downloadUrls;
    downloadUrls = [];
    results.replaceChildren();
    progress.value = 0;
    speed.textContent = '';
    await startingDownloads;
    for (const url of urls) {
        URL.revokeObjectURL(url);
    }
    await emptySpool(await session);
}

function say(text, kind = 'info') {
    status.textContent = text;
    status.classList.toggle('error', kind === 'error');
}

function formatBytes(bytes) {
    const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
    let value = bytes;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
        value /= 1024;
        unit += 1;
    }
    if (unit === 0) {
        return `${Math.round(value)} ${Math.round(value) === 1 ? 'byte' : 'bytes'}`;
    }
    return `${value.toFixed(1)} ${units[unit]}`;
}
