// SPDX-License-Identifier: BSD-2-Clause
//
// Types of zqr-ice: the ICE block cipher, compiled to WebAssembly, for JavaScript.

/** Bytes in a block, at every level. */
export declare const BLOCK_SIZE: 8;

/** The highest level: its 16 * level rounds still fit a signed 32-bit integer. */
export declare const MAX_LEVEL: 134217727;

/** The version of the cipher library inside, "major.minor.patch". */
export declare const version: string;

/**
 * The path the cipher takes: "portable" (the table loop, the default) or "wasm-tower" (the
 * S-boxes computed with SIMD shuffles, no memory read at an address that depends on the key or
 * the data), which ICE_SIMD=wasm-tower in Node.js's environment chooses.
 */
export declare const bulkPath: 'portable' | 'wasm-tower';

/** The WebAssembly instance's memory, for inspection only. */
export declare const memory: WebAssembly.Memory;

/**
 * The key length in bytes of a level: 8 at levels 0 and 1, 8n at level n.
 * @throws {TypeError} the level is not a number
 * @throws {RangeError} the level is not a whole number from 0 to MAX_LEVEL
 */
export declare function keySize(level: number): number;

/** A key of one ICE level. Level 0 is Thin-ICE (8 rounds); level n has 16n rounds. */
export declare class IceKey {
    /**
     * A key of `level`, set at once when `keyBytes` are given.
     * @throws {TypeError} the level is not a number, or keyBytes not a Uint8Array
     * @throws {RangeError} the level is out of range, keyBytes are not keySize(level) long, or
     *   there is no memory for the key
     */
    constructor(level: number, keyBytes?: Uint8Array);

    /** The key's level. */
    readonly level: number;
    /** The key length in bytes that set() takes. */
    readonly keySize: number;
    /** Whether set() has scheduled the key, and it has not been wiped since. */
    readonly isSet: boolean;
    /** Whether wipe() has been called. */
    readonly wiped: boolean;

    /**
     * Schedules the key from keySize bytes; may be called again to replace it.
     * @throws {TypeError} keyBytes is not a Uint8Array, or the key was wiped
     * @throws {RangeError} keyBytes are not keySize long
     */
    set(keyBytes: Uint8Array): this;

    /**
     * Encrypts whole 8-byte blocks, each on its own (ECB), from `data` into `output` (by default
     * `data` itself: in place) and returns `output`.
     * @throws {TypeError} data or output is not a Uint8Array, or the key is not set or was wiped
     * @throws {RangeError} data is not a multiple of 8 bytes, output is of another length, or the
     *   two overlap without being the same bytes
     */
    encrypt<Output extends Uint8Array = Uint8Array>(data: Uint8Array, output?: Output): Output;

    /** Decrypts as encrypt() encrypts, with the same checks. */
    decrypt<Output extends Uint8Array = Uint8Array>(data: Uint8Array, output?: Output): Output;

    /** Wipes the key's schedule and releases it; the key cannot be used afterwards. */
    wipe(): void;
}
