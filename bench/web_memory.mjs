#!/usr/bin/env node
// SPDX-License-Identifier: BSD-2-Clause
//
// The memory the page takes for one file: a 2 GiB file (sparse, so quick to make) encrypted by
// the page in Debian's Chromium (headless), written as it goes into a file of the origin-private
// file system, the stand-in for a file the user picks; then, for comparison, 1 GiB spooled for a
// download. Every Chromium process's resident memory is sampled every 50 ms; printed are the peak
// of their sum and of the process that grew most, above what they held before Start.
// With a number of cores, the page is told it has that many, and starts that many cipher workers
// but one (up to two); otherwise it sees the machine's.
//   bench/web_memory.mjs [wasm build folder] [GiB] [cores]
// Needs the wasm build and npm ci in web/.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {launch, pickerStandIn} from '../web/test/browser.js';
import {serve} from '../web/test/server.js';

const [wasmBuild = 'build/wasm', gibText = '2', coresText] = process.argv.slice(2);
const site = path.resolve(wasmBuild, 'web');
if (!fs.existsSync(path.join(site, 'index.html'))) {
    console.error(`missing ${site}/index.html: build the wasm preset first`);
    process.exit(2);
}
const GIB = 1 << 30;

// The processes of the Chromium that uses `profile`: the browser, whose command line names the
// profile, and everything it started.
function chromiumProcesses(profile) {
    const parents = new Map();
    const roots = [];
    for (const name of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(name)) {
            continue;
        }
        try {
            const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
            parents.set(name, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
            if (fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').includes(profile)) {
                roots.push(name);
            }
        } catch {
            // Gone meanwhile.
        }
    }
    const found = new Set(roots);
    for (let grown = true; grown;) {
        grown = false;
        for (const [pid, parent] of parents) {
            if (found.has(parent) && !found.has(pid)) {
                found.add(pid);
                grown = true;
            }
        }
    }
    return [...found];
}

// The kind of Chromium process: browser, renderer, gpu-process, utility (and which), zygote.
function kind(pid) {
    try {
        // Chromium's children rewrite their command line into one string.
        const command = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
        const type = /--type=(\S+)/.exec(command)?.[1];
        const service = /--utility-sub-type=(\S+)/.exec(command)?.[1].replace(/^.*\./, '');
        return type ? (service ? `${type} ${service}` : type) : 'browser';
    } catch {
        return 'gone';
    }
}

function residentKib(pid) {
    try {
        const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
        return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
    } catch {
        return 0;
    }
}

function sample(profile) {
    const byProcess = new Map(chromiumProcesses(profile).map((pid) => [pid, residentKib(pid)]));
    let total = 0;
    for (const kib of byProcess.values()) {
        total += kib;
    }
    return {total, byProcess};
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zqr-web-memory-'));
const server = await serve(site);
const browser = await launch();
const {page} = browser;
await pickerStandIn(browser.context, coresText ? Number(coresText) : 0);

async function measure(bytes, stream) {
    const source = path.join(work, 'source');
    fs.writeFileSync(source, '');
    fs.truncateSync(source, bytes);
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    await page.setInputFiles('#source', source);
    await page.setChecked('#stream', stream);
    await new Promise((settle) => setTimeout(settle, 500));
    const workers = page.workers().filter((worker) => worker.url().endsWith('/cipher_worker.js'));
    const before = sample(browser.profile);
    let peak = before.total;
    const growth = new Map();
    const kinds = new Map([...before.byProcess.keys()].map((pid) => [pid, kind(pid)]));
    const timer = setInterval(() => {
        const now = sample(browser.profile);
        peak = Math.max(peak, now.total);
        for (const [pid, kib] of now.byProcess) {
            if (!kinds.has(pid)) {
                kinds.set(pid, kind(pid));
            }
            growth.set(pid, Math.max(growth.get(pid) ?? 0, kib - (before.byProcess.get(pid) ?? 0)));
        }
    }, 50);
    const started = Date.now();
    await page.click('#start');
    await page.waitForFunction(() => document.body.dataset.state !== 'running', null,
                               {timeout: 0, polling: 200});
    clearInterval(timer);
    const state = await page.evaluate(() => document.body.dataset.state);
    if (state !== 'done') {
        throw new Error(`the page ended ${state}: ${await page.textContent('#status')}`);
    }
    const seconds = (Date.now() - started) / 1000;
    // Neither result is needed any further.
    await page.evaluate(async () => {
        const root = await navigator.storage.getDirectory();
        for await (const name of root.keys()) {
            await root.removeEntry(name, {recursive: true}).catch(() => {});
        }
    });
    fs.rmSync(source);
    const mib = (kib) => (kib / 1024).toFixed(0);
    const grown = [...growth].filter(([, kib]) => kib >= 1024).sort((a, b) => b[1] - a[1])
        .map(([pid, kib]) => `${kinds.get(pid)} +${mib(kib)}`);
    console.log(`${(bytes / GIB).toFixed(0)} GiB, ${stream ? 'written as it goes' : 'spooled for a download'}, ` +
                `${workers.length} cipher worker(s): ` +
                `${seconds.toFixed(1)} s; all Chromium processes ${mib(before.total)} MiB before, ` +
                `peak ${mib(peak)} MiB (+${mib(peak - before.total)} MiB); peak growth by process ` +
                `(MiB): ${grown.join(', ')}`);
}

try {
    await measure(Number(gibText) * GIB, true);
    await measure(GIB, false);
} finally {
    await browser.close();
    await server.close();
    fs.rmSync(work, {recursive: true, force: true});
}
