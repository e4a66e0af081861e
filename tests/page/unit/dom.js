// Puts the panel's markup into the jsdom document, as the page is delivered (dark, initial values).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { installStandIn } from '../stand-in.js';

const markup = readFileSync(path.resolve(import.meta.dirname, '../../../page/index.html'), 'utf8');
const body = new DOMParser().parseFromString(markup, 'text/html').body.innerHTML;

export function freshPanel(overrides = {}) {
  document.documentElement.className = 'dark';
  document.body.innerHTML = body;
  window.localStorage.clear();
  return installStandIn(window, overrides);
}

export const $ = (id) => document.getElementById(id);
export const text = (id) => document.getElementById(id).textContent;

// Lets every pending reply of the stand-in and the code awaiting it run.
export async function settle() {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}
