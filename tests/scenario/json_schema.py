#!/usr/bin/env python3
"""Checks JSON Lines against a JSON Schema, with the standard library only.

    json_schema.py SCHEMA [FILE...]     (no FILE: standard input)

Every line must be one JSON value that the schema accepts; each fault is
printed as "LINE: reason" and the status is 1 when there is one. The
scenario runner imports check_lines() for the output of every case that
runs with --json.

Only the part of JSON Schema that docs/dovrelin-json.schema.json uses is
known: $ref (to "#/..."), oneOf, type, const, enum, properties, required,
additionalProperties (false), items, uniqueItems, minimum, maximum and
pattern, and the annotations $schema, $id, $defs, title and description.
A schema that uses any other keyword is refused as a whole, so that no
keyword is silently not checked.
"""

import json
import re
import sys

KNOWN = {'$ref', 'oneOf', 'type', 'const', 'enum', 'properties', 'required',
         'additionalProperties', 'items', 'uniqueItems', 'minimum',
         'maximum', 'pattern'}
ANNOTATIONS = {'$schema', '$id', '$defs', 'title', 'description'}


class SchemaError(Exception):
    """A schema that uses what this checker does not know."""


def check_schema(schema, where='#'):
    if not isinstance(schema, dict):
        raise SchemaError('%s: a schema must be an object' % where)
    for key, value in schema.items():
        if key not in KNOWN | ANNOTATIONS:
            raise SchemaError('%s: keyword "%s" is not known' % (where, key))
        if key == 'additionalProperties' and value is not False:
            raise SchemaError('%s: additionalProperties must be false' % where)
    for name, sub in schema.get('properties', {}).items():
        check_schema(sub, '%s/properties/%s' % (where, name))
    for name, sub in schema.get('$defs', {}).items():
        check_schema(sub, '%s/$defs/%s' % (where, name))
    for i, sub in enumerate(schema.get('oneOf', [])):
        check_schema(sub, '%s/oneOf/%d' % (where, i))
    if 'items' in schema:
        check_schema(schema['items'], where + '/items')


def is_type(value, name):
    if name == 'integer':
        return isinstance(value, int) and not isinstance(value, bool)
    if name == 'number':
        return (isinstance(value, (int, float)) and
                not isinstance(value, bool))
    return isinstance(value, {'object': dict, 'array': list, 'string': str,
                              'boolean': bool, 'null': type(None)}[name])


def same(a, b):
    """JSON equality: true is not 1."""
    return type(a) is type(b) and a == b


def resolve(root, ref):
    if not ref.startswith('#/'):
        raise SchemaError('only local references: %s' % ref)
    node = root
    for part in ref[2:].split('/'):
        node = node[part]
    return node


def errors(value, schema, root, where='$'):
    """The faults of `value` against `schema`, as a list of texts."""
    if '$ref' in schema:
        return errors(value, resolve(root, schema['$ref']), root, where)
    found = []
    if 'oneOf' in schema:
        passing = [s for s in schema['oneOf']
                   if not errors(value, s, root, where)]
        if len(passing) != 1:
            found.append('%s: matches %d of the oneOf schemas, not 1' %
                         (where, len(passing)))
            if not passing and isinstance(value, dict):
                # The branch of its "type", to say what is wrong in it.
                for s in schema['oneOf']:
                    target = resolve(root, s['$ref']) if '$ref' in s else s
                    want = target.get('properties', {}).get('type', {})
                    if 'const' in want and same(value.get('type'),
                                                want['const']):
                        found += errors(value, target, root, where)
    if 'type' in schema and not is_type(value, schema['type']):
        return found + ['%s: %r is not of type %s' %
                        (where, value, schema['type'])]
    if 'const' in schema and not same(value, schema['const']):
        found.append('%s: %r is not %r' % (where, value, schema['const']))
    if 'enum' in schema and not any(same(value, e) for e in schema['enum']):
        found.append('%s: %r is none of %r' % (where, value, schema['enum']))
    if 'minimum' in schema and is_type(value, 'number') and \
            value < schema['minimum']:
        found.append('%s: %r is below %r' % (where, value, schema['minimum']))
    if 'maximum' in schema and is_type(value, 'number') and \
            value > schema['maximum']:
        found.append('%s: %r is above %r' % (where, value, schema['maximum']))
    if 'pattern' in schema and isinstance(value, str) and \
            not re.search(schema['pattern'], value):
        found.append('%s: %r does not match %s' %
                     (where, value, schema['pattern']))
    if isinstance(value, dict):
        properties = schema.get('properties', {})
        for name in schema.get('required', []):
            if name not in value:
                found.append('%s: member "%s" missing' % (where, name))
        for name, member in value.items():
            if name in properties:
                found += errors(member, properties[name], root,
                                '%s.%s' % (where, name))
            elif schema.get('additionalProperties', True) is False:
                found.append('%s: member "%s" is not allowed' % (where, name))
    if isinstance(value, list):
        if 'items' in schema:
            for i, item in enumerate(value):
                found += errors(item, schema['items'], root,
                                '%s[%d]' % (where, i))
        if schema.get('uniqueItems'):
            seen = [json.dumps(v, sort_keys=True) for v in value]
            if len(set(seen)) != len(seen):
                found.append('%s: items repeat' % where)
    return found


def load_schema(path):
    with open(path, encoding='utf-8') as f:
        schema = json.load(f)
    check_schema(schema)
    return schema


def reject_constant(name):
    raise ValueError('%s is not JSON' % name)


def check_lines(schema, data):
    """The faults of `data` (bytes: JSON Lines, "\\n" or "\\r\\n" line ends)
    against `schema`, as a list of "LINE: reason" texts."""
    found = []
    try:
        text = data.decode('utf-8')
    except UnicodeDecodeError as e:
        return ['the output is not UTF-8: %s' % e]
    if text and not text.endswith('\n'):
        found.append('the last line has no line end')
    for number, line in enumerate(text.splitlines(), 1):
        if line.endswith('\r'):
            line = line[:-1]
        try:
            value = json.loads(line, parse_constant=reject_constant)
        except ValueError as e:
            found.append('%d: not one JSON value: %s' % (number, e))
            continue
        found += ['%d: %s' % (number, e) for e in errors(value, schema,
                                                          schema)]
    return found


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    schema = load_schema(sys.argv[1])
    faults = []
    for path in sys.argv[2:] or ['-']:
        if path == '-':
            data = sys.stdin.buffer.read()
        else:
            with open(path, 'rb') as f:
                data = f.read()
        faults += ['%s:%s' % (path, fault) for fault in
                   check_lines(schema, data)]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
