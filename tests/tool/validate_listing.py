#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Validates a JSON document of fwtool (--list, --rehearse, --jobs, --backup) against its schema
(python3-jsonschema), and checks each
image's sha256 against the file it names (hashlib). Exit 0 valid, 1 with the reasons on standard error."""
import hashlib
import json
import sys

import jsonschema


def main():
    if len(sys.argv) != 3:
        print("usage: validate_listing.py SCHEMA DOCUMENT", file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    try:
        with open(sys.argv[2], encoding="utf-8") as f:
            doc = json.load(f)
    except ValueError as e:
        print(f"not JSON: {e}", file=sys.stderr)
        return 1
    validator = jsonschema.Draft7Validator(schema)
    errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
    for e in errors:
        print("/".join(str(p) for p in e.path) + ": " + e.message, file=sys.stderr)
    bad = bool(errors)
    for d in doc.get("drives", []) if isinstance(doc, dict) else []:
        image = d.get("image") if isinstance(d, dict) else None
        if not isinstance(image, dict) or "path" not in image:
            continue
        try:
            with open(image["path"], "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
        except OSError as e:
            print(f"{d.get('node')}: {image['path']}: {e}", file=sys.stderr)
            bad = True
            continue
        if digest != image.get("sha256"):
            print(f"{d.get('node')}: sha256 {image.get('sha256')} is not the file's {digest}", file=sys.stderr)
            bad = True
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
