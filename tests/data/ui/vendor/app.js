// The test page's script: it shows what the window's bridge answers.
window.addEventListener('pywebviewready', function () {
  document.body.setAttribute('data-bridge', 'ready');
});
