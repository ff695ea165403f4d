/*
 * Builds the JSON Schema of the tool's reports and prints it. The parts that do not depend on a
 * chunk's kind are a literal parsed at each call. For the rest, ReportSchema walks the table from
 * ChunkKindFields, turns each kind's fields into a definition of its own and ties that definition
 * to the chunk's name with an if/then rule. The helpers before it translate one field or one kind
 * each and refer by name to definitions in the literal, so the two must agree. WriteSchema then
 * prints any such value, keeping on one line whatever fits and breaking up the rest, with members
 * in the order they were inserted.
 */
#include "ReportSchema.h"

#include "views/ChunkViews.h"

#include <algorithm>
#include <string>

namespace {

using TJson = nlohmann::ordered_json;

// What every report shares: the members of a report, of a layout row and of a chunk, and the
// value forms the fields use. The chunk's rules per kind and the kinds' fields are added.
constexpr const char* SharedSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "urn:pnglumora:pnglumora-info:report",
  "title": "pnglumora-info report of one PNG file",
  "description": "One line of `pnglumora-info --jsonl`, or one element of the array that `pnglumora-info --json` prints. `rows` are the viewer's formatted texts (they follow the user's locale); `fields` are the same values typed, for scripts.",
  "type": "object",
  "required": ["file", "ok", "error"],
  "oneOf": [
    {"required": ["valid", "problems", "header", "chunks"], "not": {"required": ["layout"]}},
    {
      "required": ["layout"],
      "not": {
        "anyOf": [
          {"required": ["valid"]},
          {"required": ["problems"]},
          {"required": ["header"]},
          {"required": ["chunks"]},
          {"required": ["decoded"]},
          {"required": ["timings"]}
        ]
      }
    }
  ],
  "additionalProperties": false,
  "properties": {
    "file": {
      "type": "string",
      "description": "The name as given on the command line (- for standard input)."
    },
    "ok": {
      "type": "boolean",
      "description": "False when loading, decoding (with --decode) or a view failed; with --layout, when loading failed or the walk stopped early."
    },
    "error": {"type": ["string", "null"], "description": "The loading failure's message."},
    "valid": {
      "type": "boolean",
      "description": "The checker (as --check) found no problem of error level; false for a file that could not be read."
    },
    "problems": {
      "type": "array",
      "description": "The checker's problems, as --check --json gives them, in file order.",
      "items": {
        "type": "object",
        "required": ["offset", "chunk", "severity", "message"],
        "additionalProperties": false,
        "properties": {
          "offset": {
            "type": "integer",
            "minimum": 0,
            "description": "Of the chunk's length field (or of the bytes concerned)."
          },
          "chunk": {"type": "string"},
          "severity": {"enum": ["error", "warning"]},
          "message": {"type": "string"}
        }
      }
    },
    "header": {
      "oneOf": [
        {"type": "null"},
        {
          "type": "object",
          "required": ["width", "height", "bit_depth", "color_type", "interlace_method"],
          "additionalProperties": false,
          "properties": {
            "width": {"type": "integer"},
            "height": {"type": "integer"},
            "bit_depth": {"$ref": "#/$defs/byte"},
            "color_type": {"$ref": "#/$defs/byte"},
            "interlace_method": {"$ref": "#/$defs/byte"}
          }
        }
      ]
    },
    "chunks": {"type": "array", "items": {"$ref": "#/$defs/chunk"}},
    "layout": {
      "description": "With --layout (instead of header and chunks): every chunk in file order as the bytes frame it, the signature first.",
      "type": "array",
      "items": {"$ref": "#/$defs/layout-row"}
    },
    "decoded": {
      "description": "With --decode (or a write option that decodes): true, or the decoding error.",
      "oneOf": [{"const": true}, {"type": "string"}]
    },
    "timings": {
      "description": "With --timings: the viewer's timing rows.",
      "type": "array",
      "items": {
        "type": "array",
        "prefixItems": [
          {"enum": ["loading time", "interpreting time", "building tree time"]},
          {"type": "string", "pattern": " ms$"}
        ],
        "minItems": 2,
        "maxItems": 2
      }
    }
  },
  "$defs": {
    "layout-row": {
      "type": "object",
      "required": [
        "offset",
        "stored_length",
        "type",
        "crc",
        "ancillary",
        "private",
        "reserved",
        "safe_to_copy",
        "summary",
        "fields",
        "problems"
      ],
      "additionalProperties": false,
      "properties": {
        "offset": {
          "type": "integer",
          "minimum": 0,
          "description": "The offset of the chunk's length field (of the first byte for the other rows)."
        },
        "stored_length": {
          "type": "integer",
          "minimum": 0,
          "description": "The length field; 8 for the signature; the byte count of the rows after IEND and truncated."
        },
        "type": {
          "type": "string",
          "description": "The chunk type, bytes outside 0x20 to 0x7E as \\xNN; \"signature\", \"(after IEND)\" or \"(truncated)\" for the other rows."
        },
        "crc": {
          "oneOf": [{"$ref": "#/$defs/crc"}, {"type": "null"}],
          "description": "The CRC as stored; null for rows that are not chunks."
        },
        "computed_crc": {
          "$ref": "#/$defs/crc",
          "description": "The CRC of the type and data, present only when it differs from the stored one."
        },
        "ancillary": {"type": "boolean"},
        "private": {"type": "boolean"},
        "reserved": {"type": "boolean"},
        "safe_to_copy": {"type": "boolean"},
        "summary": {"type": "string"},
        "fields": {
          "type": "object",
          "description": "The chunk's stored length, then the typed fields read from its payload (with the file's first IHDR as the image header); the length only for a payload above 16 MiB or a kind without a reader; empty for rows that are not chunks.",
          "properties": {
            "length": {"$ref": "#/$defs/uint32"},
            "problems": {
              "type": "array",
              "items": {"type": "string"},
              "description": "What is wrong with the payload."
            }
          }
        },
        "problems": {
          "type": "array",
          "items": {
            "type": "object",
            "required": ["offset", "chunk", "severity", "message"],
            "additionalProperties": false,
            "properties": {
              "offset": {"type": "integer"},
              "chunk": {"type": "string"},
              "severity": {"enum": ["error", "warning"]},
              "message": {"type": "string"}
            }
          }
        }
      }
    },
    "crc": {"type": "string", "pattern": "^[0-9a-f]{8}$"},
    "byte": {"type": "integer", "minimum": 0, "maximum": 255},
    "uint16": {"type": "integer", "minimum": 0, "maximum": 65535},
    "uint32": {"type": "integer", "minimum": 0, "maximum": 4294967295},
    "int32": {"type": "integer", "minimum": -2147483648, "maximum": 2147483647},
    "color": {"type": "string", "pattern": "^#[0-9A-F]{6}$"},
    "problems": {
      "type": "array",
      "items": {"type": "string"},
      "description": "What could not be read from the payload (a short payload, a count or offset outside it)."
    },
    "fixed": {
      "type": "number",
      "description": "A fixed-point value of the file (units of 1/100000) as a number."
    },
    "chunk": {
      "type": "object",
      "required": ["name", "size", "stored_length", "columns", "rows", "fields"],
      "additionalProperties": false,
      "properties": {
        "name": {"type": "string", "description": "The tree node's text: the chunk name."},
        "size": {
          "oneOf": [{"$ref": "#/$defs/uint32"}, {"type": "null"}],
          "description": "The status bar's chunk size; null for a chunk of an unknown kind."
        },
        "stored_length": {
          "oneOf": [{"$ref": "#/$defs/uint32"}, {"type": "null"}],
          "description": "The chunk's length field in the file. fields.length is the chunk's size as the library counts it, which differs for a zTXt or iTXt whose text it compresses anew."
        },
        "columns": {"type": "array", "items": {"type": "string"}, "minItems": 2, "maxItems": 2},
        "rows": {
          "type": "array",
          "items": {"type": "array", "items": {"type": "string"}, "minItems": 2, "maxItems": 2}
        },
        "error": {"type": "string", "description": "Present when the rows could not be formatted."},
        "fields": {
          "type": "object",
          "required": ["length"],
          "properties": {"length": {"$ref": "#/$defs/uint32"}}
        }
      }
    },
    "text-state": {
      "description": "zTXt and iTXt: text holds the text only while the state is inflated; otherwise the text is kept compressed (an unknown compression method, more than the limit per chunk, past the file's budget) and there is no text member.",
      "if": {"properties": {"text_state": {"const": "inflated"}}},
      "then": {"required": ["text"]},
      "else": {"not": {"required": ["text"]}}
    }
  }
})json";

// Ref("byte") gives {"$ref": "#/$defs/byte"}. Nothing here checks that the name exists under
// $defs, so renaming a definition in SharedSchema means changing the calls as well.
TJson Ref(const char* Name) {
  return {{"$ref", std::string("#/$defs/") + Name}};
}

// No minimum count is set, so an empty list satisfies the schema.
TJson ListOf(TJson Items) {
  return {{"type", "array"}, {"items", std::move(Items)}};
}

TJson Choices(std::span<const char* const> Values) {
  // Starting from an explicit array makes empty Values give "enum": [] and not null, which a
  // default TJson would hold.
  TJson List = TJson::array();
  for (const char* Value : Values)
    List.push_back(Value);
  return {{"enum", std::move(List)}};
}

// Gives the schema of one field's value: the switch chooses the form, then the field's own
// description is added. There is no default case, so a new TFieldType needs a case here; without
// one Value stays null, which is not a schema.
TJson FieldSchema(const TFieldSchema& Field) {
  TJson Value;
  switch (Field.Type) {
  case TFieldType::Byte:
    Value = Ref("byte");
    break;
  case TFieldType::Uint16:
    Value = Ref("uint16");
    break;
  case TFieldType::Uint32:
    Value = Ref("uint32");
    break;
  case TFieldType::Int32:
    Value = Ref("int32");
    break;
  case TFieldType::Count:
    Value = {{"type", "integer"}, {"minimum", 0}};
    break;
  case TFieldType::Number:
    Value = {{"type", "number"}};
    break;
  case TFieldType::Fixed:
    Value = Ref("fixed");
    break;
  case TFieldType::Text:
    Value = {{"type", "string"}};
    // A pattern is read for plain Text only; one set on a field of another type has no effect on
    // the schema.
    if (Field.Pattern)
      Value["pattern"] = Field.Pattern;
    break;
  // Both forms are a plain enum of the field's choices. What sets TextState apart is added in
  // KindSchema, which ties the presence of the text to the state.
  case TFieldType::Choice:
  case TFieldType::TextState:
    Value = Choices(Field.Choices);
    break;
  case TFieldType::Color:
    Value = Ref("color");
    break;
  case TFieldType::ColorList:
    Value = ListOf(Ref("color"));
    break;
  case TFieldType::Uint16List:
    Value = ListOf(Ref("uint16"));
    break;
  case TFieldType::ByteList:
    Value = ListOf(Ref("byte"));
    break;
  case TFieldType::TextList:
    Value = ListOf({{"type", "string"}});
    break;
  case TFieldType::Problems:
    Value = Ref("problems");
    break;
  }
  // This comes after the switch because the cases assign Value as a whole and would drop a
  // description set earlier. It may stand beside a $ref: in draft 2020-12 the reference does not
  // cancel its neighbours.
  if (Field.Description)
    Value["description"] = Field.Description;
  return Value;
}

// The definition of a kind's fields: every field it can have and no other; "length" is fixed
// where the kind's class always writes the same length.
TJson KindSchema(const TChunkKindFields& Kind) {
  // Starts as null and becomes an object at the first member set. The members are printed in the
  // order of the statements below.
  TJson Definition;
  if (Kind.Description)
    Definition["description"] = Kind.Description;
  // An explicit array, so that a kind without required fields gets [] and not null. "length" need
  // not be listed by the kind: the shared chunk definition already requires it, and both
  // definitions apply to the same object.
  TJson Required = TJson::array();
  for (const TFieldSchema& Field : Kind.Fields)
    if (Field.Required)
      Required.push_back(Field.Key);
  Definition["required"] = std::move(Required);
  // This looks only at the "properties" beside it, not at those of the shared definition or of
  // text-state. Every permitted member, "length" included, must therefore be listed below.
  Definition["additionalProperties"] = false;
  // A compressed text has its text only while it is inflated.
  if (std::any_of(Kind.Fields.begin(), Kind.Fields.end(),
                  [](const TFieldSchema& Field) { return Field.Type == TFieldType::TextState; }))
    Definition["allOf"] = TJson::array({Ref("text-state")});
  TJson Properties;
  // The test is whether a fixed length is present, not its value, so a fixed length of 0 still
  // gives {"const": 0}. Otherwise true accepts anything here, and the uint32 range comes from the
  // shared chunk definition.
  Properties["length"] = Kind.FixedLength ? TJson{{"const", *Kind.FixedLength}} : TJson(true);
  for (const TFieldSchema& Field : Kind.Fields)
    Properties[Field.Key] = FieldSchema(Field);
  Definition["properties"] = std::move(Properties);
  return Definition;
}

} // namespace

// Each call parses the literal and builds the whole schema anew, so the caller owns the result and
// may change it.
nlohmann::ordered_json ReportSchema() {
  TJson Schema = TJson::parse(SharedSchema);
  // ordered_json keeps an object's members in a vector, so adding a member to Schema itself could
  // move "$defs" and leave this reference dangling. Below, members are added only inside
  // Definitions.
  TJson& Definitions = Schema["$defs"];
  // Per kind: its fields, and the size of a kind without a class is unknown (null). Any other
  // chunk has its length alone.
  TJson Rules = TJson::array();
  // Collects every name that has a rule, for the closing rule that covers all other names.
  TJson Names = TJson::array();
  for (const TChunkKindFields& Kind : ChunkKindFields()) {
    const std::string Name = ChunkNameToString(Kind.Name);
    // The prefix keeps kinds apart from the shared definitions such as "byte" or "crc"; a kind
    // named tEXt is defined as "fields-tEXt".
    const std::string Definition = "fields-" + Name;
    TJson Then;
    // The shared definition lets size be a number or null, and this narrows it to null. For a kind
    // with a class no rule is added, so both stay possible.
    if (!Kind.HasClass)
      Then["size"] = {{"type", "null"}};
    Then["fields"] = {{"$ref", "#/$defs/" + Definition}};
    // For a kind named tEXt this reads: if name is "tEXt", then fields must match
    // #/$defs/fields-tEXt. An "if" on properties also holds when name is absent, but the chunk
    // definition requires name, so such a chunk fails anyway.
    Rules.push_back({{"if", {{"properties", {{"name", {{"const", Name}}}}}}},
                     {"then", {{"properties", std::move(Then)}}}});
    Definitions[Definition] = KindSchema(Kind);
    Names.push_back(Name);
  }
  // Its condition is the exact complement of the rules above, so a chunk name meets either the
  // rule of its kind or this one. "length" is listed as true only so that additionalProperties
  // does not reject it; its type is checked by the shared definition.
  Rules.push_back(
      {{"if", {{"properties", {{"name", {{"not", {{"enum", std::move(Names)}}}}}}}}},
       {"then",
        {{"properties",
          {{"size", {{"type", "null"}}},
           {"fields", {{"additionalProperties", false}, {"properties", {{"length", true}}}}}}}}}});
  // Looked up only now because each definition added in the loop could have moved the "chunk"
  // entry. With allOf every rule is tested, and one whose "if" does not hold passes. The key must
  // match the literal: operator[] would silently create a missing entry.
  Definitions["chunk"]["allOf"] = std::move(Rules);
  return Schema;
}

namespace {

// Writes a value on one line with a space after each comma and colon, which the library's compact
// dump leaves out: {"type": "array", "items": {"$ref": "#/$defs/byte"}}. An empty object or array
// gives {} or [].
std::string OneLine(const TJson& Value) {
  // Scalars go to the library's dump, with non-ASCII text left unescaped and invalid UTF-8
  // replaced instead of raising an exception.
  if (!Value.is_structured())
    return Value.dump(-1, ' ', false, TJson::error_handler_t::replace);
  std::string Text(1, Value.is_object() ? '{' : '[');
  bool First = true;
  // For an array, items() gives the index as Key, so the key is written for objects only.
  for (const auto& [Key, Member] : Value.items()) {
    Text += First ? "" : ", ";
    First = false;
    if (Value.is_object())
      Text += TJson(Key).dump() + ": ";
    Text += OneLine(Member);
  }
  return Text + (Value.is_object() ? '}' : ']');
}

// Value at Indent, after Prefix characters of its line (a member's name).
void WritePretty(std::ostream& Out, const TJson& Value, size_t Indent, size_t Prefix) {
  // Counted in bytes, and without the comma that may follow the value.
  constexpr size_t Width = 100;
  const std::string Line = OneLine(Value);
  // A scalar or an empty container cannot be broken up, so it is written whole at any length.
  // Others must fit: for a member "items" at Indent 6 the prefix takes 9 characters, so a value of
  // up to 85 stays on the line and one of 86 is split.
  if (!Value.is_structured() || Value.empty() || Indent + Prefix + Line.size() <= Width) {
    Out << Line;
    return;
  }
  const std::string Pad(Indent + 2, ' ');
  Out << (Value.is_object() ? "{\n" : "[\n");
  bool First = true;
  for (const auto& [Key, Member] : Value.items()) {
    // The separator goes before each member except the first, so none trails after the last.
    Out << (First ? "" : ",\n") << Pad;
    First = false;
    size_t Name = 0;
    if (Value.is_object()) {
      const std::string Quoted = TJson(Key).dump() + ": ";
      Out << Quoted;
      Name = Quoted.size();
    }
    // Pad and the name are already written, so the nested call starts in mid-line and needs both
    // lengths to judge what still fits. For an array element Name is 0.
    WritePretty(Out, Member, Indent + 2, Name);
  }
  // The closing bracket lines up with the line that opened the value. No newline follows, since
  // the caller may still have to write a comma.
  Out << '\n' << std::string(Indent, ' ') << (Value.is_object() ? '}' : ']');
}

} // namespace

// The outermost value starts at column 0 with no name before it, and the final newline is added
// here because WritePretty ends without one.
void WriteSchema(std::ostream& Out, const nlohmann::ordered_json& Schema) {
  WritePretty(Out, Schema, 0, 0);
  Out << '\n';
}
