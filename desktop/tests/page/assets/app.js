window.received = [];
vynShell.listen('test-event', (payload) => window.received.push({ name: 'test-event', payload }));
vynShell.listen('menu-install-cli', (payload) => window.received.push({ name: 'menu-install-cli', payload }));
window.pageReady = true;
window.drags = [];
vynShell.onFolderDrag((record) => window.drags.push(record));
