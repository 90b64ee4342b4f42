// SPDX-License-Identifier: BSD-2-Clause
//
// The JavaScript module (zqr-ice) as built, under Node.js's test runner: the cipher's known
// answers, random round trips, every refusal, and the wiping of key material in the
// WebAssembly's memory; and the page's reading of keys and naming of results. ICE_SIMD names the
// path the cipher takes (portable, the default, or wasm-tower); CTest runs them on each.
//   ZQR_WEB_BUILD=<build/wasm> ZQR_CIPHER_TESTDATA=<cipher/test/testdata> [ICE_SIMD=wasm-tower] \
//   node --test module.test.js
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {describe, it} from 'node:test';
import {pathToFileURL} from 'node:url';

const build = process.env.ZQR_WEB_BUILD;
const testdata = process.env.ZQR_CIPHER_TESTDATA;
const ice = await import(pathToFileURL(path.join(build, 'npm', 'ice.js')));
// The page's own sources, which the site holds as they are: under web/, whose package.json makes
// them ES modules to Node.js too (the site's folder has no package.json, and Node.js 18 would
// read them there as CommonJS).
const keys = await import(new URL('../page/keys.js', import.meta.url));
const {IceKey, MAX_LEVEL, BLOCK_SIZE, keySize} = ice;

const THIN_ICE_KEY = Uint8Array.from(keys.BUILTIN_KEY);

const hex = (text) => Uint8Array.from(Buffer.from(text, 'hex'));
const toHex = (bytes) => Buffer.from(bytes).toString('hex');

// Lines of level, key, plaintext, ciphertext in hex; '#' starts a comment.
function knownAnswers(file) {
    return fs.readFileSync(path.join(testdata, file), 'utf8')
        .split('\n')
        .map((line, index) => ({fields: line.trim().split(/\s+/), line: index + 1}))
        .filter(({fields}) => fields[0] !== '' && !fields[0].startsWith('#'))
        .map(({fields, line}) => ({
            line,
            level: Number(fields[0]),
            key: hex(fields[1]),
            plain: hex(fields[2]),
            cipher: hex(fields[3]),
        }));
}

function randomLevel() {
    return [0, 1, 2, 3, 4, 9, 33][crypto.randomInt(7)];
}

function randomKey(level) {
    return new IceKey(level, crypto.randomBytes(keySize(level)));
}

// Every 8-byte block encrypted on its own, by separate calls: what one call over the whole run
// must equal wherever the module's working buffer splits it.
function blockByBlock(key, data) {
    const out = new Uint8Array(data.length);
    for (let offset = 0; offset < data.length; offset += BLOCK_SIZE) {
        const block = data.subarray(offset, offset + BLOCK_SIZE);
        out.set(key.encrypt(block, new Uint8Array(BLOCK_SIZE)), offset);
    }
    return out;
}

function contains(haystack, needle) {
    return Buffer.from(haystack.buffer, haystack.byteOffset, haystack.length).indexOf(needle) !== -1;
}

describe('known answers', () => {
    for (const file of ['blocks.txt', 'runs.txt']) {
        it(`match ${file}, both ways, in place and apart`, () => {
            const records = knownAnswers(file);
            assert.ok(records.length > 0);
            for (const {line, level, key: keyBytes, plain, cipher} of records) {
                const where = `${file}:${line}`;
                // The module, like the C interface, refuses a level below 0, which the C++
                // interface takes for Thin-ICE.
                if (level < 0) {
                    assert.throws(() => new IceKey(level), RangeError, where);
                }
                const key = new IceKey(Math.max(level, 0), keyBytes);
                const out = new Uint8Array(plain.length);
                assert.equal(toHex(key.encrypt(plain, out)), toHex(cipher), where);
                assert.equal(toHex(key.decrypt(out)), toHex(plain), where);
                key.wipe();
            }
        });
    }

    it('the tools\' key encrypts as the tools do', () => {
        const key = new IceKey(0, THIN_ICE_KEY);
        assert.equal(toHex(key.encrypt(hex('3132333435363738'))), '86cfcd3b3bf7b325');
        assert.equal(toHex(key.encrypt(new Uint8Array(8))), '6707099686f08432');
    });
});

describe('round trips', () => {
    it('decrypt undoes encrypt for random levels, keys and lengths', () => {
        for (let trial = 0; trial < 40; ++trial) {
            const level = randomLevel();
            const key = randomKey(level);
            const length = BLOCK_SIZE * crypto.randomInt(0, 4097);
            const plain = crypto.randomBytes(length);
            const encrypted = key.encrypt(plain, new Uint8Array(length));
            if (length > 0) {
                assert.notEqual(toHex(encrypted), toHex(plain));
            }
            const inPlace = Uint8Array.from(plain);
            assert.equal(key.encrypt(inPlace), inPlace);
            assert.equal(toHex(inPlace), toHex(encrypted), `level ${level}, ${length} bytes`);
            assert.equal(toHex(key.decrypt(encrypted)), toHex(plain), `level ${level}`);
            key.wipe();
        }
    });

    it('every count of blocks up to a few steps equals block by block, both ways', () => {
        // Counts short of, at and past the table-free path's step of 32 blocks, whose tails go
        // through scratch; each single block is a tail of its own there.
        for (const level of [0, 1, 2]) {
            const key = randomKey(level);
            for (let count = 1; count <= 100; ++count) {
                const plain = crypto.randomBytes(BLOCK_SIZE * count);
                const encrypted = key.encrypt(plain, new Uint8Array(plain.length));
                assert.equal(toHex(encrypted), toHex(blockByBlock(key, plain)),
                             `level ${level}, ${count} blocks`);
                assert.equal(toHex(key.decrypt(encrypted)), toHex(plain),
                             `level ${level}, ${count} blocks`);
            }
        }
    });

    it('one call over runs longer than the working buffer equals block by block', () => {
        const key = randomKey(randomLevel());
        for (const length of [(1 << 18) - 8, 1 << 18, (1 << 18) + 8, 3 * (1 << 18) + 40]) {
            const plain = crypto.randomBytes(length);
            assert.equal(toHex(key.encrypt(plain, new Uint8Array(length))),
                         toHex(blockByBlock(key, plain)), `${length} bytes`);
        }
    });

    it('takes views at any offset, Node.js Buffers and shared memory', () => {
        const key = new IceKey(0, THIN_ICE_KEY);
        const expected = key.encrypt(new Uint8Array(16));
        const backing = new Uint8Array(40).fill(0xaa);
        const view = backing.subarray(13, 29).fill(0);
        key.encrypt(view);
        assert.equal(toHex(view), toHex(expected));
        assert.equal(backing[12], 0xaa);
        assert.equal(backing[29], 0xaa);
        assert.equal(toHex(key.encrypt(Buffer.alloc(16))), toHex(expected));
        const shared = new Uint8Array(new SharedArrayBuffer(16));
        assert.equal(toHex(key.encrypt(shared)), toHex(expected));
        // Output and data in one buffer, side by side.
        const both = new Uint8Array(32);
        key.encrypt(both.subarray(0, 16), both.subarray(16));
        assert.equal(toHex(both.subarray(16)), toHex(expected));
    });

    it('a key set again takes the new key', () => {
        const key = randomKey(2);
        const other = crypto.randomBytes(16);
        key.set(other);
        const block = crypto.randomBytes(8);
        assert.equal(toHex(key.encrypt(block, new Uint8Array(8))),
                     toHex(new IceKey(2, other).encrypt(block, new Uint8Array(8))));
    });
});

describe('refusals', () => {
    const set = () => new IceKey(0, THIN_ICE_KEY);
    const wiped = () => {
        const key = set();
        key.wipe();
        return key;
    };
    // [what, call, error class, words of the message]
    const cases = [
        ['a level that is a string', () => new IceKey('0'), TypeError, /level must be a number/],
        ['no level', () => new IceKey(), TypeError, /level must be a number/],
        ['a level below 0', () => new IceKey(-1), RangeError, /from 0 to 134217727, not -1/],
        ['a level above the highest', () => new IceKey(MAX_LEVEL + 1), RangeError, /not 134217728/],
        ['a fractional level', () => new IceKey(1.5), RangeError, /whole number/],
        ['a level of NaN', () => new IceKey(NaN), RangeError, /not NaN/],
        ['keySize of a bad level', () => keySize(-3), RangeError, /not -3/],
        ['key bytes in an Array', () => new IceKey(0, [1, 2, 3, 4, 5, 6, 7, 8]), TypeError,
         /key bytes must be a Uint8Array, not Array/],
        ['key bytes in a Uint16Array', () => new IceKey(0, new Uint16Array(8)), TypeError,
         /not Uint16Array/],
        ['a level-2 key of 8 bytes', () => new IceKey(2, new Uint8Array(8)), RangeError,
         /a level-2 key takes 16 bytes, not 8/],
        ['a level-0 key of 16 bytes', () => new IceKey(0, new Uint8Array(16)), RangeError,
         /a level-0 key takes 8 bytes, not 16/],
        ['data before the key is set', () => new IceKey(1).encrypt(new Uint8Array(8)), TypeError,
         /never set/],
        ['data after a wipe', () => wiped().decrypt(new Uint8Array(8)), TypeError, /wiped/],
        ['setting a wiped key', () => wiped().set(THIN_ICE_KEY), TypeError, /wiped/],
        ['data that is a string', () => set().encrypt('abcdefgh'), TypeError,
         /data must be a Uint8Array, not the string "abcdefgh"/],
        ['data that is an ArrayBuffer', () => set().encrypt(new ArrayBuffer(8)), TypeError,
         /not ArrayBuffer/],
        ['an output that is null', () => set().encrypt(new Uint8Array(8), null), TypeError,
         /output must be a Uint8Array, not null/],
        ['7 bytes', () => set().encrypt(new Uint8Array(7)), RangeError,
         /7 bytes is not a multiple of 8/],
        ['9 bytes', () => set().decrypt(new Uint8Array(9)), RangeError, /9 bytes/],
        ['an output of another length', () => set().encrypt(new Uint8Array(16), new Uint8Array(8)),
         RangeError, /output holds 8 bytes and data 16/],
    ];
    for (const [what, call, type, message] of cases) {
        it(`refuses ${what}`, () => {
            assert.throws(call, (error) => error.constructor === type && message.test(error.message));
        });
    }

    it('refuses overlapping data and output, having written nothing', () => {
        const key = set();
        const bytes = crypto.randomBytes(40);
        const before = toHex(bytes);
        assert.throws(() => key.encrypt(bytes.subarray(0, 32), bytes.subarray(8, 40)), RangeError);
        assert.throws(() => key.decrypt(bytes.subarray(8, 40), bytes.subarray(0, 32)), RangeError);
        assert.equal(toHex(bytes), before);
    });

    it('writes nothing when the lengths are refused', () => {
        const key = set();
        const output = new Uint8Array(8).fill(7);
        assert.throws(() => key.encrypt(new Uint8Array(16), output), RangeError);
        assert.deepEqual([...output], new Array(8).fill(7));
        const data = new Uint8Array(12).fill(5);
        assert.throws(() => key.encrypt(data), RangeError);
        assert.deepEqual([...data], new Array(12).fill(5));
    });

    it('reports no memory for the highest level as a RangeError, and goes on working', () => {
        assert.throws(() => new IceKey(MAX_LEVEL), (error) => error instanceof RangeError &&
                      /out of memory for a level-134217727 key/.test(error.message));
        const key = set();
        assert.equal(toHex(key.encrypt(new Uint8Array(8))), '6707099686f08432');
    });

    it('wipe() may be called again', () => {
        const key = set();
        key.wipe();
        key.wipe();
        assert.equal(key.wiped, true);
        assert.equal(key.isSet, false);
    });
});

describe('key material in the WebAssembly memory', () => {
    // The level-1 key of subkeys.txt, which no other test uses, and its schedule as the memory
    // holds it: each subkey three little-endian 32-bit words.
    function levelOneSchedule() {
        const lines = fs.readFileSync(path.join(testdata, 'subkeys.txt'), 'utf8').split('\n');
        const start = lines.findIndex((line) => line.startsWith('key 1 '));
        const [, level, keyHex] = lines[start].split(/\s+/);
        const subkeys = [];
        for (const line of lines.slice(start + 1)) {
            const fields = line.trim().split(/\s+/);
            if (fields[0] === 'key' || fields[0] === '') {
                break;
            }
            const record = Buffer.alloc(12);
            fields.slice(1).forEach((word, i) => record.writeUInt32LE(parseInt(word, 16), 4 * i));
            subkeys.push(record);
        }
        return {level: Number(level), keyBytes: hex(keyHex), subkeys};
    }

    it('holds the schedule while the key lives and nothing of it after wipe()', () => {
        const {level, keyBytes, subkeys} = levelOneSchedule();
        assert.equal(subkeys.length, 16);
        const key = new IceKey(level, keyBytes);
        key.encrypt(new Uint8Array(64));
        const memory = () => new Uint8Array(ice.memory.buffer);
        // The test can see the schedule: it is there, whole, while the key lives...
        assert.ok(contains(memory(), Buffer.concat(subkeys)));
        key.wipe();
        // ...and no subkey is left anywhere afterwards.
        for (const [index, subkey] of subkeys.entries()) {
            assert.ok(!contains(memory(), subkey), `subkey ${index} left in memory`);
        }
    });

    it('keeps no copy of the key bytes it was given', () => {
        const keyBytes = crypto.randomBytes(8 * 5);
        const key = new IceKey(5, keyBytes);
        // Any 8 of them: the allocator reuses the start of a released block for its own records.
        const memory = new Uint8Array(ice.memory.buffer);
        for (let offset = 0; offset < keyBytes.length; offset += 8) {
            assert.ok(!contains(memory, keyBytes.subarray(offset, offset + 8)), `bytes ${offset}+`);
        }
        key.wipe();
    });

    it('keeps no data in its working buffer after a call', () => {
        const key = randomKey(1);
        const plain = crypto.randomBytes(4096);
        const encrypted = key.encrypt(plain, new Uint8Array(plain.length));
        const memory = new Uint8Array(ice.memory.buffer);
        assert.ok(!contains(memory, plain.subarray(0, 64)));
        assert.ok(!contains(memory, encrypted.subarray(0, 64)));
        key.wipe();
    });
});

describe('the module', () => {
    it('states its sizes and version', () => {
        assert.equal(BLOCK_SIZE, 8);
        assert.equal(MAX_LEVEL, 134217727);
        assert.deepEqual([0, 1, 2, 3, 100].map(keySize), [8, 8, 16, 24, 800]);
        assert.equal(ice.version, process.env.ZQR_VERSION);
        // The path ICE_SIMD names, so that each run of these tests covers the one it means to;
        // unset or naming a native path, the portable loop.
        const named = process.env.ICE_SIMD;
        assert.equal(ice.bulkPath, named === 'wasm-tower' ? named : 'portable');
        const key = new IceKey(3);
        assert.deepEqual([key.level, key.keySize, key.isSet, key.wiped], [3, 24, false, false]);
        key.set(new Uint8Array(24));
        assert.equal(key.isSet, true);
    });

    it('is laid out as an npm package', () => {
        const folder = path.join(build, 'npm');
        const manifest = JSON.parse(fs.readFileSync(path.join(folder, 'package.json'), 'utf8'));
        assert.equal(manifest.version, process.env.ZQR_VERSION);
        assert.equal(manifest.type, 'module');
        assert.equal(manifest.exports['.'].default, './ice.js');
        for (const file of [...manifest.files, manifest.types, manifest.main]) {
            assert.ok(fs.existsSync(path.join(folder, file)), `${file} is missing`);
        }
        const types = fs.readFileSync(path.join(folder, manifest.types), 'utf8');
        for (const name of Object.keys(ice)) {
            assert.match(types, new RegExp(`export declare (const|function|class) ${name}\\b`));
        }
    });
});

describe('the page\'s keys and names', () => {
    it('takes an empty key at level 0 for the tools\' key', () => {
        const read = keys.readKey('0', '  ');
        assert.deepEqual([read.ok, read.builtin, toHex(read.bytes)], [true, true, '9e27c45d83b116e8']);
    });

    it('reads hex keys with spaces and colons, any case', () => {
        const read = keys.readKey(' 2 ', 'E6 5A:42 a2 2dac6aa4f8a9c6c57c189f6c');
        assert.deepEqual([read.ok, read.level, toHex(read.bytes)],
                         [true, 2, 'e65a42a22dac6aa4f8a9c6c57c189f6c']);
    });

    // [level, key, field, words of the message]
    const refused = [
        ['', '', 'level', /whole number from 0 to 134217727/],
        ['1.5', '', 'level', /whole number/],
        ['-1', '', 'level', /whole number/],
        ['134217728', '', 'level', /whole number/],
        ['1e3', '', 'level', /whole number/],
        ['3', '', 'key', /Level 3 takes a key of 24 bytes, 48 hex digits: type it above/],
        ['0', '00112233445566', 'key', /Level 0 takes a key of 8 bytes, 16 hex digits; this one has 14 digits \(7 bytes\)/],
        ['1', '001122334455667', 'key', /this one has 15 digits, an odd number/],
        ['2', '0011223344556677', 'key', /16 bytes, 32 hex digits; this one has 16 digits \(8 bytes\)/],
        ['0', '00112233445566zz', 'key', /0-9 and a-f only, and “z” is not one/],
    ];
    for (const [level, key, field, message] of refused) {
        it(`refuses level "${level}" with key "${key}"`, () => {
            const read = keys.readKey(level, key);
            assert.equal(read.ok, false);
            assert.equal(read.field, field);
            assert.match(read.message, message);
            assert.equal(keys.describeKey(level, key), read.message);
        });
    }

    it('names results as the tools\' users expect', () => {
        const names = [
            ['report.pdf', 'encrypt', 'report.pdf.zqr'],
            ['report.pdf.zqr', 'encrypt', 'report.pdf.zqr.zqr'],
            ['report.pdf.zqr', 'decrypt', 'report.pdf'],
            ['REPORT.ZQR', 'decrypt', 'REPORT'],
            ['report.pdf', 'decrypt', 'report.pdf.dec'],
            ['.zqr', 'decrypt', '.zqr.dec'],
            ['zqr', 'decrypt', 'zqr.dec'],
        ];
        for (const [name, mode, expected] of names) {
            assert.equal(keys.resultName(name, mode), expected, `${mode} ${name}`);
        }
    });

    it('agrees with the module on the highest level and the key lengths', () => {
        assert.equal(keys.MAX_LEVEL, MAX_LEVEL);
        for (const level of [0, 1, 2, 7, MAX_LEVEL]) {
            assert.equal(keys.keyLength(level), keySize(level));
        }
    });
});
