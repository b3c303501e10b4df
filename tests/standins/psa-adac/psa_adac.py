#!/usr/bin/python3
"""Test stand-in for the PSA ADAC tool, installed in the test layout as
Utilities/Windows/PSA_ADAC.exe. Never shipped.

  sign <configuration.yml>
      Reads the configuration as YAML (a mapping of keys to values, as a
      YAML reader sees them), checks that the issuer and subject key files
      exist, writes <name>.cert and prints
      "Writing certificate file <name>.cert". The certificate's byte 12
      carries the "role" value of the configuration in its low four bits
      (0 without a role line, or with one that is no number), as
      certificates of the real format do.
  chain -o <out.b64> <in.cert>
      Writes the Base64 text of <in.cert> to <out.b64>.

Knobs (environment):
  PSA_ADAC_STANDIN_RECORD     file that gets one JSON line per run: the
                              arguments, whether standard input was closed
                              and, for a sign run, the configuration read
  PSA_ADAC_STANDIN_SIGN       "refuse" (no success line), "no-file" (success
                              line, no certificate), "empty-file"
  PSA_ADAC_STANDIN_CHAIN      "error" (lower-case error, no file), "Error"
                              (capitalised word in an otherwise good run),
                              "no-file", "empty-file"
  PSA_ADAC_STANDIN_CERT_SIZE  bytes of the certificate (default 220, the
                              size of one certificate of the real format)
"""
import base64
import hashlib
import os
import sys

import yaml

# The shared run record lies beside the script.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import standin_run  # noqa: E402


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def sign(configuration):
    knob = os.environ.get("PSA_ADAC_STANDIN_SIGN", "")
    if knob == "refuse":
        print("Invalid configuration: refused by request")
        return 1
    try:
        with open(configuration, "r", encoding="utf-8") as source:
            text = source.read()
    except OSError as failure:
        print("Cannot read configuration: %s" % failure)
        return 1
    try:
        fields = yaml.safe_load(text)
    except yaml.YAMLError as failure:
        print("Invalid configuration: %s" % failure)
        return 1
    if not isinstance(fields, dict):
        print("Invalid configuration: not a mapping")
        return 1
    standin_run.note("PSA_ADAC_STANDIN_RECORD", {"configuration": fields})
    for key in ("name", "issuer-key", "subject-key"):
        if not isinstance(fields.get(key), str) or not fields[key]:
            print("Invalid configuration: %s missing" % key)
            return 1
    for key in ("issuer-key", "subject-key"):
        if not os.path.isfile(fields[key]):
            print("Cannot load %s %s" % (key, fields[key]))
            return 1
    certificate = fields["name"] + ".cert"
    size = int(os.environ.get("PSA_ADAC_STANDIN_CERT_SIZE", "220"))
    seed = hashlib.sha256(text.encode("utf-8")).digest()
    body = bytearray((seed * (size // len(seed) + 1))[:size])
    role = fields.get("role", 0)
    if size > 12:
        body[12] = (body[12] & 0xF0) | ((role if isinstance(role, int) else 0) & 0x0F)
    body = bytes(body)
    if knob != "no-file":
        write(certificate, b"" if knob == "empty-file" else body)
    print("Writing certificate file %s" % certificate)
    return 0


def chain(output, certificate):
    knob = os.environ.get("PSA_ADAC_STANDIN_CHAIN", "")
    if knob == "error":
        print("error: chain refused by request")
        return 1
    try:
        with open(certificate, "rb") as source:
            data = source.read()
    except OSError:
        print("error: cannot read %s" % certificate)
        return 1
    if knob == "Error":
        print("Error count: 0")
    if knob != "no-file":
        write(output, b"" if knob == "empty-file" else base64.b64encode(data))
    print("Chain written to %s" % output)
    return 0


def main(argv):
    standin_run.record("PSA_ADAC_STANDIN_RECORD", argv)
    if len(argv) == 2 and argv[0] == "sign":
        return sign(argv[1])
    if len(argv) == 4 and argv[0] == "chain" and argv[1] == "-o":
        return chain(argv[2], argv[3])
    print("usage: PSA_ADAC sign <config.yml> | chain -o <out.b64> <in.cert>")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
