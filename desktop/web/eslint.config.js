import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.strict],
    languageOptions: { ecmaVersion: 2022, globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: { ...reactHooks.configs.recommended.rules },
  },
  {
    // Shared pieces serve the pages and never reach back into one.
    files: ["src/components/**", "src/lib/**", "src/layout/**"],
    rules: { "no-restricted-imports": ["error", { patterns: [{ group: ["**/pages/**"], message: "Shared pieces do not import from a page." }] }] },
  },
);
