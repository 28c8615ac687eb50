import { mount } from 'svelte';
import './styles.css';
import App from './App.svelte';
import { takeDevToken } from './lib/devToken';
import { startRowsDecoder } from './lib/rowsDecoder';

// In a browser tab opened at the development server's address, its token leaves the address bar
// before anything else runs.
takeDevToken();
// Started with the page: starting it with the first rows would hold those rows back.
startRowsDecoder();

const target = document.getElementById('app');
if (!target) throw new Error('#app mount point missing from index.html');
mount(App, { target });
