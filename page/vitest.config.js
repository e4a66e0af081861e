import { defineConfig } from 'vitest/config';

// The page's unit tests live with the other test areas under tests/page/unit.
export default defineConfig({
  test: {
    dir: '../tests/page/unit',
    include: ['**/*.test.js'],
    environment: 'jsdom',
    restoreMocks: true,
  },
  server: { fs: { allow: ['..'] } },
});
