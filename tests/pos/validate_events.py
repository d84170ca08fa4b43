#!/usr/bin/python3
# Checks sale events, one JSON object a line, against a JSON Schema with
# Debian's python3-jsonschema: prints each event that fails, with its line
# number and the validator's reason, and exits 1 if any did (2 when the
# schema itself is not a valid schema of its draft).
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        schema = json.load(file)
    validator_class = jsonschema.validators.validator_for(schema)
    try:
        validator_class.check_schema(schema)
    except jsonschema.exceptions.SchemaError as error:
        print(f"{sys.argv[1]}: not a valid schema: {error.message}")
        return 2
    validator = validator_class(schema)
    failed = 0
    with open(sys.argv[2], encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            event = json.loads(line)
            error = jsonschema.exceptions.best_match(validator.iter_errors(event))
            if error is not None:
                failed += 1
                print(f"{sys.argv[2]}:{number}: {error.message}: {line.rstrip()}")
    return 1 if failed else 0


sys.exit(main())
