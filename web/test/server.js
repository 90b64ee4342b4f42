// SPDX-License-Identifier: BSD-2-Clause
//
// A static file server for the page's tests and benchmark, as any web server would serve the
// built page: on 127.0.0.1, GET and HEAD only, every request it receives recorded.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.svg': 'image/svg+xml',
};

/**
 * Serves `folder` on a free port (or `port`); resolves to {origin, requests, close()}, where
 * requests lists the paths asked for.
 */
export function serve(folder, port = 0) {
    const requests = [];
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, 'http://127.0.0.1');
        requests.push(url.pathname);
        let file = path.join(folder, decodeURIComponent(url.pathname));
        if (!file.startsWith(folder) || !['GET', 'HEAD'].includes(request.method)) {
            response.writeHead(403).end();
            return;
        }
        if (file.endsWith(path.sep)) {
            file = path.join(file, 'index.html');
        }
        fs.readFile(file, (error, body) => {
            if (error) {
                response.writeHead(404).end();
                return;
            }
            response.writeHead(200, {
                'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
                'Content-Length': body.length,
            });
            response.end(request.method === 'HEAD' ? undefined : body);
        });
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
            const origin = `http://127.0.0.1:${server.address().port}`;
            resolve({
                origin,
                requests,
                close: () => new Promise((done) => {
                    server.closeAllConnections();
                    server.close(done);
                }),
            });
        });
    });
}
