#!/usr/bin/env python3
"""The JSON checker and the published schema: faults that must be found.

    json_schema_test.py

Each object is a listed user or a result as dovrelin writes them, changed
in one way that the schema must refuse; the unchanged ones must pass.
"""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import json_schema  # noqa: E402

SCHEMA = os.path.join(HERE, os.pardir, os.pardir, 'docs',
                      'dovrelin-json.schema.json')

USER = {"schema": 1, "type": "user", "host": "sales", "user": "jorg",
        "fullName": "j\ufffdrg", "fullNameBase64": "aulyZw==", "flags": 513,
        "flagWords": ["disabled", "sysadm"], "maxFiles": -5,
        "maxSpace": 18446744073709551615, "hostKind": "registry",
        "directory": "/srv/jorg"}
RESULT = {"schema": 1, "type": "result", "outcome": "ok", "operation": "add",
          "host": "sales", "user": "bob", "text": "OK: user bob added in sales"}


def line(value):
    return (json.dumps(value) + '\n').encode('utf-8')


def changed(value, **members):
    out = dict(value)
    for name, member in members.items():
        if member is None:
            del out[name]
        else:
            out[name] = member
    return out


class SchemaTest(unittest.TestCase):
    def setUp(self):
        self.schema = json_schema.load_schema(SCHEMA)

    def faults(self, data):
        return json_schema.check_lines(self.schema, data)

    def test_objects_as_written_pass(self):
        self.assertEqual([], self.faults(line(USER) + line(RESULT)))
        self.assertEqual([], self.faults(line(USER).replace(b'\n', b'\r\n')))

    def test_each_fault_is_found(self):
        cases = [
            ('a member missing', changed(USER, directory=None)),
            ('a member not in the schema', changed(RESULT, extra="x")),
            ('another version', changed(USER, schema=2)),
            ('an unknown type', changed(USER, type="account")),
            ('a number as text', changed(USER, maxFiles="-5")),
            ('true for a number', changed(USER, flags=True)),
            ('above 32 bits', changed(USER, flags=2 ** 32)),
            ('below 32 bits', changed(USER, maxFiles=-2 ** 31 - 1)),
            ('negative space', changed(USER, maxSpace=-1)),
            ('an unknown flag word', changed(USER, flagWords=["root"])),
            ('a repeated flag word',
             changed(USER, flagWords=["sysadm", "sysadm"])),
            ('bad base64', changed(USER, fullNameBase64="a=b")),
            ('an unknown outcome', changed(RESULT, outcome="fine")),
            ('an unknown operation', changed(RESULT, operation="rename")),
            ('a result with a user member', changed(RESULT, flags=0)),
        ]
        for what, value in cases:
            with self.subTest(what):
                self.assertNotEqual([], self.faults(line(value)))

    def test_lines_that_are_not_json_objects(self):
        for data in [b'{"schema":1\n', b'[]\n', b'NaN\n', b'\xff\n',
                     line(RESULT)[:-1], line(RESULT) + b'x\n']:
            with self.subTest(data):
                self.assertNotEqual([], self.faults(data))

    def test_unknown_keywords_are_refused(self):
        with self.assertRaises(json_schema.SchemaError):
            json_schema.check_schema({"type": "object", "minLength": 1})
        with self.assertRaises(json_schema.SchemaError):
            json_schema.check_schema({"properties": {"a": {"format": "x"}}})


if __name__ == '__main__':
    unittest.main()
