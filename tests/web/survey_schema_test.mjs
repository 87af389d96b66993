// Every JSON line the suites' surveys wrote, judged against the shipped
// schema: the files in KALSTERN_JSON_LINES, one survey's JSON Lines each,
// that the C++ suites keep (run under CTest, after them). Each line must
// be as the schema says, each survey end with its counts, and the suites
// together must write every type, verdict, container and reason the
// schema lists, so that neither says what the other lacks.
//
//   KALSTERN_JSON_LINES=build/test/tests/json-lines node --test tests/web/survey_schema_test.mjs
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

const folder = process.env.KALSTERN_JSON_LINES;
// The validator comes with `npm ci` in tests/web.
const judge = await import("./survey_schema.mjs").catch((error) => {
  if (error.code === "ERR_MODULE_NOT_FOUND" && /'ajv/.test(error.message)) {
    return null;
  }
  throw error;
});

test("every JSON line of the suites' surveys is as the schema says", (t) => {
  if (judge === null) {
    t.skip("ajv is not installed: run npm ci in tests/web");
    return;
  }
  const { listedValues, surveyRecords } = judge;
  assert.ok(folder, "KALSTERN_JSON_LINES names the folder of the suites' JSON Lines");
  const files = fs.existsSync(folder)
    ? fs.readdirSync(folder).filter((name) => name.endsWith(".jsonl"))
    : [];
  assert.ok(files.length >= 10, `only ${files.length} surveys' JSON Lines in ${folder}`);
  const seen = { type: new Set(), verdict: new Set(), container: new Set(), reason: new Set() };
  let lines = 0;
  for (const name of files.sort()) {
    const records = surveyRecords(fs.readFileSync(path.join(folder, name), "utf8"), name);
    lines += records.length;
    for (const record of records) {
      for (const [field, values] of Object.entries(seen)) {
        if (record[field] !== undefined) {
          values.add(record[field]);
        }
      }
    }
  }
  for (const [field, listed] of Object.entries(listedValues())) {
    const unseen = listed.filter((value) => !seen[field].has(value));
    assert.deepEqual(unseen, [], `no survey of the suites wrote these values of ${field}`);
  }
  console.log(`${lines} lines of ${files.length} surveys judged`);
});
