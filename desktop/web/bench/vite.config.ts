// Builds the viewers' measuring page (bench/web_viewers.cjs at the top of the repository drives it).
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  root: import.meta.dirname,
  base: "./",
  plugins: [react(), tailwindcss()],
  build: { outDir: "dist", emptyOutDir: true, rollupOptions: { input: "viewers.html" } },
  logLevel: "warn",
});
