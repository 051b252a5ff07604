import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The build's output becomes the desktop shell's embedded asset table; CMake passes its own
// --outDir, so each build tree has its own copy.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  server: { host: "localhost", port: 4000, strictPort: true },
  build: { outDir: "dist", emptyOutDir: true },
});
