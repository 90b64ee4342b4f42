// SPDX-License-Identifier: BSD-2-Clause
//
// Keeps the page's own files, so that it opens and works offline once it has loaded. The build
// writes the list of files and a cache name that changes with their contents; a new name replaces
// the old cache. Requests for anything else are left alone.
const CACHE_NAME = '@CACHE_NAME@';
const FILES = [
    './',
    @FILES@,
];

self.addEventListener('install', (event) => {
    event.waitUntil(caches.open(CACHE_NAME)
                        .then((cache) => cache.addAll(FILES))
                        .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
    event.waitUntil(caches.keys()
                        .then((names) => Promise.all(names.filter((name) => name.startsWith('zqr-') &&
                                                                            name !== CACHE_NAME)
                                                         .map((name) => caches.delete(name))))
                        .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
    const request = event.request;
    if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) {
        return;
    }
    event.respondWith(caches.open(CACHE_NAME)
                          .then((cache) => cache.match(request, {ignoreSearch: true}))
                          .then((cached) => cached ?? fetch(request)));
});
