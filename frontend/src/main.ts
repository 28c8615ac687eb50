import { mount } from 'svelte';
import './styles.css';
import App from './App.svelte';
import { takeDevToken } from './lib/devToken';

// In a browser tab opened at the development server's address, its token leaves the address bar
// before anything else runs.
takeDevToken();

const target = document.getElementById('app');
if (!target) throw new Error('#app mount point missing from index.html');
mount(App, { target });
