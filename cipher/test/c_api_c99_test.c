/* SPDX-License-Identifier: BSD-2-Clause
 *
 * The C interface as a C99 program meets it (built with -std=c99 -pedantic, warnings as
 * errors): every known answer of the given files, both ways, in place and apart, and a refusal.
 *   c_api_c99_test <known-answer file>... [--tool <tool answer file>...]
 * Lines: level, key, plaintext, ciphertext, in hex; '#' starts a comment. A level below 0 is
 * refused by the C interface and stands for level 0, Thin-ICE. After --tool, the files hold the
 * tools' answers instead: a source and the output ZQR_encrypt makes of it, in hex ('-' for no
 * bytes), which this program makes as the tools do: Thin-ICE ECB under their built-in key over
 * the source extended with zero bytes to a multiple of 8. */
#include <ice/ice.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { LINE_MAX_BYTES = 16384 };

static int failures = 0;

static void fail(const char* file, int line, const char* what) {
    fprintf(stderr, "%s:%d: %s\n", file, line, what);
    ++failures;
}

/* Hex text into at most `room` bytes; the byte count, or -1 for text that is not hex. */
static long from_hex(const char* hex, uint8_t* bytes, size_t room) {
    size_t length = strlen(hex);
    size_t i;
    if (length % 2 != 0 || length / 2 > room) {
        return -1;
    }
    for (i = 0; i < length / 2; ++i) {
        unsigned value;
        if (sscanf(hex + 2 * i, "%2x", &value) != 1) {
            return -1;
        }
        bytes[i] = (uint8_t)value;
    }
    return (long)(length / 2);
}

static void check_record(const char* file, int line, int level, const uint8_t* key_bytes,
                         size_t key_length, const uint8_t* plain, const uint8_t* cipher,
                         size_t length) {
    static uint8_t out[LINE_MAX_BYTES];
    ice_key* key = NULL;
    if (level < 0) {
        if (ice_key_new(&key, level) != ICE_E_LEVEL || key != NULL) {
            fail(file, line, "a negative level was not refused");
        }
        level = 0;
    }
    if (ice_key_new(&key, level) != ICE_OK) {
        fail(file, line, "no key");
        return;
    }
    if (ice_key_set(key, key_bytes, key_length) != ICE_OK) {
        fail(file, line, "key refused");
    } else if (ice_encrypt_blocks(key, plain, out, length) != ICE_OK ||
               memcmp(out, cipher, length) != 0) {
        fail(file, line, "wrong ciphertext");
    } else if (ice_decrypt_blocks(key, out, out, length) != ICE_OK ||
               memcmp(out, plain, length) != 0) {
        fail(file, line, "in-place decryption did not give the plaintext back");
    } else if (length > 1 && ice_encrypt_blocks(key, out, out + 1, length - 1) != ICE_E_LENGTH) {
        fail(file, line, "a length that is not whole blocks was not refused");
    }
    ice_key_free(key);
}

/* The tools' built-in key. */
static const uint8_t TOOL_KEY[8] = {0x9e, 0x27, 0xc4, 0x5d, 0x83, 0xb1, 0x16, 0xe8};

/* A source and the tools' output for it: the output must be the source, extended with zero bytes
 * to whole blocks, encrypted at level 0 under the tools' key. */
static void check_tool_record(const char* file, int line, const uint8_t* source,
                              size_t source_length, const uint8_t* output, size_t output_length) {
    static uint8_t padded[LINE_MAX_BYTES];
    const size_t length = (source_length + 7) / 8 * 8;
    if (length != output_length || length > sizeof padded) {
        fail(file, line, "the output is not the source's length rounded up to whole blocks");
        return;
    }
    memset(padded, 0, length);
    if (source_length > 0) {
        memcpy(padded, source, source_length);
    }
    check_record(file, line, 0, TOOL_KEY, sizeof TOOL_KEY, padded, output, length);
}

static long from_hex_or_dash(const char* hex, uint8_t* bytes, size_t room) {
    return strcmp(hex, "-") == 0 ? 0 : from_hex(hex, bytes, room);
}

static int check_file(const char* file, int tool_answers) {
    static char text[4 * LINE_MAX_BYTES]; /* 65536: the widths in sscanf below */
    static uint8_t key_bytes[LINE_MAX_BYTES], plain[LINE_MAX_BYTES], cipher[LINE_MAX_BYTES];
    static char key_hex[sizeof text], plain_hex[sizeof text], cipher_hex[sizeof text];
    int line = 0;
    int records = 0;
    FILE* stream = fopen(file, "r");
    if (stream == NULL) {
        fail(file, 0, "cannot open");
        return 0;
    }
    while (fgets(text, sizeof text, stream) != NULL) {
        int level;
        long key_length, plain_length, cipher_length;
        ++line;
        if (text[0] == '#' || text[0] == '\n') {
            continue;
        }
        if (tool_answers) {
            long source_length, output_length;
            if (sscanf(text, "%65535s %65535s", plain_hex, cipher_hex) != 2 ||
                (source_length = from_hex_or_dash(plain_hex, plain, sizeof plain)) < 0 ||
                (output_length = from_hex_or_dash(cipher_hex, cipher, sizeof cipher)) < 0) {
                fail(file, line, "not a record of a source and an output");
                continue;
            }
            check_tool_record(file, line, plain, (size_t)source_length, cipher,
                              (size_t)output_length);
            ++records;
            continue;
        }
        if (sscanf(text, "%d %65535s %65535s %65535s", &level, key_hex, plain_hex, cipher_hex) !=
            4) {
            fail(file, line, "not a record");
            continue;
        }
        key_length = from_hex(key_hex, key_bytes, sizeof key_bytes);
        plain_length = from_hex(plain_hex, plain, sizeof plain);
        cipher_length = from_hex(cipher_hex, cipher, sizeof cipher);
        if (key_length < 0 || plain_length < 0 || plain_length != cipher_length) {
            fail(file, line, "bad hex");
            continue;
        }
        check_record(file, line, level, key_bytes, (size_t)key_length, plain, cipher,
                     (size_t)plain_length);
        ++records;
    }
    fclose(stream);
    return records;
}

int main(int argc, char** argv) {
    int i;
    int records = 0;
    int tool_records = 0;
    int tool_answers = 0;
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--tool") == 0) {
            tool_answers = 1;
        } else if (tool_answers) {
            tool_records += check_file(argv[i], 1);
        } else {
            records += check_file(argv[i], 0);
        }
    }
    if (records == 0 || (tool_answers && tool_records == 0)) {
        fail("(arguments)", 0, "no known answers read");
    }
    printf("%d known answers, %d of the tools', %d failures, library %s, bulk path %s\n", records,
           tool_records, failures, ice_version(), ice_bulk_path());
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
