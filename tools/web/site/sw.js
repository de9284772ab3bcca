// The page's service worker, for hosts that send no cross-origin isolation
// headers (a plain static server, a project's pages site, many portals). The
// program runs threads, which a browser allows only on a cross-origin isolated
// page; this worker hands the page every response of its own folder with the
// two headers added, so that after one reload the page is isolated.
// page.js registers it only when the page is not isolated already, reloads at
// most once per tab for it, and never while this worker controls the page
// already (no reload loops). Responses are passed through unchanged
// otherwise: caching is the page's own (Cache Storage, versioned names).
'use strict';

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', event => event.waitUntil(self.clients.claim()));

function isolated(response) {
  // Opaque and error responses cannot be copied; they pass as they are.
  if (!response || response.status === 0 || response.type === 'opaque' || response.type === 'opaqueredirect')
    return response;
  const headers = new Headers(response.headers);
  headers.set('Cross-Origin-Opener-Policy', 'same-origin');
  headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
  headers.set('Cross-Origin-Resource-Policy', 'same-origin');
  return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

self.addEventListener('fetch', event => {
  const request = event.request;
  // A request only the browser's cache may answer, from another origin: the
  // worker must not touch it.
  if (request.cache === 'only-if-cached' && request.mode !== 'same-origin')
    return;
  if (new URL(request.url).origin !== self.location.origin)
    return;
  event.respondWith(fetch(request).then(isolated));
});
