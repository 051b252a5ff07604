import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The build's output becomes the desktop shell's embedded asset table; CMake passes its own
// --outDir, so each build tree has its own copy. A test may wait for seconds on a busy machine (a
// page's script is transformed when it is first loaded), so its limit is generous.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  server: { host: "localhost", port: 4000, strictPort: true },
  build: { outDir: "dist", emptyOutDir: true },
  test: { testTimeout: 60_000, setupFiles: ["src/testing/setup.ts"] },
});
