// The JSON schema of pnglumora-info's JSON reports (--json, --jsonl and their --layout forms):
// the parts every report shares, and the typed fields of each chunk kind, made from the
// kind's entries in the views (ChunkKindFields), so that a new kind needs no edit here.
// tools/info/pnglumora-info.schema.json is what `pnglumora-info --schema` prints.
#pragma once

#include <nlohmann/json.hpp>

#include <ostream>

nlohmann::ordered_json ReportSchema();

// Writes a schema (any JSON value) as the schema file holds it: an object or array on one line
// where that fits in 100 columns, else one member or element per line, indented by two spaces
// a level; a line end at the end.
void WriteSchema(std::ostream& Out, const nlohmann::ordered_json& Schema);
