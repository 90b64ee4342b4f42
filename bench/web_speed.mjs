#!/usr/bin/env node
// SPDX-License-Identifier: BSD-2-Clause
//
// The browser build's speed against the native portable loop (ICE_SIMD=portable), all measured in
// one sitting and printed as ratios: the machines are shared and noisy, so only figures taken
// together compare. Each round runs:
//   - native cipher: stopwatch's bulk ECB over the bytes in 1 MiB pieces, ICE_SIMD=portable;
//   - zqr-ice in Node.js: IceKey.encrypt over as many bytes in 1 MiB pieces, on the portable
//     loop (the default) and on wasm-tower (ICE_SIMD=wasm-tower);
//   - zqr-ice in Chromium: the same loop in a worker of Debian's Chromium (headless);
//   - Chromium's file work alone: the file read as the page reads it (one byte stream, into 4 MiB
//     buffers, one filled while the other is written) and written into the browser's storage as
//     the page spools it, with no cipher: what the page pays besides the cipher;
//   - the page, for a download: a file of that size encrypted from Start until it is offered
//     (spooled in the browser's storage, as the page does where it can);
//   - the page, written as it goes: the same into a file of the origin-private file system, the
//     picker's stand-in, until the file is closed;
//   - native tool: ZQR_encrypt over the same file, ICE_SIMD=portable, flushed to disk as it does.
// Each round takes them in a random order, so that a slow spell of the machine falls on all alike;
// each figure is the median of its rounds. A second wasm build folder adds its module in Node.js,
// for example one configured with -DZQR_WASM_SIMD=OFF, to weigh WebAssembly SIMD.
// CORES=n in the environment tells the page it has n processor cores, so that it starts that many
// cipher workers but one (up to two), instead of what the machine has. ONLY=<regular expression>
// runs only the measures whose names match it (the native cipher's always, for the ratios).
//   bench/web_speed.mjs [native build folder] [wasm build folder] [MiB] [rounds] [other wasm build]
// Needs the default and wasm builds, and npm ci in web/.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

import {launch, pickerStandIn} from '../web/test/browser.js';
import {serve} from '../web/test/server.js';

const [build = 'build/default', wasmBuild = 'build/wasm', mibText = '256', roundsText = '5',
       otherWasmBuild] = process.argv.slice(2);
const bytes = Number(mibText) * (1 << 20);
const rounds = Number(roundsText);
const PIECE = 1 << 20;
const stopwatch = path.resolve(build, 'bench/stopwatch');
const tool = path.resolve(build, 'tool/ZQR_encrypt');
const site = path.resolve(wasmBuild, 'web');
for (const needed of [stopwatch, tool, path.join(site, 'index.html')]) {
    if (!fs.existsSync(needed)) {
        console.error(`missing ${needed}: build the default and the wasm presets first`);
        process.exit(2);
    }
}

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// The page's files and a worker that times the module alone, served together from one origin.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zqr-web-speed-'));
const served = path.join(work, 'site');
fs.cpSync(site, served, {recursive: true});
fs.writeFileSync(path.join(served, 'bench_worker.js'), `
const cipher = import('./ice.js');
self.onmessage = async ({data: {bytes, piece, file}}) => {
    if (file) {
        self.postMessage(await readAndSpool(file));
        return;
    }
    const {IceKey} = await cipher;
    const key = new IceKey(0, Uint8Array.of(1, 2, 3, 4, 5, 6, 7, 8));
    const data = new Uint8Array(piece).fill(0x5a);
    const start = performance.now();
    for (let done = 0; done < bytes; done += piece) {
        key.encrypt(data);
    }
    self.postMessage((performance.now() - start) / 1000);
};

async function readAndSpool(file) {
    const chunk = 4 << 20;
    const root = await navigator.storage.getDirectory();
    const handle = await root.getFileHandle('bench-spool', {create: true});
    const access = await handle.createSyncAccessHandle();
    access.truncate(file.size);
    const start = performance.now();
    const reader = file.stream().getReader({mode: 'byob'});
    const read = async (buffer, expected) => {
        let filled = 0;
        while (filled < expected) {
            const {done, value} = await reader.read(new Uint8Array(buffer, filled,
                                                                   expected - filled));
            buffer = value.buffer;
            if (done) {
                break;
            }
            filled += value.length;
        }
        return new Uint8Array(buffer, 0, filled);
    };
    // Two buffers, one filled while the other is written, as the page has them.
    const buffers = [new ArrayBuffer(chunk), new ArrayBuffer(chunk)];
    let reading = read(buffers.pop(), Math.min(chunk, file.size));
    for (let offset = 0; offset < file.size; offset += chunk) {
        const bytes = await reading;
        const next = offset + chunk;
        if (next < file.size) {
            reading = read(buffers.pop(), Math.min(chunk, file.size - next));
        }
        access.write(bytes, {at: offset});
        buffers.push(bytes.buffer);
    }
    const seconds = (performance.now() - start) / 1000;
    access.close();
    await root.removeEntry('bench-spool');
    return seconds;
}
`);
// The bytes stopwatch encrypts, 0x5a, in every run: the S-box reads depend on the data.
const source = path.join(work, 'source');
{
    const handle = fs.openSync(source, 'w');
    const chunk = Buffer.alloc(PIECE, 0x5a);
    for (let done = 0; done < bytes; done += PIECE) {
        fs.writeSync(handle, chunk);
    }
    fs.closeSync(handle);
}

// The module twice, on each of its paths: it reads ICE_SIMD when it is imported, and a second
// address (the query) makes a second instance.
const moduleAddress = pathToFileURL(path.resolve(wasmBuild, 'npm/ice.js'));
const setting = process.env.ICE_SIMD;
process.env.ICE_SIMD = 'portable';
const {IceKey} = await import(moduleAddress);
process.env.ICE_SIMD = 'wasm-tower';
const tower = await import(`${moduleAddress}?wasm-tower`);
if (setting === undefined) {
    delete process.env.ICE_SIMD;
} else {
    process.env.ICE_SIMD = setting;
}
const other = otherWasmBuild &&
              await import(pathToFileURL(path.resolve(otherWasmBuild, 'npm/ice.js')));
const server = await serve(served);
const browser = await launch();
const {page} = browser;
await pickerStandIn(browser.context, Number(process.env.CORES ?? 0));

await page.goto(`${server.origin}/`);

const measures = {
    'native cipher (portable)': () =>
        Number(execFileSync(stopwatch, ['cipher', String(bytes)],
                            {env: {...process.env, ICE_SIMD: 'portable'}}).toString()),
    'zqr-ice in Node.js': () => timeModule(IceKey),
    ...(tower.bulkPath === 'wasm-tower'
        ? {'zqr-ice in Node.js, wasm-tower': () => timeModule(tower.IceKey)} : {}),
    ...(other ? {[`zqr-ice in Node.js, ${otherWasmBuild}`]: () => timeModule(other.IceKey)} : {}),
    'zqr-ice in Chromium (worker)': () => page.evaluate(([total, piece]) => new Promise((done) => {
        const worker = new Worker('./bench_worker.js', {type: 'module'});
        worker.onmessage = (event) => {
            worker.terminate();
            done(event.data);
        };
        worker.postMessage({bytes: total, piece});
    }), [bytes, PIECE]),
    'Chromium\'s file work alone': async () => {
        await page.goto(`${server.origin}/`);
        await page.setInputFiles('#source', source);
        return page.evaluate(() => new Promise((done) => {
            const worker = new Worker('./bench_worker.js', {type: 'module'});
            worker.onmessage = (event) => {
                worker.terminate();
                done(event.data);
            };
            worker.postMessage({file: document.getElementById('source').files[0]});
        }));
    },
    'page, for a download': () => pageRun(false),
    'page, written as it goes': () => pageRun(true),
    'native tool (portable), to disk': () => {
        const output = path.join(work, 'output');
        fs.rmSync(output, {force: true});
        const [seconds] = execFileSync(stopwatch, ['run', '--', tool, source, output],
                                       {env: {...process.env, ICE_SIMD: 'portable'}})
            .toString().split(' ');
        return Number(seconds);
    },
};

function timeModule(Key) {
    const key = new Key(0, Uint8Array.of(1, 2, 3, 4, 5, 6, 7, 8));
    const data = new Uint8Array(PIECE).fill(0x5a);
    const start = performance.now();
    for (let done = 0; done < bytes; done += PIECE) {
        key.encrypt(data);
    }
    key.wipe();
    return (performance.now() - start) / 1000;
}

// Seconds from Start until the page reports the result saved, timed by the page's own clock.
async function pageRun(stream) {
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    await page.evaluate(async () => {
        const root = await navigator.storage.getDirectory();
        await root.removeEntry('source.zqr').catch(() => {});
    });
    await page.setInputFiles('#source', source);
    await page.setChecked('#stream', stream);
    const download = stream ? null : page.waitForEvent('download', {timeout: 0});
    const finished = page.evaluate(() => new Promise((resolve) => {
        const start = performance.now();
        new MutationObserver(() => {
            if (document.body.dataset.state !== 'running') {
                resolve({seconds: (performance.now() - start) / 1000,
                         state: document.body.dataset.state});
            }
        }).observe(document.body, {attributes: true, attributeFilter: ['data-state']});
        document.getElementById('start').click();
    }));
    const {seconds, state} = await finished;
    if (state !== 'done') {
        throw new Error(`the page ended ${state}: ${await page.textContent('#status')}`);
    }
    // The browser copies a download after the page is done with it: not timed, but waited for,
    // so that it does not slow what runs next.
    if (download) {
        await (await download).delete();
    }
    return seconds;
}

for (const name of Object.keys(measures)) {
    if (process.env.ONLY && name !== 'native cipher (portable)' &&
        !new RegExp(process.env.ONLY).test(name)) {
        delete measures[name];
    }
}
const times = Object.fromEntries(Object.keys(measures).map((name) => [name, []]));
try {
    for (let round = 0; round < rounds; ++round) {
        const order = Object.keys(measures);
        for (let i = order.length - 1; i > 0; --i) {
            const j = Math.floor(Math.random() * (i + 1));
            [order[i], order[j]] = [order[j], order[i]];
        }
        for (const name of order) {
            times[name].push(await measures[name]());
        }
    }
} finally {
    await browser.close();
    await server.close();
    fs.rmSync(work, {recursive: true, force: true});
}

const mbps = Object.fromEntries(Object.entries(times)
    .map(([name, seconds]) => [name, bytes / median(seconds) / 1e6]));
const native = mbps['native cipher (portable)'];
console.log(`Thin-ICE encryption of ${mibText} MiB, medians of ${rounds} rounds, ` +
            `${os.cpus().length} cores, ${os.cpus()[0].model}`);
const width = Math.max(...Object.keys(mbps).map((name) => name.length)) + 2;
console.log(`${''.padEnd(width)}${'MB/s'.padStart(8)}${'/ native cipher'.padStart(18)}`);
for (const [name, rate] of Object.entries(mbps)) {
    console.log(`${name.padEnd(width)}${rate.toFixed(0).padStart(8)}${(rate / native).toFixed(2).padStart(18)}`);
}
