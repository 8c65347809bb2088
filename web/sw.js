// The offline worker: it keeps the page's files (offline.json lists them, the examples'
// file among them) and answers from them when the network does not. Online, the network comes first, so a
// new build is seen at once; what comes from it is kept for the next time.
const CACHE = 'quorvelandine';

self.addEventListener('install', (event) => {
  event.waitUntil(
    (async () => {
      const cache = await caches.open(CACHE);
      const files = await (await fetch('offline.json', {cache: 'no-store'})).json();
      await cache.addAll(['./', ...files]);
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== location.origin) return;
  event.respondWith(
    (async () => {
      const cache = await caches.open(CACHE);
      try {
        const answer = await fetch(request);
        if (answer.ok) await cache.put(request, answer.clone());
        return answer;
      } catch (e) {
        const kept = await cache.match(request, {ignoreSearch: true});
        if (kept) return kept;
        throw e;
      }
    })(),
  );
});
