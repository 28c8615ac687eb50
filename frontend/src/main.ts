import { mount } from 'svelte';
import './styles.css';
import App from './App.svelte';
import { startRowsDecoder } from './lib/rowsDecoder';

startRowsDecoder();

const target = document.getElementById('app');
if (!target) throw new Error('#app mount point missing from index.html');
mount(App, { target });
