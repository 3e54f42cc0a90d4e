#!/usr/bin/env python3
"""Checks the written JSON Schemas with an independent validator.

Usage: schema_validate.py SCHEMAS_FOLDER FIXTURES_FOLDER [EXTRA_ROUTER_OR_SCENARIO ...]

Each schema must be a valid draft 2020-12 schema (Debian's python3-jsonschema,
Draft202012Validator). FIXTURES_FOLDER holds router/, scenario/ and package/,
each with ok_*.toml files (read as JSON, they must validate) and bad_*.toml
files (they must not). Extra files given as router=PATH or scenario=PATH must
validate too. Exits 0 when everything holds, 1 with the failures listed.
"""
import datetime
import json
import pathlib
import sys
import tomllib

from jsonschema import Draft202012Validator


def as_json(value):
    # TOML dates and times have no JSON form: a validator sees them as texts.
    if isinstance(value, dict):
        return {k: as_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [as_json(v) for v in value]
    if isinstance(value, (datetime.date, datetime.time, datetime.datetime)):
        return value.isoformat()
    return value


def main(argv):
    schemas, fixtures = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    failures = []
    validators = {}
    for kind in ("router", "scenario", "package"):
        path = schemas / f"{kind}.schema.json"
        schema = json.loads(path.read_text(encoding="utf-8"))
        try:
            Draft202012Validator.check_schema(schema)
        except Exception as e:  # noqa: BLE001 - any refusal is a failure to report
            failures.append(f"{path}: not a draft 2020-12 schema: {e}")
            continue
        if schema.get("$schema") != "https://json-schema.org/draft/2020-12/schema":
            failures.append(f"{path}: $schema is {schema.get('$schema')!r}")
        validators[kind] = Draft202012Validator(schema)

    def check(kind, path, should_pass):
        if kind not in validators:
            return
        document = as_json(tomllib.loads(path.read_text(encoding="utf-8")))
        errors = list(validators[kind].iter_errors(document))
        if should_pass and errors:
            failures.append(f"{path}: refused: {errors[0].message}")
        if not should_pass and not errors:
            failures.append(f"{path}: accepted, but it should be refused")

    checked = 0
    for kind in ("router", "scenario", "package"):
        for path in sorted((fixtures / kind).glob("*.toml")):
            check(kind, path, path.name.startswith("ok_"))
            checked += 1
    for extra in argv[3:]:
        kind, _, path = extra.partition("=")
        check(kind, pathlib.Path(path), True)
        checked += 1
    for failure in failures:
        print(failure)
    print(f"{checked} files checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
