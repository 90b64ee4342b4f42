// SPDX-License-Identifier: BSD-2-Clause
//
// The ICE block cipher for JavaScript: the project's cipher library compiled to WebAssembly
// (ice_wasm.js), behind IceKey. Every level: level 0 is Thin-ICE (8 rounds, an 8-byte key),
// level n >= 1 has 16n rounds and an 8n-byte key. Data goes through as whole 8-byte blocks, each
// on its own (ECB). What a call is given is checked before anything is written: a value of the
// wrong kind, or a key never set or already wiped, throws a TypeError; a level, key length or data
// length out of range, or no memory for a key, throws a RangeError.
//
// The module instantiates the WebAssembly when it is imported (top-level await), the same way in
// Node.js, a page and a worker, and makes no request of any kind.
import wasmHex from './ice_wasm.js';

/** Bytes in a block, at every level. */
export const BLOCK_SIZE = 8;

/** The highest level: its 16 * level rounds still fit a signed 32-bit integer. */
export const MAX_LEVEL = 134217727;

// The C interface's codes (ice/ice.h).
const ICE_OK = 0;
const ICE_E_MEMORY = -7;

// Data goes through the WebAssembly's memory in pieces of this size, each wiped after use.
const SCRATCH_BYTES = 1 << 18;

const wasm = await instantiate();
const scratch = wasm.malloc(SCRATCH_BYTES);
if (scratch === 0) {
    throw new RangeError('zqr-ice: out of memory for its working buffer');
}
let heap = new Uint8Array(wasm.memory.buffer);

// Keys that are garbage-collected before wipe() are still wiped and released.
const unreachableKeys = new FinalizationRegistry((handle) => wasm.ice_key_free(handle));

/** The version of the cipher library inside, "major.minor.patch". */
export const version = readCString(wasm.ice_version());

/**
 * The path the cipher takes, as the C library's ice_bulk_path names it: "wasm-tower" (the
 * S-boxes computed with WebAssembly SIMD shuffles, reading no memory at an address that depends
 * on the key or the data) or "portable" (the table loop).
 */
export const bulkPath = readCString(wasm.ice_bulk_path());

/**
 * The WebAssembly instance's memory, for inspection only: a test, or a careful user, can look
 * for key bytes left behind in it.
 */
export const memory = wasm.memory;

/** The key length in bytes of a level: 8 at levels 0 and 1, 8n at level n. */
export function keySize(level) {
    checkLevel(level);
    return level < 2 ? 8 : 8 * level;
}

/** A key of one ICE level, made, set, used and wiped as the C library's ice_key. */
export class IceKey {
    #handle;
    #level;
    #set = false;

    /** A key of `level` (0 to MAX_LEVEL), set at once when `keyBytes` are given. */
    constructor(level, keyBytes) {
        checkLevel(level);
        const handle = wasm.ice_wasm_key_new(level);
        if (handle < 0) {
            throw handle === ICE_E_MEMORY
                ? new RangeError(`out of memory for a level-${level} key`)
                : codeError(handle);
        }
        this.#handle = handle;
        this.#level = level;
        unreachableKeys.register(this, handle, this);
        if (keyBytes !== undefined) {
            this.set(keyBytes);
        }
    }

    /** The key's level. */
    get level() {
        return this.#level;
    }

    /** The key length in bytes that set() takes. */
    get keySize() {
        return keySize(this.#level);
    }

    /** Whether set() has scheduled the key, and it has not been wiped since. */
    get isSet() {
        return this.#set;
    }

    /** Whether wipe() has been called. */
    get wiped() {
        return this.#handle === 0;
    }

    /**
     * Schedules the key from `keyBytes`, a Uint8Array of keySize bytes; may be called again to
     * replace it. The bytes are copied into the WebAssembly's memory and wiped there afterwards.
     */
    set(keyBytes) {
        this.#checkLive();
        checkBytes(keyBytes, 'the key bytes');
        const size = this.keySize;
        if (keyBytes.length !== size) {
            throw new RangeError(
                `a level-${this.#level} key takes ${size} bytes, not ${keyBytes.length}`);
        }
        const address = wasm.malloc(size);
        if (address === 0) {
            throw new RangeError(`out of memory for ${size} key bytes`);
        }
        let code;
        try {
            heapBytes().set(keyBytes, address);
            code = wasm.ice_key_set(this.#handle, address, size);
        } finally {
            heapBytes().fill(0, address, address + size);
            wasm.free(address);
        }
        if (code !== ICE_OK) {
            throw codeError(code);
        }
        this.#set = true;
        return this;
    }

    /**
     * Encrypts `data`, whole 8-byte blocks, each on its own, into `output` (by default `data`
     * itself, in place) and returns `output`, which must be as long as `data` and either the
     * same bytes or apart from them.
     */
    encrypt(data, output = data) {
        return this.#crypt(wasm.ice_encrypt_blocks, data, output);
    }

    /** Decrypts as encrypt() encrypts. */
    decrypt(data, output = data) {
        return this.#crypt(wasm.ice_decrypt_blocks, data, output);
    }

    /** Wipes the key's schedule and releases it; the key cannot be used afterwards. Repeatable. */
    wipe() {
        if (this.#handle !== 0) {
            unreachableKeys.unregister(this);
            wasm.ice_key_free(this.#handle);
            this.#handle = 0;
            this.#set = false;
        }
    }

    #checkLive() {
        if (this.#handle === 0) {
            throw new TypeError('the key was wiped: make a new IceKey');
        }
    }

    #crypt(run, data, output) {
        this.#checkLive();
        if (!this.#set) {
            throw new TypeError('the key was never set: call set() with its key bytes first');
        }
        checkBytes(data, 'data');
        checkBytes(output, 'output');
        const length = data.length;
        if (length % BLOCK_SIZE !== 0) {
            throw new RangeError(
                `data must be whole 8-byte blocks: ${length} bytes is not a multiple of 8`);
        }
        if (output.length !== length) {
            throw new RangeError(
                `output holds ${output.length} bytes and data ${length}: they must be as long`);
        }
        if (overlapApart(data, output)) {
            throw new RangeError('data and output overlap without being the same bytes');
        }
        try {
            for (let offset = 0; offset < length; offset += SCRATCH_BYTES) {
                const bytes = Math.min(SCRATCH_BYTES, length - offset);
                heapBytes().set(data.subarray(offset, offset + bytes), scratch);
                const code = run(this.#handle, scratch, scratch, bytes);
                if (code !== ICE_OK) {
                    throw codeError(code);
                }
                output.set(heapBytes().subarray(scratch, scratch + bytes), offset);
            }
        } finally {
            heapBytes().fill(0, scratch, scratch + Math.min(length, SCRATCH_BYTES));
        }
        return output;
    }
}

async function instantiate() {
    const bytes = new Uint8Array(wasmHex.length / 2);
    for (let i = 0; i < bytes.length; ++i) {
        bytes[i] = parseInt(wasmHex.substr(2 * i, 2), 16);
    }
    if (!WebAssembly.validate(bytes)) {
        throw new Error('zqr-ice: this JavaScript engine cannot run the cipher\'s WebAssembly, ' +
                        'which needs WebAssembly SIMD (Chrome 91, Firefox 89, Safari 16.4, ' +
                        'Node.js 16.4 or later)');
    }
    let memoryOfInstance;
    // The library reads its ICE_SIMD setting from the environment: in Node.js, the process's, so
    // that tests and benchmarks can drive either path; in a browser there is none.
    const setting = globalThis.process?.env?.ICE_SIMD;
    const environment = typeof setting === 'string'
        ? [new TextEncoder().encode(`ICE_SIMD=${setting}\0`)] : [];
    const imports = {
        wasi_snapshot_preview1: {
            environ_sizes_get(countAddress, sizeAddress) {
                const view = new DataView(memoryOfInstance.buffer);
                view.setUint32(countAddress, environment.length, true);
                view.setUint32(sizeAddress, environment.reduce((sum, e) => sum + e.length, 0),
                               true);
                return 0;
            },
            environ_get(pointersAddress, bytesAddress) {
                const view = new DataView(memoryOfInstance.buffer);
                let at = bytesAddress;
                environment.forEach((entry, i) => {
                    view.setUint32(pointersAddress + 4 * i, at, true);
                    new Uint8Array(memoryOfInstance.buffer, at, entry.length).set(entry);
                    at += entry.length;
                });
                return 0;
            },
            proc_exit(status) {
                throw new Error(`zqr-ice: the cipher's WebAssembly stopped with status ${status}`);
            },
        },
        env: {emscripten_notify_memory_growth() {}},
    };
    const {instance} = await WebAssembly.instantiate(bytes, imports);
    memoryOfInstance = instance.exports.memory;
    instance.exports._initialize();
    return instance.exports;
}

// The memory's bytes; a new view once the memory has grown, which detaches the old buffer.
function heapBytes() {
    if (heap.buffer !== wasm.memory.buffer) {
        heap = new Uint8Array(wasm.memory.buffer);
    }
    return heap;
}

function readCString(address) {
    const bytes = heapBytes();
    let end = address;
    while (bytes[end] !== 0) {
        ++end;
    }
    return new TextDecoder().decode(bytes.subarray(address, end));
}

function describe(value) {
    if (value === null) {
        return 'null';
    }
    if (typeof value === 'object') {
        return value.constructor?.name ?? 'an object';
    }
    return typeof value === 'string' ? `the string ${JSON.stringify(value)}` : typeof value;
}

function checkLevel(level) {
    if (typeof level !== 'number') {
        throw new TypeError(`the level must be a number, not ${describe(level)}`);
    }
    if (!Number.isInteger(level) || level < 0 || level > MAX_LEVEL) {
        throw new RangeError(`the level must be a whole number from 0 to ${MAX_LEVEL}, not ${level}`);
    }
}

// Uint8Array and its subclasses (Node.js's Buffer), from any realm.
function checkBytes(value, what) {
    if (!ArrayBuffer.isView(value) || value[Symbol.toStringTag] !== 'Uint8Array') {
        throw new TypeError(`${what} must be a Uint8Array, not ${describe(value)}`);
    }
}

function overlapApart(data, output) {
    if (data.buffer !== output.buffer || data.byteOffset === output.byteOffset) {
        return false;
    }
    const dataEnd = data.byteOffset + data.length;
    const outputEnd = output.byteOffset + output.length;
    return data.byteOffset < outputEnd && output.byteOffset < dataEnd && data.length !== 0;
}

function codeError(code) {
    return new Error(`zqr-ice: ${readCString(wasm.ice_strerror(code))} (code ${code})`);
}
