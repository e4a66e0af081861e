import { createHash } from 'node:crypto';
import { defineConfig } from 'vite';
import tailwindcss from '@tailwindcss/vite';

// The file beside the page build that holds the policy the program sends with every page file.
const POLICY_FILE = 'content-security-policy.txt';

// Script runs only from the page's own files and as the inline head script, known by its hash:
// whatever else lands in the page (a dropped javascript: address, markup with an inline handler)
// is refused. The page loads nothing else but its stylesheet, so everything else stays shut.
function policyFor(inlineScriptHashes) {
  return [
    "default-src 'none'",
    `script-src 'self' ${inlineScriptHashes.join(' ')}`.trimEnd(),
    "style-src 'self'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
  ].join('; ');
}

// The text between <script> and </script> of every script element without a src, exactly as
// the built entry page holds it: the bytes the browser hashes.
function inlineScripts(html) {
  return [...html.matchAll(/<script(?![^>]*\ssrc=)[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
}

const scriptHash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

// Runs after the entry page has its final form, so the hash is that of the shipped bytes.
function contentSecurityPolicy() {
  return {
    name: 'pressborne-content-security-policy',
    apply: 'build',
    generateBundle: {
      order: 'post',
      handler(_, bundle) {
        const entry = bundle['index.html'];
        if (!entry) this.error('the page build has no index.html');
        const html = typeof entry.source === 'string' ? entry.source : new TextDecoder().decode(entry.source);
        this.emitFile({ type: 'asset', fileName: POLICY_FILE, source: `${policyFor(inlineScripts(html).map(scriptHash))}\n` });
      },
    },
  };
}

export default defineConfig({
  plugins: [tailwindcss(), contentSecurityPolicy()],
  base: '/',
  build: { outDir: 'dist', emptyOutDir: true, modulePreload: { polyfill: true } },
});
