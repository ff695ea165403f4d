#!/usr/bin/env python3
"""Validates pnglumora-info output against its JSON Schema.

    validate_json.py SCHEMA FILE...

A FILE whose first character is "[" is a --json document (an array of file reports);
any other FILE holds --jsonl output, one report per line. Prints every violation and exits
with 1 when there is one, 0 otherwise.
"""
import json
import sys

import jsonschema


def reports(path):
    with open(path, encoding="utf-8") as stream:
        text = stream.read()
    if text.lstrip().startswith("["):
        for index, report in enumerate(json.loads(text)):
            yield f"{path}[{index}]", report
    else:
        for number, line in enumerate(text.splitlines(), 1):
            yield f"{path}:{number}", json.loads(line)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as stream:
        schema = json.load(stream)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    count = 0
    failures = 0
    for path in sys.argv[2:]:
        for where, report in reports(path):
            count += 1
            for error in validator.iter_errors(report):
                failures += 1
                location = "/".join(str(part) for part in error.absolute_path)
                print(f"{where}: {report.get('file')}: /{location}: {error.message}")
    print(f"{count} reports checked, {failures} violations")
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
