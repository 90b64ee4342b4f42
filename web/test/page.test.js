// SPDX-License-Identifier: BSD-2-Clause
//
// The page as built, served over HTTP and driven in Debian's Chromium (headless), checked against
// the native tools: every result byte for byte, the refusals and failures with their messages,
// cancelling, other keys, writing as it goes, keyboard use, labels, no request beyond the page's
// own files, and working offline. Each state is saved as a screenshot, desktop- and phone-sized,
// in $ZQR_TEST_OUTPUT/screenshots.
//   ZQR_WEB_BUILD=<build/wasm> ZQR_ENCRYPT=<tool> ZQR_DECRYPT=<tool>
//   ZQR_CIPHER_TESTDATA=<cipher/test/testdata> node --test page.test.js
//
// A browser without a user cannot answer a file picker, so the pickers are replaced with ones
// that hand out files of the origin-private file system: the page's code from the handle on, in
// the page and in its worker, is the code that runs with a file the user picked.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, it} from 'node:test';

import {launch} from './browser.js';
import {serve} from './server.js';

const site = path.join(process.env.ZQR_WEB_BUILD, 'web');
const screenshots = path.join(process.env.ZQR_TEST_OUTPUT ?? os.tmpdir(), 'screenshots');
const DESKTOP = {width: 1280, height: 800};
const PHONE = {width: 390, height: 844};
const FINISHED = ['done', 'failed', 'cancelled'];
const MIB = 1 << 20;

let work;
let server;
let browser;
let page;
const requests = [];
const pageErrors = [];
// name -> {path, encrypted (ZQR_encrypt's output), decrypted (ZQR_decrypt's of that)}, or for a
// large source, encrypted and decrypted as {size, sha256}
const sources = new Map();

function sha256(bytes) {
    return crypto.createHash('sha256').update(bytes).digest('hex');
}

// A source file with the native tools' outputs; or, given by its size, a sparse file of zeros,
// quick to make, that the tests only cancel.
function addSource(name, contents) {
    const file = path.join(work, name);
    if (typeof contents === 'number') {
        fs.writeFileSync(file, '');
        fs.truncateSync(file, contents);
        sources.set(name, {path: file});
        return;
    }
    fs.writeFileSync(file, contents);
    const encrypted = `${file}.zqr`;
    const decrypted = `${file}.zqr.native-decrypted`;
    execFileSync(process.env.ZQR_ENCRYPT, [file, encrypted]);
    execFileSync(process.env.ZQR_DECRYPT, [encrypted, decrypted]);
    const large = contents.length > 64 * MIB;
    const read = (output) => large ? summary(fs.readFileSync(output)) : fs.readFileSync(output);
    sources.set(name, {path: file, encrypted: read(encrypted), decrypted: read(decrypted)});
}

function summary(bytes) {
    return {size: bytes.length, sha256: sha256(bytes)};
}

// Pickers that hand out files of the origin-private file system, and record what they were asked;
// and four processor cores, so that the page starts two cipher workers, unless a test asks for
// another number.
function replacePickers() {
    const cores = Number(sessionStorage.getItem('cores') ?? 4);
    Object.defineProperty(Navigator.prototype, 'hardwareConcurrency', {get: () => cores});
    window.pickerCalls = [];
    window.pickerAnswer = 'pick';
    const answer = async (call) => {
        window.pickerCalls.push(call);
        if (window.pickerAnswer === 'abort') {
            throw new DOMException('The user aborted a request.', 'AbortError');
        }
        return navigator.storage.getDirectory();
    };
    window.showSaveFilePicker = async (options) =>
        (await answer({kind: 'file', name: options.suggestedName}))
            .getFileHandle(options.suggestedName, {create: true});
    window.showDirectoryPicker = (options) => answer({kind: 'folder', mode: options?.mode});
}

// A file of the origin-private file system: its size and SHA-256, or null when it is not there.
function privateFile(name) {
    return page.evaluate(async (fileName) => {
        const root = await navigator.storage.getDirectory();
        let file;
        try {
            file = await (await root.getFileHandle(fileName)).getFile();
        } catch {
            return null;
        }
        const digest = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
        return {
            size: file.size,
            sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''),
        };
    }, name);
}

function writePrivateFile(name, text) {
    return page.evaluate(async ([fileName, contents]) => {
        const root = await navigator.storage.getDirectory();
        const writable = await (await root.getFileHandle(fileName, {create: true})).createWritable();
        await writable.write(contents);
        await writable.close();
    }, [name, text]);
}

// What the spool folders of the origin-private file system hold: folder name -> file names.
function spooled() {
    return page.evaluate(async () => {
        const root = await navigator.storage.getDirectory();
        const found = {};
        let spool;
        try {
            spool = await root.getDirectoryHandle('zqr-results');
        } catch {
            return found;
        }
        for await (const [name, folder] of spool.entries()) {
            found[name] = [];
            for await (const file of folder.keys()) {
                found[name].push(file);
            }
            found[name].sort();
        }
        return found;
    });
}

async function shoot(name, {fullPage = true} = {}) {
    await page.screenshot({path: path.join(screenshots, `${name}.png`), fullPage});
}

async function open() {
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
}

// Chooses files (source names, or paths) and settings, and presses Start.
async function start(files, {mode = 'encrypt', level = '0', key = '', stream = false} = {}) {
    await page.setInputFiles('#source', files.map((name) => sources.get(name)?.path ?? name));
    await page.selectOption('#mode', mode);
    await setKey(level, key);
    await page.setChecked('#stream', stream);
    await page.click('#start');
}

// Starts a run; resolves once the page has finished, with its state, its status text and the
// downloads it made (name -> bytes).
function runPage(files, options) {
    return withDownloads(() => start(files, options));
}

// Runs the action, which starts a run; resolves as runPage does.
async function withDownloads(action) {
    const downloads = [];
    const onDownload = (download) => downloads.push(download);
    page.on('download', onDownload);
    try {
        await action();
        return await finished(downloads);
    } finally {
        page.off('download', onDownload);
    }
}

// Drops files on the page as a user drags them there: [contents, name] each.
function dropFiles(files) {
    return page.evaluate((files) => {
        const dropped = new DataTransfer();
        for (const [contents, name] of files) {
            dropped.items.add(new File([contents], name));
        }
        for (const type of ['dragenter', 'dragover', 'drop']) {
            document.getElementById('drop').dispatchEvent(
                new DragEvent(type, {dataTransfer: dropped, bubbles: true, cancelable: true}));
        }
    }, files);
}

async function setKey(level, key) {
    const opened = level !== '0' || key !== '';
    await page.locator('#other-key').evaluate((details, open) => {
        details.open = open;
    }, opened);
    if (opened) {
        await page.fill('#level', level);
        await page.fill('#key', key);
    } else {
        await page.locator('#level').evaluate((field) => {
            field.value = '0';
        });
        await page.locator('#key').evaluate((field) => {
            field.value = '';
        });
    }
}

async function finished(downloads) {
    await page.waitForFunction((states) => states.includes(document.body.dataset.state), FINISHED);
    // Every link the page made has been downloaded, and nothing else.
    const links = await page.locator('#results a[download]').count();
    for (let waited = 0; downloads.length < links && waited < 100; ++waited) {
        await page.waitForTimeout(50);
    }
    const saved = new Map();
    for (const download of downloads) {
        saved.set(download.suggestedFilename(), fs.readFileSync(await download.path()));
    }
    assert.equal(saved.size, links, 'one download per link');
    return {
        state: await page.evaluate(() => document.body.dataset.state),
        status: await page.textContent('#status'),
        saved,
    };
}

function assertSame(actual, expected, what) {
    assert.ok(actual !== undefined, `${what}: not saved`);
    assert.equal(actual.length, expected.length, `${what}: length`);
    assert.ok(Buffer.compare(actual, expected) === 0, `${what}: bytes differ`);
}

describe('the page in Chromium', () => {
    before(async () => {
        work = fs.mkdtempSync(path.join(os.tmpdir(), 'zqr-page-'));
        fs.mkdirSync(screenshots, {recursive: true});
        addSource('zero.bin', Buffer.alloc(0));
        addSource('one.bin', Buffer.from([0x41]));
        addSource('seven.bin', Buffer.from('1234567'));
        addSource('eight.bin', Buffer.from('12345678'));
        addSource('nine.bin', Buffer.from('123456789'));
        addSource('ten-mib.bin', crypto.randomBytes(10 * MIB));
        server = await serve(site);
        browser = await launch({viewport: DESKTOP});
        page = browser.page;
        browser.context.on('request', (request) => requests.push(request.url()));
        page.on('pageerror', (error) => pageErrors.push(error.message));
        await browser.context.addInitScript(replacePickers);
        await open();
    });

    after(async () => {
        await browser?.close();
        await server?.close();
        fs.rmSync(work, {recursive: true, force: true});
    });

    it('opens ready, with two cipher workers on four cores', () => {
        const workers = page.workers().map((worker) => new URL(worker.url()).pathname +
                                                       new URL(worker.url()).search);
        assert.deepEqual(workers.sort(),
                         ['/cipher_worker.js', '/cipher_worker.js', '/worker.js?ciphers=2']);
    });

    it('opens ready, labelled and tidy on a desktop and a phone', async () => {
        assert.equal(await page.textContent('#status'),
                     'Choose one or more files, then press Start.');
        // Each control found by its label or role, as assistive technology finds it.
        const named = [
            [page.getByLabel('Files'), 'source'],
            [page.getByLabel('Action'), 'mode'],
            [page.getByRole('checkbox', {name: 'Write as it goes'}), 'stream'],
            [page.getByRole('button', {name: 'Start'}), 'start'],
            [page.getByRole('button', {name: 'Cancel'}), 'cancel'],
            [page.getByRole('progressbar', {name: 'Progress'}), 'progress'],
            [page.getByRole('status'), 'status'],
        ];
        await page.locator('#other-key').evaluate((details) => {
            details.open = true;
        });
        named.push([page.getByLabel('Level'), 'level'], [page.getByLabel('Key in hex'), 'key']);
        for (const [locator, id] of named) {
            assert.equal(await locator.getAttribute('id'), id);
        }
        assert.deepEqual(await page.$$eval('#mode option', (options) => options.map((o) => o.value)),
                         ['encrypt', 'decrypt']);
        await shoot('desktop-other-key-open');
        await page.locator('#other-key').evaluate((details) => {
            details.open = false;
        });
        for (const [size, name] of [[DESKTOP, 'desktop'], [PHONE, 'phone']]) {
            await page.setViewportSize(size);
            // Nothing wider than the window: no sideways scrolling.
            assert.ok(await page.evaluate(() =>
                document.documentElement.scrollWidth <= window.innerWidth), name);
            await shoot(`${name}-ready`);
        }
        await page.setViewportSize(DESKTOP);
    });

    it('encrypts files of 0, 1, 7, 8, 9 bytes and 10 MiB as ZQR_encrypt does', async () => {
        const names = ['zero.bin', 'one.bin', 'seven.bin', 'eight.bin', 'nine.bin', 'ten-mib.bin'];
        const result = await runPage(names);
        assert.equal(result.state, 'done');
        assert.equal(result.status, 'Done: 6 files were encrypted.');
        for (const name of names) {
            assertSame(result.saved.get(`${name}.zqr`), sources.get(name).encrypted, name);
        }
        await shoot('desktop-encrypted');
        await page.setViewportSize(PHONE);
        await shoot('phone-encrypted');
        await page.setViewportSize(DESKTOP);
    });

    it('takes files dropped on the page', async () => {
        await setKey('0', '');
        await page.selectOption('#mode', 'encrypt');
        const result = await withDownloads(async () => {
            await dropFiles([['123456789', 'dropped.txt'], ['12345678', 'also dropped.txt']]);
            assert.equal(await page.textContent('#status'),
                         '2 files, 17 bytes: choose Encrypt or Decrypt, then press Start.');
            await page.click('#start');
        });
        assert.equal(result.state, 'done');
        assertSame(result.saved.get('dropped.txt.zqr'), sources.get('nine.bin').encrypted, 'dropped');
        assertSame(result.saved.get('also dropped.txt.zqr'), sources.get('eight.bin').encrypted,
                   'also dropped');
    });

    it('offers every result of a run of many small files, one after another', async () => {
        // More than the ten downloads a second that Chromium saves from a page, twice over.
        const count = 12;
        const files = Array.from({length: count}, (_, index) => ['123456789', `many-${index}.txt`]);
        for (let run = 0; run < 2; ++run) {
            const result = await withDownloads(async () => {
                await dropFiles(files);
                await page.click('#start');
            });
            assert.equal(result.status, `Done: ${count} files were encrypted.`);
            assert.equal(result.saved.size, count);
            for (let index = 0; index < count; ++index) {
                assertSame(result.saved.get(`many-${index}.txt.zqr`),
                           sources.get('nine.bin').encrypted, `many-${index}.txt`);
            }
        }
    });

    it('decrypts ZQR_encrypt\'s outputs as ZQR_decrypt does, naming name.zqr name', async () => {
        const names = ['zero.bin', 'one.bin', 'seven.bin', 'eight.bin', 'nine.bin', 'ten-mib.bin'];
        const result = await runPage(names.map((name) => `${sources.get(name).path}.zqr`),
                                     {mode: 'decrypt'});
        assert.equal(result.state, 'done');
        assert.equal(result.status, 'Done: 6 files were decrypted.');
        for (const name of names) {
            assertSame(result.saved.get(name), sources.get(name).decrypted, name);
        }
    });

    it('names the result of decrypting any other name name.dec', async () => {
        const result = await runPage(['eight.bin'], {mode: 'decrypt'});
        assert.equal(result.state, 'done');
        assert.equal(result.status, 'Done: the file was decrypted.');
        assert.deepEqual([...result.saved.keys()], ['eight.bin.dec']);
        // ZQR_encrypt gives eight.bin back from it.
        const decrypted = path.join(work, 'eight.bin.dec');
        fs.writeFileSync(decrypted, result.saved.get('eight.bin.dec'));
        execFileSync(process.env.ZQR_ENCRYPT, [decrypted, `${decrypted}.zqr`]);
        assert.equal(fs.readFileSync(`${decrypted}.zqr`, 'utf8'), '12345678');
    });

    it('refuses to decrypt a length that is not whole blocks, saving nothing', async () => {
        const result = await runPage(['nine.bin'], {mode: 'decrypt'});
        assert.equal(result.state, 'failed');
        assert.equal(result.status, 'Not an encrypted file: nine.bin');
        assert.equal(result.saved.size, 0);
        const body = await page.textContent('body');
        assert.equal(body.split('Not an encrypted file').length - 1, 1, 'the message said once');
        await shoot('desktop-refused');
        // Among other files, the others go through.
        const mixed = await runPage(['nine.bin', `${sources.get('eight.bin').path}.zqr`],
                                    {mode: 'decrypt'});
        assert.equal(mixed.state, 'failed');
        assert.equal(mixed.status, '1 of 2 files failed; 1 saved. See each below.');
        assertSame(mixed.saved.get('eight.bin'), sources.get('eight.bin').decrypted, 'eight.bin');
        assert.match(await page.textContent('#results'), /Not an encrypted file: nine\.bin/);
        await shoot('desktop-refused-among-others');
    });

    it('says so when a file can no longer be read', async () => {
        const gone = path.join(work, 'gone.bin');
        const changed = path.join(work, 'changed.bin');
        for (const [file, change, message] of [
            [gone, () => fs.unlinkSync(gone), 'File not found: gone.bin'],
            [changed, () => fs.appendFileSync(changed, 'more'), 'Cannot read file: changed.bin'],
        ]) {
            fs.writeFileSync(file, '0123456789abcdef');
            await page.setInputFiles('#source', file);
            change();
            await setKey('0', '');
            await page.selectOption('#mode', 'encrypt');
            await page.click('#start');
            const result = await finished([]);
            assert.equal(result.state, 'failed');
            assert.equal(result.status, message);
        }
        await shoot('desktop-unreadable');
    });

    it('encrypts and decrypts with another key, at another level', async () => {
        // A record of the cipher's known answers: level, key, plaintext block, ciphertext block.
        const record = fs.readFileSync(path.join(process.env.ZQR_CIPHER_TESTDATA, 'blocks.txt'),
                                       'utf8')
            .split('\n').map((line) => line.trim().split(/\s+/)).find((fields) => fields[0] === '2');
        const [level, keyHex, plainHex, cipherHex] = record;
        const plain = path.join(work, 'block.bin');
        fs.writeFileSync(plain, Buffer.from(plainHex, 'hex'));
        // Spaces between the bytes, as a key is often written.
        const spaced = keyHex.match(/../g).join(' ');
        const encrypted = await runPage([plain], {level, key: spaced});
        assert.equal(encrypted.state, 'done');
        assert.equal(encrypted.saved.get('block.bin.zqr').toString('hex'), cipherHex);
        assert.match(await page.textContent('#key-help'), /A level-2 key of 16 bytes/);
        await shoot('desktop-other-key-done');
        fs.writeFileSync(`${plain}.zqr`, encrypted.saved.get('block.bin.zqr'));
        const decrypted = await runPage([`${plain}.zqr`], {mode: 'decrypt', level, key: keyHex});
        assert.equal(decrypted.saved.get('block.bin').toString('hex'), plainHex);
        // The tools' key does not give it back.
        const builtin = await runPage([`${plain}.zqr`], {mode: 'decrypt'});
        assert.notEqual(builtin.saved.get('block.bin').toString('hex'), plainHex);
    });

    it('explains a key of the wrong length or with a stray character, and does not start', async () => {
        for (const [level, key, message] of [
            ['2', '9e27c45d83b116e8',
             'Level 2 takes a key of 16 bytes, 32 hex digits; this one has 16 digits (8 bytes).'],
            ['0', '9e27c45d83b116eg',
             'A key is typed in hex: 0-9 and a-f only, and “g” is not one.'],
            ['4', '', 'Level 4 takes a key of 32 bytes, 64 hex digits: type it above.'],
            ['134217728', '', 'The level is a whole number from 0 to 134217727.'],
        ]) {
            await page.setInputFiles('#source', sources.get('one.bin').path);
            await setKey(level, key);
            assert.equal(await page.textContent('#key-help'), message);
            await page.click('#start');
            assert.equal(await page.textContent('#status'), message);
            assert.equal(await page.evaluate(() => document.body.dataset.state), 'failed');
            const field = level === '134217728' ? 'level' : 'key';
            assert.equal(await page.evaluate(() => document.activeElement.id), field);
            assert.equal(await page.getAttribute(`#${field}`, 'aria-invalid'), 'true');
            if (level === '2') {
                await shoot('desktop-key-refused');
                await page.setViewportSize(PHONE);
                await shoot('phone-key-refused');
                await page.setViewportSize(DESKTOP);
            }
        }
        await setKey('0', '');
    });

    it('cancels at any time, saving nothing', async () => {
        // As large as a result kept in memory may be, so that it runs for a while.
        addSource('large.bin', 1 << 30);
        const downloads = [];
        const onDownload = (download) => downloads.push(download);
        page.on('download', onDownload);
        await start(['large.bin']);
        await page.waitForFunction(() => document.getElementById('progress').value > 0);
        await page.click('#cancel');
        const result = await finished(downloads);
        assert.equal(result.state, 'cancelled');
        assert.equal(result.status, 'Cancelled: the file in progress was not saved.');
        assert.equal(result.saved.size, 0);
        assert.equal(await page.evaluate(() => document.getElementById('progress').value), 0);
        // Nor later: the listener stays until then.
        await page.waitForTimeout(500);
        page.off('download', onDownload);
        assert.equal(downloads.length, 0);
        // Nothing of it was left in the browser's storage either.
        assert.deepEqual(Object.values(await spooled()).flat(), []);
        await shoot('desktop-cancelled');
    });

    it('keeps what it spooled for downloads until the next run, and no longer', async () => {
        await runPage(['one.bin', 'seven.bin']);
        const first = await spooled();
        assert.deepEqual(Object.values(first), [['0-one.bin.zqr', '1-seven.bin.zqr']]);
        const [session] = Object.keys(first);
        const failed = await runPage(['nine.bin'], {mode: 'decrypt'});
        assert.equal(failed.state, 'failed');
        assert.deepEqual(await spooled(), {[session]: []});
        await runPage(['eight.bin']);
        assert.deepEqual(await spooled(), {[session]: ['0-eight.bin.zqr']});
    });

    it('removes what closed pages spooled, and only that', async () => {
        const [session] = Object.keys(await spooled());
        await page.evaluate(async () => {
            const spool = await (await navigator.storage.getDirectory())
                .getDirectoryHandle('zqr-results');
            const closed = await spool.getDirectoryHandle('a-closed-page', {create: true});
            await closed.getFileHandle('0-left.zqr', {create: true});
        });
        // A second page: the first one is open, and keeps its folder.
        const second = await browser.context.newPage();
        await second.goto(`${server.origin}/`);
        await second.waitForFunction(() => document.body.dataset.state === 'ready');
        await second.waitForTimeout(500);
        const folders = await spooled();
        assert.ok(!('a-closed-page' in folders), 'the closed page\'s folder is still there');
        assert.deepEqual(folders[session], ['0-eight.bin.zqr']);
        await second.close();
    });

    it('keeps results in memory, and writes picked files straight, with ?storage=none', async () => {
        // On two cores: with one cipher worker.
        await page.evaluate(() => sessionStorage.setItem('cores', '2'));
        await page.goto(`${server.origin}/?storage=none`);
        await page.waitForFunction(() => document.body.dataset.state === 'ready');
        const before = await spooled();
        const names = ['zero.bin', 'one.bin', 'seven.bin', 'eight.bin', 'nine.bin', 'ten-mib.bin'];
        const result = await runPage(names);
        assert.equal(result.state, 'done');
        for (const name of names) {
            assertSame(result.saved.get(`${name}.zqr`), sources.get(name).encrypted, name);
        }
        const decrypted = await runPage([`${sources.get('nine.bin').path}.zqr`], {mode: 'decrypt'});
        assertSame(decrypted.saved.get('nine.bin'), sources.get('nine.bin').decrypted, 'nine.bin');
        const written = await runPage(['ten-mib.bin'], {stream: true});
        assert.equal(written.state, 'done');
        assert.deepEqual(await privateFile('ten-mib.bin.zqr'),
                         summary(sources.get('ten-mib.bin').encrypted));
        assert.deepEqual(await spooled(), before);
        const workers = page.workers().map((worker) => worker.url());
        assert.equal(workers.filter((url) => url.endsWith('/cipher_worker.js')).length, 1);
        await page.evaluate(async () => {
            window.pickerCalls.splice(0);
            sessionStorage.removeItem('cores');
            await (await navigator.storage.getDirectory()).removeEntry('ten-mib.bin.zqr');
        });
        await open();
    });

    it('writes as it goes into the file picked, replacing one that was there', async () => {
        await writePrivateFile('ten-mib.bin.zqr', 'an older file of that name');
        const result = await runPage(['ten-mib.bin'], {stream: true});
        assert.equal(result.state, 'done');
        assert.equal(result.saved.size, 0, 'no download');
        assert.deepEqual(await page.evaluate(() => window.pickerCalls.splice(0)),
                         [{kind: 'file', name: 'ten-mib.bin.zqr'}]);
        assert.deepEqual(await privateFile('ten-mib.bin.zqr'),
                         summary(sources.get('ten-mib.bin').encrypted));
        assert.match(await page.textContent('#results'), /written to the file picked/);
        await shoot('desktop-written-as-it-goes');
        // Larger than two of the segments it goes through, which are gone afterwards.
        addSource('random.bin', crypto.randomBytes(160 * MIB + 3));
        const large = await runPage(['random.bin'], {stream: true});
        assert.equal(large.state, 'done');
        assert.deepEqual(await privateFile('random.bin.zqr'), sources.get('random.bin').encrypted);
        assert.deepEqual(Object.values(await spooled()).flat(), []);
        await page.evaluate(() => window.pickerCalls.splice(0));
    });

    it('writes several results as they go into the folder picked', async () => {
        const names = ['zero.bin', 'nine.bin', 'ten-mib.bin'];
        const result = await runPage(names.map((name) => `${sources.get(name).path}.zqr`),
                                     {mode: 'decrypt', stream: true});
        assert.equal(result.state, 'done');
        assert.deepEqual(await page.evaluate(() => window.pickerCalls.splice(0)),
                         [{kind: 'folder', mode: 'readwrite'}]);
        for (const name of names) {
            assert.deepEqual(await privateFile(name), summary(sources.get(name).decrypted));
        }
    });

    it('leaves a picked file as it was, or removes one it made, when cancelled', async () => {
        await writePrivateFile('large.bin.zqr', 'keep me');
        for (const [existing, press] of [[true, 'Escape'], [false, 'Cancel']]) {
            if (!existing) {
                await page.evaluate(async () =>
                    (await navigator.storage.getDirectory()).removeEntry('large.bin.zqr'));
            }
            await start(['large.bin'], {stream: true});
            await page.waitForFunction(() => document.getElementById('progress').value > 0);
            if (press === 'Escape') {
                await page.keyboard.press('Escape');
            } else {
                await page.click('#cancel');
            }
            const result = await finished([]);
            assert.equal(result.state, 'cancelled');
            const left = await privateFile('large.bin.zqr');
            if (existing) {
                assert.deepEqual(left, {size: 7, sha256: sha256(Buffer.from('keep me'))});
            } else {
                assert.equal(left, null);
            }
        }
        await page.evaluate(() => window.pickerCalls.splice(0));
    });

    it('writes a file over 1 GiB as it goes without being asked', async () => {
        // 16 GiB, so that it is still at work after the screenshots.
        addSource('huge.bin', 16 * (1 << 30) + 1);
        await start(['huge.bin']);
        await page.waitForFunction(() => document.getElementById('speed').textContent.includes('/s'));
        assert.deepEqual(await page.evaluate(() => window.pickerCalls.splice(0)),
                         [{kind: 'file', name: 'huge.bin.zqr'}]);
        await shoot('desktop-working');
        await page.setViewportSize(PHONE);
        await shoot('phone-working');
        await page.setViewportSize(DESKTOP);
        await page.click('#cancel');
        assert.equal((await finished([])).state, 'cancelled');
        assert.equal(await privateFile('huge.bin.zqr'), null);
    });

    it('does nothing when no place to write is picked', async () => {
        await page.evaluate(() => {
            window.pickerAnswer = 'abort';
        });
        const result = await runPage(['one.bin'], {stream: true});
        await page.evaluate(() => {
            window.pickerAnswer = 'pick';
            window.pickerCalls.splice(0);
        });
        assert.equal(result.state, 'failed');
        assert.equal(result.status, 'No place was chosen to write to: nothing was done.');
        assert.equal(await privateFile('one.bin.zqr'), null);
    });

    it('is usable by keyboard alone', async () => {
        await open();
        const order = async (count) => {
            const ids = [];
            await page.locator('h1').click();
            for (let i = 0; i < count; ++i) {
                await page.keyboard.press('Tab');
                ids.push(await page.evaluate(() =>
                    document.activeElement.id || document.activeElement.tagName.toLowerCase()));
            }
            return ids;
        };
        assert.deepEqual(await order(5), ['source', 'mode', 'summary', 'stream', 'start']);
        // The other-key section opens from the keyboard and its fields follow its summary.
        await page.keyboard.press('Shift+Tab');
        await page.keyboard.press('Shift+Tab');
        await page.keyboard.press('Enter');
        assert.equal(await page.evaluate(() => document.getElementById('other-key').open), true);
        assert.deepEqual(await order(7),
                         ['source', 'mode', 'summary', 'level', 'key', 'stream', 'start']);
        await shoot('desktop-keyboard-focus', {fullPage: false});
        // A run started with Enter on Start; the page puts the focus back on Start at the end.
        await page.setInputFiles('#source', sources.get('seven.bin').path);
        const result = await withDownloads(async () => {
            await page.focus('#start');
            await page.keyboard.press('Enter');
        });
        assert.equal(result.state, 'done');
        assertSame(result.saved.get('seven.bin.zqr'), sources.get('seven.bin').encrypted, 'seven.bin');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'start');
    });

    it('threw no uncaught error along the way', () => {
        assert.deepEqual(pageErrors, []);
    });

    it('asks for nothing but its own files', async () => {
        assert.ok(requests.length > 0);
        const foreign = requests.filter((url) => !url.startsWith(`${server.origin}/`) &&
                                                 !url.startsWith('blob:') && !url.startsWith('data:'));
        assert.deepEqual(foreign, []);
        // Every request the server saw was seen by the browser's side too, so the list above
        // holds the page's, its worker's and its service worker's.
        const seen = new Set(requests.map((url) => new URL(url).pathname));
        for (const request of server.requests) {
            assert.ok(seen.has(request), `${request} was not recorded`);
        }
        const files = new Set(fs.readdirSync(site).map((name) => `/${name}`));
        for (const request of server.requests) {
            assert.ok(request === '/' || files.has(request), `${request} is not one of the page's files`);
        }
    });

    it('works offline once loaded', async () => {
        await page.evaluate(() => navigator.serviceWorker.ready);
        await open();
        assert.ok(await page.evaluate(() => navigator.serviceWorker.controller !== null));
        await server.close();
        await page.reload();
        await page.waitForFunction(() => document.body.dataset.state === 'ready');
        const result = await runPage(['one.bin', 'nine.bin']);
        assert.equal(result.state, 'done');
        assertSame(result.saved.get('one.bin.zqr'), sources.get('one.bin').encrypted, 'one.bin');
        assertSame(result.saved.get('nine.bin.zqr'), sources.get('nine.bin').encrypted, 'nine.bin');
        await shoot('desktop-offline');
    });
});
