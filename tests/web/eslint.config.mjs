// The linter's rules for the page's script, the worker's, the tests' and
// the benchmark's: the recommended ones, with each file's globals.
import js from "@eslint/js";
import globals from "globals";

export default [
  { ignores: ["**/node_modules/**"] },
  js.configs.recommended,
  {
    files: ["src/web/page.js"],
    languageOptions: {
      sourceType: "script",
      globals: {
        ...globals.browser,
        kalsternModule: "readonly",
        outcomeKind: "readonly",
        outcomeFlag: "readonly",
      },
    },
  },
  {
    files: ["src/web/worker.js"],
    languageOptions: { sourceType: "script", globals: globals.worker },
  },
  {
    files: ["tests/web/**/*.mjs", "bench/**/*.mjs"],
    languageOptions: { sourceType: "module", globals: { ...globals.node, ...globals.browser } },
  },
];
