// The survey's JSON records judged against the schema the project ships,
// doc/kalstern-survey.schema.json, by a validator no one here wrote (Ajv,
// for JSON Schema 2020-12).
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import Ajv2020 from "ajv/dist/2020.js";

export const schemaPath = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../../doc/kalstern-survey.schema.json",
);
export const schema = JSON.parse(fs.readFileSync(schemaPath, "utf8"));

const validate = new Ajv2020({ strict: true, allErrors: true }).compile(schema);

// The records of one survey's JSON Lines (a last line break or none, CR LF
// or LF): each line parsed and judged, and the stream as a whole (the
// counts, or an end for want of memory, last, and only there). Throws,
// naming the line, where one is not as the schema says.
export function surveyRecords(text, source = "the survey") {
  const lines = text.replace(/\r\n/g, "\n").replace(/\n$/, "").split("\n");
  const records = lines.map((line, at) => {
    let record;
    try {
      record = JSON.parse(line);
    } catch (error) {
      throw new Error(`${source}, line ${at + 1}: no JSON (${error.message}): ${line}`, {
        cause: error,
      });
    }
    if (!validate(record)) {
      const why = validate.errors.map((e) => `${e.instancePath || "/"} ${e.message}`).join("; ");
      throw new Error(`${source}, line ${at + 1}: not as the schema says (${why}): ${line}`);
    }
    return record;
  });
  records.forEach((record, at) => {
    const last = at === records.length - 1;
    const ends = record.type === "counts" || record.type === "ended";
    if (ends !== last) {
      throw new Error(
        `${source}, line ${at + 1}: ${last ? "the last record is no counts or end" : `a ${record.type} record before the last`}`,
      );
    }
  });
  return records;
}

// The values the schema lists for the records' discriminating fields: each
// type, verdict, container and reason, for a check that the suites write
// every one of them at least once.
export function listedValues() {
  const defs = schema.$defs;
  const verdicts = new Set();
  for (const type of ["verdict", "unreadable", "missing", "skipped"]) {
    const v = defs[type].properties.verdict;
    for (const value of v.enum ?? [v.const]) {
      verdicts.add(value);
    }
  }
  return {
    type: schema.oneOf.map((ref) => defs[ref.$ref.split("/").pop()].properties.type.const),
    verdict: [...verdicts],
    container: defs.name.properties.container.enum,
    reason: defs.reason.enum,
  };
}
