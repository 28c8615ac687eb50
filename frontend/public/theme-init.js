// Runs before the first paint so a dark system or a stored dark theme never flashes light.
(function () {
  var setting = null;
  try { setting = localStorage.getItem('vyn-theme'); } catch (e) { /* storage may be off */ }
  var dark = setting === 'dark' ||
    (setting !== 'light' && window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches);
  document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
})();
