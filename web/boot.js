// A classic script, which a browser runs even from a file: the page's modules, its worker
// and its library load only from a web server, so opened from disk it says how to serve it.
if (location.protocol === 'file:') {
  document.getElementById('menu').textContent =
    'This page must come from a web server: run make web-serve and open http://127.0.0.1:8000/';
  document.body.dataset.state = 'file';
}
