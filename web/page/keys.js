// SPDX-License-Identifier: BSD-2-Clause
//
// The keys the page can use: the tools' own (level 0 under the built-in key, what ZQR files are)
// or any level with a key typed in hex, read and explained here.

/** The tools' built-in key, the whole key of every ZQR file. */
export const BUILTIN_KEY = Object.freeze([0x9e, 0x27, 0xc4, 0x5d, 0x83, 0xb1, 0x16, 0xe8]);

/** The highest ICE level, as the cipher module takes it. */
export const MAX_LEVEL = 134217727;

/** Key bytes of a level: 8 at levels 0 and 1, 8n at level n. */
export function keyLength(level) {
    return level < 2 ? 8 : 8 * level;
}

function plural(count, one, many) {
    return `${count} ${count === 1 ? one : many}`;
}

function lengthRule(level) {
    const bytes = keyLength(level);
    return `Level ${level} takes a key of ${bytes} bytes, ${2 * bytes} hex digits`;
}

/**
 * Reads the other-key fields: the level as typed and the key in hex (spaces and colons between
 * digits are allowed). Returns {ok: true, level, bytes, builtin} with the key bytes (a new
 * Uint8Array the caller wipes), or {ok: false, field, message} naming the field at fault.
 * An empty key at level 0 is the tools' own key.
 */
export function readKey(levelText, keyText) {
    const levelDigits = levelText.trim();
    if (!/^[0-9]+$/.test(levelDigits) || Number(levelDigits) > MAX_LEVEL) {
        return {
            ok: false,
            field: 'level',
            message: `The level is a whole number from 0 to ${MAX_LEVEL}.`,
        };
    }
    const level = Number(levelDigits);
    const digits = keyText.replace(/[\s:]/g, '');
    if (digits === '') {
        if (level === 0) {
            return {ok: true, level, bytes: Uint8Array.from(BUILTIN_KEY), builtin: true};
        }
        return {ok: false, field: 'key', message: `${lengthRule(level)}: type it above.`};
    }
    const stray = digits.match(/[^0-9a-fA-F]/);
    if (stray) {
        return {
            ok: false,
            field: 'key',
            message: `A key is typed in hex: 0-9 and a-f only, and “${stray[0]}” is not one.`,
        };
    }
    if (digits.length !== 2 * keyLength(level)) {
        const typed = digits.length % 2 === 0
            ? `${plural(digits.length, 'digit', 'digits')} (${plural(digits.length / 2, 'byte', 'bytes')})`
            : `${plural(digits.length, 'digit', 'digits')}, an odd number`;
        return {ok: false, field: 'key', message: `${lengthRule(level)}; this one has ${typed}.`};
    }
    const bytes = new Uint8Array(digits.length / 2);
    for (let i = 0; i < bytes.length; ++i) {
        bytes[i] = parseInt(digits.substr(2 * i, 2), 16);
    }
    return {ok: true, level, bytes, builtin: false};
}

/** What the key fields say, for the line under them. */
export function describeKey(levelText, keyText) {
    const read = readKey(levelText, keyText);
    if (!read.ok) {
        return read.message;
    }
    read.bytes.fill(0);
    if (read.builtin) {
        return 'The tools\' own key (level 0, Thin-ICE), as every ZQR file uses.';
    }
    return `A level-${read.level} key of ${keyLength(read.level)} bytes. Files encrypted with ` +
           'it need this very key and level to be decrypted.';
}

/** The name a result gets: name -> name.zqr; name.zqr -> name, any other name -> name.dec. */
export function resultName(name, mode) {
    if (mode === 'encrypt') {
        return `${name}.zqr`;
    }
    const stem = name.replace(/\.zqr$/i, '');
    return stem !== name && stem !== '' ? stem : `${name}.dec`;
}
