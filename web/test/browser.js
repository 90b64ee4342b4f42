// SPDX-License-Identifier: BSD-2-Clause
//
// Debian's Chromium, headless, through Playwright, as the page's tests and benchmark start it: a
// fresh profile in a temporary folder (removed at close), and nothing that reaches the network
// behind the page's back.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {chromium} from 'playwright-core';

export const CHROMIUM = process.env.ZQR_CHROMIUM ?? '/usr/bin/chromium';

const ARGUMENTS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
                   '--disable-component-update', '--disable-sync', '--no-first-run'];

/** Resolves to {context, page, profile, close()}; the window is `viewport` in CSS pixels. */
export async function launch({viewport = {width: 1280, height: 800}} = {}) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zqr-chromium-'));
    let context;
    try {
        context = await chromium.launchPersistentContext(profile, {
            executablePath: CHROMIUM,
            headless: true,
            args: ARGUMENTS,
            viewport,
            acceptDownloads: true,
        });
    } catch (error) {
        fs.rmSync(profile, {recursive: true, force: true});
        throw error;
    }
    const page = context.pages()[0] ?? await context.newPage();
    return {
        context,
        page,
        profile,
        async close() {
            await context.close();
            fs.rmSync(profile, {recursive: true, force: true});
        },
    };
}

/**
 * For the benchmarks: save pickers answered with files of the origin-private file system, which a
 * browser without a user needs, and, with `cores`, that many processor cores as the page sees them,
 * so that it starts that many cipher workers but one (up to two).
 */
export function pickerStandIn(context, cores = 0) {
    return context.addInitScript((cores) => {
        window.showSaveFilePicker = async (options) => (await navigator.storage.getDirectory())
            .getFileHandle(options.suggestedName, {create: true});
        if (cores) {
            Object.defineProperty(Navigator.prototype, 'hardwareConcurrency', {get: () => cores});
        }
    }, cores);
}
